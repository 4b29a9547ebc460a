// The control window: the program's whole user interface after start-up configuration.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "config/config.h"
#include "capture/camera.h"
#include "capture/shared.h"
#include "engine/engine.h"
#include "gui/control_panel.h"
#include "gui/import_task.h"
#include "gui/left_column.h"
#include "gui/live_display.h"
#include "gui/status_line.h"
#include "gui/tk.h"
#include "gui/variables.h"
#include "gui/window_fit.h"
#include "config/params.h"

namespace zandolo {

// Loads the settings, builds the registry, opens the control window and runs the Tk main loop
// until the window is destroyed. Main thread only. Throws what ControlWindow() throws (the
// caller ends the program with exit code 1).
void run_gui();

// The open control window and the state its callbacks share. run_gui makes one and runs it;
// tests make one to drive it. Everything here runs on the thread that made it, the GUI
// thread; the camera thread reaches the window only through `shared` and `engine`.
class ControlWindow {
 public:
  // Start-up up to the first run of the display timer: makes a write past the file-size limit
  // fail as an error (platform::ignore_file_size_signal), loads the settings, builds the
  // registry, makes the root window with its styles, the control variables, every widget,
  // the shared record and the engine, writes the first hint and runs tick once. Throws
  // what refresh_registry or Tcl/Tk throw (for example when there is no display). The window
  // fits itself to the part of the screen `work_area` gives.
  explicit ControlWindow(const WorkAreaQuery& work_area = screen_work_area);
  ~ControlWindow();
  ControlWindow(const ControlWindow&) = delete;
  ControlWindow& operator=(const ControlWindow&) = delete;

  // The Tk main loop; returns when the root window has been destroyed.
  void run();

  // A new params record from the control variables.
  Params params() const;
  // Stores the current fit in per_object under `name`.
  void save_fit(const std::string& name);
  // The close request: stops the camera, stores the current object's fit, saves the
  // settings and destroys the window 200 ms later.
  void on_close();
  // Takes the current head pose as straight ahead and says so on the status line; before the
  // first face it changes nothing and says what to do first.
  void recenter();
  // One run of the display timer, which then runs again 20 ms after it began: refreshes
  // params, shows the newest frame in the preview and the output window, writes the status
  // line, and sets the camera button back to START CAMERA once a camera thread has ended by
  // itself. Throws what Tk throws; the timer still runs again 30 ms later, and the failure
  // goes to the error log.
  void tick();

  // The camera button: STOP when the camera runs, else START (fresh params, a new camera
  // thread, which waits for one that is still ending).
  void toggle();
  // Opens the output window, or raises it when it is open.
  void open_out();
  // Saves the newest layers as a transparent PNG in SNAP_DIR, never over an earlier file, and
  // says so on the status line; before any frame, a box asks to start the camera. A failed
  // write puts its reason on the status line and the standard error stream.
  void snapshot();

  // The object's 70 x 70 picker tile, cached for the version of its picture: made again only
  // when the picture changed. Throws object_rgba's failures.
  tk::Photo& thumb_for(const std::string& name);
  // Rebuilds the picker grid, seven tiles a row; an object without a tile (its picture unreadable,
  // or its file deleted since the registry was built) leaves its cell empty.
  // Every tile has the same size: a caption wider than the picture ends in an ellipsis.
  void build_thumbs();
  // Stores the fit of the object being left, chooses `name`, restores its fit (defaults for
  // keys it lacks) and rebuilds the picker.
  void choose(const std::string& name);
  // The same without the rebuild: what start-up does when the saved object is gone.
  void switch_object(const std::string& name);

  // "+ Add your own picture" and "+ Add pack file": a file dialog, then the import below.
  void add_obj();
  void add_pack();
  // "Open objects folder": shows USER_OBJ_DIR (made again when it was removed) in the file
  // browser; when it cannot, an error box says why and gives the folder's path.
  void open_objects_folder();
  // Starts importing the picture at `path` on a thread of its own, with a busy cue (a watch
  // cursor, the import buttons disabled); once it is done the picture is listed and chosen.
  // A failure shows an error box. Does nothing while another import runs.
  void add_picture_file(const fs::path& path);
  // Starts importing the pack at `path` the same way; once it is done its objects are listed,
  // with tiles made for the pictures that are new or changed, and a box says so. A failure
  // shows an error box headed "That pack couldn't be opened.".
  void add_pack_file(const fs::path& path);
  // An import is under way.
  bool importing() const { return import_ != nullptr; }

  tk::Tk tk;
  std::unique_ptr<Vars> V;
  json per_object;
  std::unique_ptr<ControlPanel> panel;
  std::shared_ptr<Shared> shared;
  std::shared_ptr<Engine> engine;  // shared with camera threads, which may outlive the window
  // What camera threads use; tests point its `open` at a video file.
  std::shared_ptr<CameraContext> camera;
  struct Thumb {
    PictureVersion version;  // of the picture the tile was made from
    std::unique_ptr<tk::Photo> photo;
  };
  std::map<std::string, Thumb> thumb_cache;
  struct OutWin {
    std::string w, lbl;  // the output window and its label; empty until the first open_out
  } out_win;
  std::unique_ptr<LiveDisplay> display;  // draws frames into the preview and the output window

  // Widget paths the callbacks use.
  std::string preview, status, start_btn, recenter_btn, snap_btn, out_btn;
  std::string tcv, thumbs;   // the object picker's canvas and the frame of its tiles
  std::string import_row;    // the frame of the import buttons
  std::string canvas, inner;  // the control panel's canvas and the frame of its rows

 private:
  void build_header_and_body();
  void build_left();
  void build_panel();
  // The panel's scrolling column: a canvas with its scroll bar, holding the frame `inner`.
  void build_panel_canvas();
  // The wheel scrolls the panel, except while the pointer is over the picker.
  void route_wheel();
  // "Reset fit for this object", the output window's button and its hint for OBS.
  void add_panel_buttons(ControlPanel& p);
  // About, Terms of use and Licenses, in the panel's last row.
  void add_text_links(ControlPanel& p);
  void set_icon();
  void start_import(ImportTask::Kind kind, const fs::path& path);
  // Run by a Tk timer every 30 ms while an import is under way.
  void poll_import();
  void finish_import(ImportTask::Kind kind, ImportOutcome outcome);
  void show_busy(bool busy);
  // Keeps a tile made away from the GUI thread.
  void keep_tile(const std::string& name, ImportOutcome::Tile tile);

  std::unique_ptr<tk::Photo> icon_;
  std::unique_ptr<StatusLine> status_line_;
  std::unique_ptr<LeftColumn> left_column_;
  bool camera_on_ = false;  // the camera button reads STOP CAMERA
  std::string choose_cmd_;
  std::string tick_cmd_;
  std::string destroy_cmd_;
  std::unique_ptr<ImportTask> import_;
  std::string import_poll_cmd_;
};

}  // namespace zandolo
