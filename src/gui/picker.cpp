// The object picker: thumbnail tiles of one size in a grid of seven columns, and choosing an
// object with its own fit. GUI thread only.
#include "gui/style.h"
#include "gui/thumbnail.h"
#include "gui/control_window.h"
#include "library/pictures.h"
#include "library/registry.h"
#include "library/text.h"

namespace zandolo {

namespace {

// Room on each side of a tile's picture, in pixels. Set here because Tk's own default differs
// by platform (3 mm on X11, 1 pixel on Windows).
constexpr int TILE_PAD = 2;
const char* const ELLIPSIS = "\xe2\x80\xa6";  // U+2026

// The caption that fits `width` pixels on one line in `font`: the name, its control
// characters made visible (so it holds no line break), when it fits, else its longest
// beginning (whole characters) followed by an ellipsis; so every tile keeps the same size
// whatever its name.
std::string fit_caption(tk::Tk& tk, const tk::Obj& font, const std::string& name, int width) {
  auto fits = [&](const std::string& text) { return std::stoi(tk.call({"font", "measure", font, text})) <= width; };
  const std::string line = visible_text(name);
  if (fits(line)) return line;
  const tk::Obj text(line);
  auto head = [&](int chars) { return tk.call({"string", "range", text, 0, chars - 1}) + ELLIPSIS; };
  int lo = 0, hi = std::stoi(tk.call({"string", "length", text}));
  while (lo < hi) {
    const int mid = (lo + hi + 1) / 2;
    if (fits(head(mid))) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return head(lo);
}

// Destroys the children of a window; the path travels as an argument, never as script text.
const char* const DESTROY_CHILDREN = "w {foreach c [winfo children $w] {destroy $c}}";

}  // namespace

tk::Photo& ControlWindow::thumb_for(const std::string& name) {
  const auto reg = registry();
  const auto entry = reg->find(name);
  if (entry == reg->end()) throw std::runtime_error("Unknown object " + name);
  PictureVersion version = picture_version(entry->second.src);
  Thumb& thumb = thumb_cache[name];
  if (thumb.photo && thumb.version == version) return *thumb.photo;
  const cv::Mat tile = thumb_tile(object_rgba(name, *reg));
  if (!thumb.photo) thumb.photo = std::make_unique<tk::Photo>(tk);
  thumb.photo->put(tile);
  thumb.version = std::move(version);
  return *thumb.photo;
}

void ControlWindow::keep_tile(const std::string& name, ImportOutcome::Tile tile) {
  Thumb& thumb = thumb_cache[name];
  if (!thumb.photo) thumb.photo = std::make_unique<tk::Photo>(tk);
  thumb.photo->put(tile.picture);
  thumb.version = std::move(tile.version);
}

void ControlWindow::build_thumbs() {
  tk.call({"apply", DESTROY_CHILDREN, thumbs});
  const std::string current = V->get_text("object");
  const std::vector<std::string> names = list_objects();
  const tk::Obj caption_font = font(8);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (picture_gone(name, *registry())) {
      thumb_cache.erase(name);  // deleted while the program runs: no tile until it is back
      continue;
    }
    tk::Photo* photo = nullptr;
    try {
      photo = &thumb_for(name);
    } catch (const std::exception&) {
      continue;  // no tile: its cell stays empty, and the next rebuild tries again
    }
    const std::string b = thumbs + ".t" + std::to_string(i);
    // The tile is as wide as its picture; the caption is shortened to that width. The
    // command carries the whole name.
    tk.call({"button", b, "-image", photo->name(), "-text", fit_caption(tk, caption_font, name, THUMB_TILE),
             "-compound", "top", "-width", THUMB_TILE, "-padx", TILE_PAD, "-background", CARD, "-foreground", INK,
             "-borderwidth", 0, "-activebackground", ACC, "-activeforeground", ON_ACC, "-disabledforeground", MUTE, "-font", caption_font, "-command",
             tk::list({choose_cmd_, name})});
    tk.call({"grid", b, "-row", static_cast<int>(i / PICKER_COLUMNS), "-column", static_cast<int>(i % PICKER_COLUMNS),
             "-padx", TILE_GAP, "-pady", TILE_GAP});
    if (name == current) tk.call({b, "configure", "-background", ACC, "-foreground", ON_ACC, "-disabledforeground", ON_ACC});
  }
}

void ControlWindow::choose(const std::string& name) {
  switch_object(name);
  build_thumbs();
}

void ControlWindow::switch_object(const std::string& name) {
  save_fit(V->get_text("object"));
  V->set("object", name);
  // per_object holds mappings only (usable_fits); a value of another kind is stored as text
  // and reads as its default, so no stored fit can stop a choice.
  const json stored = per_object.contains(name) ? per_object.at(name) : json::object();
  const json defaults = DEFAULTS();
  for (const char* key : FIT_KEYS) V->set(key, stored.contains(key) ? stored.at(key) : defaults.at(key));
}

}  // namespace zandolo
