// The import buttons under the picker: a picture of the user's own, or an object pack, each
// imported on a thread of its own (import_task.h) while the window shows a busy cue; and the
// objects folder shown in the file browser. GUI thread only.
#include <chrono>
#include <future>

#include "gui/control_window.h"
#include "library/imports.h"
#include "library/registry.h"
#include "library/text.h"
#include "platform/platform.h"

namespace zandolo {

namespace {

// How often the GUI thread looks whether an import has ended, as often as the display timer runs.
constexpr int IMPORT_POLL_MS = 30;

}  // namespace

void ControlWindow::add_obj() {
  const auto path = tk::open_file(tk, ".", "Pick a picture (PNG with a transparent background works best)",
                                  "Pictures", "*.png *.jpg *.jpeg *.webp *.bmp");
  if (path) add_picture_file(*path);
}

void ControlWindow::add_pack() {
  const auto path = tk::open_file(tk, ".", "Pick a Zandolo pack (.zdlpack)", "Zandolo pack", "*.zdlpack");
  if (path) add_pack_file(*path);
}

void ControlWindow::add_picture_file(const fs::path& path) { start_import(ImportTask::Kind::picture, path); }

void ControlWindow::add_pack_file(const fs::path& path) { start_import(ImportTask::Kind::pack, path); }

void ControlWindow::start_import(ImportTask::Kind kind, const fs::path& path) {
  if (import_) return;
  std::map<std::string, PictureVersion> known;
  for (const auto& [name, thumb] : thumb_cache) {
    if (thumb.photo) known[name] = thumb.version;
  }
  import_ = std::make_unique<ImportTask>(kind, path, std::move(known));
  show_busy(true);
  if (import_poll_cmd_.empty()) import_poll_cmd_ = tk.command([this](const tk::Args&) { poll_import(); });
  tk.call({"after", IMPORT_POLL_MS, import_poll_cmd_});
}

void ControlWindow::poll_import() {
  if (!import_ || !tk.exists(".")) return;  // the window closed: the destructor waits for the import
  std::optional<ImportOutcome> outcome = import_->take();
  if (!outcome) {
    tk.call({"after", IMPORT_POLL_MS, import_poll_cmd_});
    return;
  }
  const ImportTask::Kind kind = import_->kind();
  import_.reset();
  show_busy(false);
  finish_import(kind, std::move(*outcome));
}

void ControlWindow::finish_import(ImportTask::Kind kind, ImportOutcome outcome) {
  const bool picture = kind == ImportTask::Kind::picture;
  const std::string heading = picture ? "" : "That pack couldn't be opened.\n";
  if (!outcome.error.empty()) {
    tk::error_box(tk, ".", "Zandolo", heading + visible_text(outcome.error));
    return;
  }
  // Steps done before a failure stay done.
  try {
    publish_registry(std::move(outcome.registry));
    for (auto& [name, tile] : outcome.tiles) keep_tile(name, std::move(tile));
    if (picture) {
      choose(outcome.name);  // rebuilds the picker with the new object chosen
    } else {
      build_thumbs();
      tk::info_box(tk, ".", "Zandolo", "Added the " + visible_text(outcome.name) + " pack.");
    }
  } catch (const std::exception& e) {
    tk::error_box(tk, ".", "Zandolo", heading + visible_text(e.what()));
  }
}

void ControlWindow::show_busy(bool busy) {
  tk.call({".", "configure", "-cursor", busy ? "watch" : ""});
  for (const char* button : {".add_picture", ".add_pack"})
    tk.call({import_row + button, "state", busy ? "disabled" : "!disabled"});
}

namespace {

// How long a folder opening is watched for a failure: xdg-open may stay as long as the
// browser it ran, and one that has run this long took the folder.
constexpr std::chrono::milliseconds OPENING_WATCHED{10000};
constexpr int OPENING_POLL_MS = 100;

void folder_not_opened(tk::Tk& tk, const std::string& why) {
  tk::error_box(tk, ".", "Zandolo",
                "The objects folder couldn't be opened: " + visible_text(why) + ".\nIt is here: " +
                    visible_text(utf8(USER_OBJ_DIR)));
}

}  // namespace

void ControlWindow::open_objects_folder() {
  // A folder removed while the program ran is made again rather than reported missing.
  std::error_code ec;
  fs::create_directories(USER_OBJ_DIR, ec);
  if (ec) return folder_not_opened(tk, ec.message());
  auto opening = std::make_shared<std::future<void>>(platform::open_folder(USER_OBJ_DIR));
  const auto until = std::chrono::steady_clock::now() + OPENING_WATCHED;
  // Watched from the Tk timer, so the window stays live. The command deletes itself once
  // idle: deleting it while it runs would free the code being run.
  auto poll = std::make_shared<std::string>();
  *poll = tk.command([this, opening, until, poll](const tk::Args&) {
    const bool ready = opening->wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    if (!ready && std::chrono::steady_clock::now() < until) {
      tk.call({"after", OPENING_POLL_MS, *poll});
      return;
    }
    tk.call({"after", "idle", tk::list({"rename", *poll, ""})});
    if (!ready) return;
    try {
      opening->get();
    } catch (const std::exception& e) {
      folder_not_opened(tk, e.what());
    }
  });
  tk.call({*poll});
}

}  // namespace zandolo
