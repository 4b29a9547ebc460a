#include "gui/control_window.h"

#include <algorithm>

#include "capture/display.h"
#include "gui/fits.h"
#include "gui/scrolling.h"
#include "gui/style.h"
#include "gui/text_viewer.h"
#include "library/registry.h"
#include "library/settings.h"
#include "platform/platform.h"

namespace zandolo {

namespace {

const char* const FIRST_HINT = "Pick an object, click START CAMERA, look straight at the camera, then click Recenter.";

constexpr int PANEL_WIDTH = 400;  // the panel's canvas, where its rows fit

const char* const OBS_HINT =
    "In OBS: open the output window, then\n"
    "Sources > + > Window Capture > 'Zandolo Output'.\n"
    "Right-click it > Filters > + > Chroma Key (Green).\n"
    "Keep the output window open (it can sit behind OBS).";

// The rows of the settings, in panel order; the six under the first heading are the fit keys.
void add_setting_rows(ControlPanel& p) {
  p.heading("Fit (saved per object)");
  p.slider("Object size", "obj_size", 20, 130, "%");
  p.slider("Eye size", "eye_size", 40, 220, "%");
  p.slider("Mouth size", "mouth_size", 40, 220, "%");
  p.slider("Eye spacing", "eye_gap", -60, 80);
  p.slider("Eye height", "eye_y", -100, 100);
  p.slider("Mouth height", "mouth_y", -100, 100);
  p.check("Include eyebrows", "brows");
  p.heading("Look");
  p.slider("Edge softness", "feather", 0, 100, "%");
  p.slider("Match object color", "tint", 0, 100, "%");
  p.heading("Motion");
  p.slider("Follow head", "follow", 0, 100, "%");
  p.slider("Tilt with head", "tilt", 0, 150, "%");
  p.slider("3D turn effect", "turn", 0, 150, "%");
  p.slider("Bounce when talking", "bounce", 0, 100, "%");
  p.slider("Smoothing", "smooth", 0, 100, "%");
  p.heading("Output");
  std::vector<std::string> backgrounds, sizes;
  for (const Background& b : BACKGROUNDS) backgrounds.push_back(b.name);
  for (const Resolution& r : RESOLUTIONS) sizes.push_back(r.name);
  p.combo("Background", "background", backgrounds);
  p.combo("Size", "resolution", sizes);
}

}  // namespace

ControlWindow::ControlWindow(const WorkAreaQuery& work_area) {
  tk.log_errors_to(ERROR_LOG);
  platform::ignore_file_size_signal();  // a full file fails its write; the run's settings survive
  json settings = load_settings();
  refresh_registry();

  tk.call({"wm", "title", ".", std::string(APP_NAME) + " " + APP_VERSION});
  fit_to_screen(tk, work_area(tk));
  tk.call({".", "configure", "-background", BGC});
  set_icon();
  apply_styles(tk);

  V = std::make_unique<Vars>(tk, settings);
  per_object = usable_fits(settings.contains("per_object") ? settings.at("per_object") : json());

  build_header_and_body();
  build_left();
  build_panel();

  shared = std::make_shared<Shared>();
  shared->params.store(std::make_shared<const Params>(params()));
  engine = std::make_shared<Engine>();
  camera = std::make_shared<CameraContext>();
  camera->shared = shared;
  camera->engine = engine;

  tk.call({start_btn, "configure", "-command", tk.command([this](const tk::Args&) { toggle(); })});
  tk.call({recenter_btn, "configure", "-command", tk.command([this](const tk::Args&) { recenter(); })});
  tk.call({snap_btn, "configure", "-command", tk.command([this](const tk::Args&) { snapshot(); })});
  display = std::make_unique<LiveDisplay>(tk, shared, preview);
  tk.call({out_btn, "configure", "-command", tk.command([this](const tk::Args&) { open_out(); })});
  tick_cmd_ = tk.command([this](const tk::Args&) {
    try {
      tick();
    } catch (const std::exception&) {
      // One failed run must not freeze the preview and the output window for good: the next
      // run is still due, and the failure goes on to the error log.
      if (tk.exists(".")) tk.call({"after", 30, tick_cmd_});
      throw;
    }
  });
  destroy_cmd_ = tk.command([this](const tk::Args&) {
    if (tk.exists(".")) tk.call({"destroy", "."});
  });
  tk.call({"wm", "protocol", ".", "WM_DELETE_WINDOW", tk.command([this](const tk::Args&) { on_close(); })});

  choose_cmd_ = tk.command([this](const tk::Args& a) { choose(a.at(0)); });
  build_thumbs();

  std::vector<std::string> names = list_objects();
  const std::string saved = V->get_text("object");
  // As a click on its tile would: the first object's own fit, not the lost one's values.
  if (!names.empty() && std::find(names.begin(), names.end(), saved) == names.end()) switch_object(names.front());

  shared->log(FIRST_HINT);
  tick();
}

ControlWindow::~ControlWindow() {
  // An import under way is waited for, so its file is never cut short.
  import_.reset();
  // The interpreter goes first: destroying the widgets may still run callbacks that use
  // the members below.
  icon_.reset();
  display.reset();
  thumb_cache.clear();
  tk.close();
}

void ControlWindow::run() { tk.main_loop(); }

void ControlWindow::set_icon() {
  try {
#ifdef _WIN32
    // The default for every window of the program: the output window and the text viewers too.
    tk.call({"wm", "iconbitmap", ".", "-default", APP / "icon.ico"});
#else
    // X11 takes no .ico; the same picture ships as a PNG.
    icon_ = std::make_unique<tk::Photo>(tk, APP / "icon.png");
    tk.call({"wm", "iconphoto", ".", icon_->name()});
#endif
  } catch (const std::runtime_error&) {
    // The window keeps Tk's icon.
  }
}

void ControlWindow::build_header_and_body() {
  tk.call({"frame", ".head", "-background", BGC});
  tk.call({"pack", ".head", "-fill", "x", "-padx", 14, "-pady", tk::list({10, 4})});
  tk.call({"label", ".head.name", "-text", "Zandolo", "-foreground", INK, "-background", BGC, "-font",
           font(20, "bold")});
  tk.call({"pack", ".head.name", "-side", "left"});
  tk.call({"label", ".head.tagline", "-text", "  your real eyes and mouth on anything", "-foreground", MUTE,
           "-background", BGC, "-font", font(11)});
  tk.call({"pack", ".head.tagline", "-side", "left", "-pady", tk::list({8, 0})});

  tk.call({"frame", ".body", "-background", BGC});
  tk.call({"pack", ".body", "-fill", "both", "-expand", 1, "-padx", 14});
  // The panel is packed first so that, in a window narrower than the default, it keeps its
  // width and the left column gives way (its preview area shrinks) rather than the panel.
  tk.call({"frame", ".body.right", "-background", BGC});
  tk.call({"pack", ".body.right", "-side", "right", "-fill", "y", "-padx", tk::list({12, 0})});
  tk.call({"frame", ".body.left", "-background", BGC});
  tk.call({"pack", ".body.left", "-side", "left", "-fill", "both", "-expand", 1});
}

void ControlWindow::build_left() {
  // Preview: an area of 800 x 450 (less in a smaller window, LeftColumn), whatever picture it shows.
  tk.call({"frame", ".body.left.pv", "-background", "#000", "-width", 800, "-height", 450});
  tk.call({"pack", ".body.left.pv"});
  tk.call({"pack", "propagate", ".body.left.pv", 0});
  preview = ".body.left.pv.preview";
  tk.call({"label", preview, "-background", "#000", "-foreground", MUTE, "-text", "Click START CAMERA", "-font",
           font(13)});
  tk.call({"pack", preview, "-fill", "both", "-expand", 1});
  status = ".body.left.status";
  tk.call({"label", status, "-text", "", "-foreground", MUTE, "-background", BGC, "-anchor", "w", "-font",
           font(10)});
  tk.call({"pack", status, "-fill", "x", "-pady", tk::list({4, 6})});
  status_line_ = std::make_unique<StatusLine>(tk, status);

  // Camera row.
  tk.call({"frame", ".body.left.row", "-background", BGC});
  tk.call({"pack", ".body.left.row", "-fill", "x"});
  start_btn = ".body.left.row.start";
  tk.call({"ttk::button", start_btn, "-text", "START CAMERA", "-style", "Big.TButton"});
  tk.call({"pack", start_btn, "-side", "left"});
  tk.call({"ttk::label", ".body.left.row.camera_label", "-text", "   Camera"});
  tk.call({"pack", ".body.left.row.camera_label", "-side", "left"});
  tk.call({"ttk::combobox", ".body.left.row.camera", "-textvariable", V->name("camera"), "-values",
           tk::list({0, 1, 2, 3, 4}), "-width", 4, "-state", "readonly"});
  tk.call({"pack", ".body.left.row.camera", "-side", "left", "-padx", 4});
  tk.call({"ttk::checkbutton", ".body.left.row.mirror", "-text", "Mirror", "-variable", V->name("mirror")});
  tk.call({"pack", ".body.left.row.mirror", "-side", "left", "-padx", 8});
  recenter_btn = ".body.left.row.recenter";
  tk.call({"ttk::button", recenter_btn, "-text", "Recenter (look straight)"});
  tk.call({"pack", recenter_btn, "-side", "left", "-padx", 4});
  snap_btn = ".body.left.row.snapshot";
  tk.call({"ttk::button", snap_btn, "-text", "Snapshot (PNG)"});
  tk.call({"pack", snap_btn, "-side", "left", "-padx", 4});

  // Object picker area; its tiles are built into `thumbs`.
  tk.call({"frame", ".body.left.objrow", "-background", BGC});
  tk.call({"pack", ".body.left.objrow", "-fill", "both", "-expand", 1, "-pady", tk::list({10, 0})});
  tk.call({"ttk::label", ".body.left.objrow.heading", "-text", "Object", "-style", "H.TLabel"});
  tk.call({"pack", ".body.left.objrow.heading", "-anchor", "w"});
  // The canvas is as wide as seven tiles, with its scroll bar right beside them; LeftColumn
  // gives it whole rows of tiles in the height the window leaves it.
  const std::string pick = ".body.left.objrow.pick";
  tk.call({"frame", pick, "-background", BGC});
  tk.call({"pack", pick, "-anchor", "w", "-pady", 4});
  tcv = pick + ".tcv";
  const std::string tsb = pick + ".tsb";
  tk.call({"canvas", tcv, "-highlightthickness", 0, "-height", 180, "-background", BGC, "-yscrollcommand",
           tk::list({tsb, "set"})});
  tk.call({"pack", tcv, "-side", "left"});
  tk.call({"ttk::scrollbar", tsb, "-orient", "vertical", "-command", tk::list({tcv, "yview"})});
  tk.call({"pack", tsb, "-side", "left", "-fill", "y"});
  thumbs = tcv + ".thumbs";
  tk.call({"frame", thumbs, "-background", BGC});
  tk.call({tcv, "create", "window", 0, 0, "-window", thumbs, "-anchor", "nw"});
  follow_size(tk, thumbs, tcv);

  const std::string obtns = import_row = ".body.left.objrow.obtns";
  tk.call({"frame", obtns, "-background", BGC});
  tk.call({"pack", obtns, "-anchor", "nw"});
  tk.call({"ttk::button", obtns + ".add_picture", "-text", "+ Add your own picture", "-command",
           tk.command([this](const tk::Args&) { add_obj(); })});
  tk.call({"pack", obtns + ".add_picture", "-side", "left"});
  tk.call({"ttk::button", obtns + ".add_pack", "-text", "+ Add pack file", "-command",
           tk.command([this](const tk::Args&) { add_pack(); })});
  tk.call({"pack", obtns + ".add_pack", "-side", "left", "-padx", 6});
  tk.call({"ttk::button", obtns + ".open_folder", "-text", "Open objects folder", "-command",
           tk.command([this](const tk::Args&) { open_objects_folder(); })});
  tk.call({"pack", obtns + ".open_folder", "-side", "left", "-padx", 6});

  left_column_ = std::make_unique<LeftColumn>(
      tk, LeftColumnWidgets{".body.left", ".body.left.pv", tcv, thumbs,
                            {status, ".body.left.row", ".body.left.objrow.heading", obtns},
                            {".body.left.objrow", pick}});
}

void ControlWindow::build_panel() {
  build_panel_canvas();
  route_wheel();
  panel = std::make_unique<ControlPanel>(tk, *V, inner);
  add_setting_rows(*panel);
  add_panel_buttons(*panel);
  add_text_links(*panel);
}

void ControlWindow::build_panel_canvas() {
  canvas = ".body.right.canvas";
  const std::string sb = ".body.right.sb";
  tk.call({"canvas", canvas, "-highlightthickness", 0, "-width", PANEL_WIDTH, "-background", BGC, "-yscrollcommand",
           tk::list({sb, "set"})});
  tk.call({"pack", canvas, "-side", "left", "-fill", "y"});
  tk.call({"ttk::scrollbar", sb, "-orient", "vertical", "-command", tk::list({canvas, "yview"})});
  tk.call({"pack", sb, "-side", "right", "-fill", "y"});
  inner = canvas + ".inner";
  tk.call({"frame", inner, "-background", BGC});
  tk.call({canvas, "create", "window", 0, 0, "-window", inner, "-anchor", "nw"});
  follow_size(tk, inner, canvas);
  // A font wider than the one the panel was laid out for (Windows without Segoe UI) would push
  // the value labels past the canvas's right edge: the canvas widens to its rows then.
  const std::string widen = tk.command([this](const tk::Args& a) {
    const int rows = a.empty() ? 0 : read_int_text(a[0]).value_or(0);
    tk.call({canvas, "configure", "-width", std::max(PANEL_WIDTH, rows)});
  });
  tk.call({"bind", inner, "<Configure>", "+" + tk::list({widen, "%w"}).text()});
}

void ControlWindow::route_wheel() {
  // Moving onto a tile inside the picker reports a Leave with detail NotifyInferior: still inside.
  const std::string panel_wheel = wheel_command(tk, canvas);
  const std::string picker_wheel = wheel_command(tk, tcv);
  bind_wheel(tk, panel_wheel);
  tk.call({"bind", tcv, "<Enter>", tk.command([this, picker_wheel](const tk::Args&) { bind_wheel(tk, picker_wheel); })});
  tk.call({"bind", tcv, "<Leave>", tk::list({tk.command([this, panel_wheel](const tk::Args& a) {
                                              if (a.empty() || a[0] != "NotifyInferior") bind_wheel(tk, panel_wheel);
                                            }),
                                             "%d"})});
}

void ControlWindow::add_panel_buttons(ControlPanel& p) {
  int r = p.take_row();
  tk.call({"ttk::button", inner + ".reset", "-text", "Reset fit for this object", "-command",
           tk.command([this](const tk::Args&) { reset_fit(*V); })});
  tk.call({"grid", inner + ".reset", "-row", r, "-column", 0, "-columnspan", 2, "-sticky", "w", "-padx", 6,
           "-pady", 8});
  r = p.take_row();
  out_btn = inner + ".output";
  tk.call({"ttk::button", out_btn, "-text", "Open output window (for OBS Window Capture)"});
  tk.call({"grid", out_btn, "-row", r, "-column", 0, "-columnspan", 3, "-sticky", "w", "-padx", 6, "-pady", 2});
  r = p.take_row();
  tk.call({"label", inner + ".hint", "-text", OBS_HINT, "-background", BGC, "-foreground", MUTE, "-justify",
           "left", "-font", font(9)});
  tk.call({"grid", inner + ".hint", "-row", r, "-column", 0, "-columnspan", 3, "-sticky", "w", "-padx", 6,
           "-pady", 6});
}

void ControlWindow::add_text_links(ControlPanel& p) {
  const int r = p.take_row();
  const std::string links = inner + ".links";
  tk.call({"frame", links, "-background", BGC});
  tk.call({"grid", links, "-row", r, "-column", 0, "-columnspan", 3, "-sticky", "w", "-padx", 6, "-pady",
           tk::list({4, 10})});
  tk.call({"ttk::button", links + ".about", "-text", "About", "-command",
           tk.command([this](const tk::Args&) { about(tk); })});
  tk.call({"pack", links + ".about", "-side", "left"});
  tk.call({"ttk::button", links + ".terms", "-text", "Terms of use", "-command",
           tk.command([this](const tk::Args&) { show_text(tk, "Terms of use", "EULA.txt"); })});
  tk.call({"pack", links + ".terms", "-side", "left", "-padx", 4});
  tk.call({"ttk::button", links + ".licenses", "-text", "Licenses", "-command", tk.command([this](const tk::Args&) {
             show_text(tk, "Third-party licenses", "THIRD_PARTY_NOTICES.txt");
           })});
  tk.call({"pack", links + ".licenses", "-side", "left"});
}

Params ControlWindow::params() const { return V->params(); }

void ControlWindow::save_fit(const std::string& name) { per_object[name] = read_fit(*V); }

void ControlWindow::on_close() {
  shared->running.store(false);
  save_fit(V->get_text("object"));
  json s = to_json(params());
  s["per_object"] = per_object;
  save_settings(s);
  tk.call({"after", 200, destroy_cmd_});
}

void ControlWindow::recenter() {
  // Before the first face there is no pose to take as straight ahead: saying "Recentered."
  // then would tell the user something happened that did not.
  if (!engine->state()) {
    shared->log(shared->full.load() ? "No face seen yet: look straight at the camera, then click Recenter."
                                    : "Start the camera first, then look straight at it and click Recenter.");
    return;
  }
  engine->recenter();
  shared->log("Recentered.");
}

void run_gui() {
  ControlWindow window;
  window.run();
}

}  // namespace zandolo
