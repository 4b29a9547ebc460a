// The camera button, the display timer, the output window and snapshots in the real window on a
// virtual X server, fed by a recorded face video through the camera thread's own code path.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <optional>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "capture/display.h"
#include "capture/snapshot.h"
#include "capture/stall.h"
#include "capture_video.h"
#include "gui/control_window.h"
#include "gui_test_support.h"
#include "test_support.h"

namespace zandolo {
namespace {

const std::string START = "START CAMERA", STOP = "STOP CAMERA";

fs::path face_video() { return test::recorded_video("face.avi", {{true, 40}}); }

class LiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app_.path() / "objects");
    fs::create_directories(app_.path() / "models");
    for (const char* f : {"Potato.png", "Egg.png", "objects.json"}) {
      fs::copy_file(test::program_dir() / "objects" / f, app_.path() / "objects" / f);
    }
    fs::copy_file(test::program_dir() / "models" / "face_landmarker.task",
                  app_.path() / "models" / "face_landmarker.task");
    configure(app_.path(), data_.path() / "Zandolo");
    cv::setNumThreads(OPENCV_THREADS);  // as the program's main sets it
    w_ = std::make_unique<ControlWindow>();
    w_->camera->open = test::playback(face_video(), probe_, w_->shared);
    w_->camera->launch = threads_.launcher();
    test::wait_shown(w_->tk);
    pump(100);
  }

  void TearDown() override {
    w_->shared->running.store(false);
    threads_.join();
  }

  void pump(int ms) { test::pump(w_->tk, ms); }
  bool pump_until(const std::function<bool()>& done) { return test::pump_until(w_->tk, done); }
  std::string get(const std::string& widget, const char* option) { return w_->tk.call({widget, "cget", option}); }
  // The size of the picture the preview or the output window shows; 0 x 0 before the first.
  cv::Size shown(const FrameView* view) {
    if (!view || w_->tk.call({"winfo", "manager", view->path()}).empty()) return {0, 0};
    return {std::stoi(w_->tk.call({"winfo", "reqwidth", view->path()})),
            std::stoi(w_->tk.call({"winfo", "reqheight", view->path()}))};
  }
  cv::Size preview_shown() { return shown(&w_->display->preview_view()); }
  cv::Size output_shown() { return shown(w_->display->output_view()); }
  test::Box with_box(const std::function<void()>& action) { return test::with_box(w_->tk, action); }

  std::vector<fs::path> snapshots() {
    std::vector<fs::path> files;
    if (fs::exists(SNAP_DIR)) {
      for (const auto& e : fs::directory_iterator(SNAP_DIR)) files.push_back(e.path());
    }
    return files;
  }

  test::TempDir app_, data_;
  std::shared_ptr<test::Probe> probe_ = std::make_shared<test::Probe>();
  std::unique_ptr<ControlWindow> w_;
  test::JoinedThreads threads_;
};

TEST_F(LiveTest, CameraButtonFeedsPreviewOutputWindowAndSnapshot) {
  tk::Tk& tk = w_->tk;
  Shared& s = *w_->shared;
  // Before any frame: the placeholder, a black output window, and no snapshot.
  tk.call({w_->out_btn, "invoke"});
  pump(100);
  EXPECT_EQ(get(w_->preview, "-text"), "Click START CAMERA");
  EXPECT_EQ(output_shown(), cv::Size(0, 0));
  test::Box box = with_box([&] { tk.call({w_->snap_btn, "invoke"}); });
  EXPECT_TRUE(box.shown);
  EXPECT_EQ(box.title, "Zandolo");
  EXPECT_EQ(box.message, "Start the camera first.");
  EXPECT_TRUE(snapshots().empty());

  tk.call({w_->start_btn, "invoke"});
  EXPECT_EQ(get(w_->start_btn, "-text"), STOP);
  EXPECT_TRUE(s.running.load());
  ASSERT_TRUE(pump_until([&] { return preview_shown() != cv::Size(0, 0); }));
  EXPECT_EQ(get(w_->preview, "-text"), "");
  EXPECT_EQ(preview_shown(), cv::Size(800, 450));
  EXPECT_EQ(output_shown(), cv::Size(1280, 720));
  EXPECT_EQ(tk.call({"winfo", "reqwidth", w_->out_win.w}), "1280");
  const std::string st = get(w_->status, "-text");
  EXPECT_NE(st.find("   |   "), std::string::npos) << st;
  EXPECT_TRUE(st.ends_with(" fps")) << st;

  // The output size changes from the next frame on.
  w_->V->set("resolution", "720 x 1280 (vertical)");
  ASSERT_TRUE(pump_until([&] { return preview_shown() == cv::Size(253, 450); }));
  EXPECT_TRUE(pump_until([&] { return output_shown() == cv::Size(720, 1280); }));

  tk.call({w_->start_btn, "invoke"});
  EXPECT_EQ(get(w_->start_btn, "-text"), START);
  EXPECT_FALSE(s.running.load());
  ASSERT_TRUE(test::wait_for([&] { return probe_->released.load(); }));
  pump(100);
  EXPECT_EQ(get(w_->status, "-text"), s.status());  // no frame rate once stopped
  EXPECT_EQ(preview_shown(), cv::Size(253, 450));  // the last frame stays

  // A snapshot after STOP saves the last layers, without the background.
  const auto layers = s.rgba.load();
  box = with_box([&] { tk.call({w_->snap_btn, "invoke"}); });
  EXPECT_FALSE(box.shown);
  const std::vector<fs::path> files = snapshots();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(s.status(), "Saved transparent PNG: " + files[0].string());
  const std::string name = files[0].filename().string();
  EXPECT_TRUE(name.starts_with("snapshot_20") && name.ends_with(".png") && name.size() == 28) << name;
  const cv::Mat png = cv::imread(files[0].string(), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(png.type(), CV_8UC4);
  EXPECT_EQ(png.size(), cv::Size(720, 1280));
  EXPECT_EQ(cv::norm(png, snapshot_bgra(*layers), cv::NORM_INF), 0);
  double lo = 0, hi = 0;
  cv::Mat alpha;
  cv::extractChannel(png, alpha, 3);
  cv::minMaxLoc(alpha, &lo, &hi);
  EXPECT_EQ(lo, 0);  // around the object
  EXPECT_EQ(hi, 255);
}

TEST_F(LiveTest, CameraThatWillNotOpenSetsTheButtonBack) {
  w_->camera->open = open_camera;  // this machine has no camera 4
  w_->V->set("camera", 4);
  w_->tk.call({w_->start_btn, "invoke"});
  EXPECT_EQ(get(w_->start_btn, "-text"), STOP);
  ASSERT_TRUE(pump_until([&] { return get(w_->start_btn, "-text") == START; }));
  EXPECT_FALSE(w_->shared->running.load());
  EXPECT_EQ(get(w_->status, "-text"),
            "ERROR: Can't open camera 4. Close other apps using it, or pick another number.");
}

// A camera that stops sending pictures (unplugged, or taken by another program) is named on
// the status line within a second or two, in place of a frame rate that no longer moves; the
// usual status comes back with the pictures.
TEST_F(LiveTest, StalledCameraIsShownUntilPicturesReturn) {
  probe_->before = [](int k) {
    if (k == 10) std::this_thread::sleep_for(STALL_AFTER + std::chrono::milliseconds(1500));
  };
  w_->tk.call({w_->start_btn, "invoke"});
  const auto status = [&] { return get(w_->status, "-text"); };
  ASSERT_TRUE(pump_until([&] { return status().ends_with(" fps"); }));
  const auto stalled_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(pump_until([&] { return status() == NO_PICTURE; })) << status();
  EXPECT_GE(std::chrono::steady_clock::now() - stalled_at, STALL_AFTER - std::chrono::milliseconds(400));
  EXPECT_TRUE(w_->shared->running.load());
  ASSERT_TRUE(pump_until([&] { return status() != NO_PICTURE; }));
  EXPECT_TRUE(status().ends_with(" fps")) << status();
  EXPECT_GE(probe_->frames, 11);
}

// Without a model and without a network, the camera's failure says what failed, why, and what
// the user can do.
TEST_F(LiveTest, FailedModelDownloadSaysWhatToDo) {
  fs::remove(MODEL);
  w_->camera->model_url = "http://127.0.0.1:1/face_landmarker.task";  // nothing listens there
  w_->tk.call({w_->start_btn, "invoke"});
  ASSERT_TRUE(pump_until([&] { return get(w_->start_btn, "-text") == START; }));
  const std::string st = get(w_->status, "-text");
  EXPECT_TRUE(st.starts_with("ERROR: Couldn't download the face tracking model: Failed to connect to 127.0.0.1 port 1"))
      << st;
  EXPECT_NE(st.find(". Connect to the internet and try again, or put face_landmarker.task in the program's models "
                    "folder, " + (APP / "models").string()),
            std::string::npos)
      << st;
}

TEST_F(LiveTest, PreviewFitsEveryOutputSize) {
  const struct {
    cv::Size full, preview;
  } cases[] = {{{1280, 720}, {800, 450}},
               {{1920, 1080}, {800, 450}},
               {{1080, 1080}, {450, 450}},
               {{720, 1280}, {253, 450}},
               {{400, 200}, {800, 400}}};  // never capped: a small frame is enlarged
  w_->tk.call({w_->out_btn, "invoke"});
  for (const auto& c : cases) {
    // Published as the camera thread does.
    w_->shared->full.store(std::make_shared<const cv::Mat>(c.full, CV_8UC3, cv::Scalar(0, 255, 0)));
    // The display timer picks the frame up within a run or two.
    pump_until([&] { return preview_shown() == c.preview && output_shown() == c.full; });
    EXPECT_EQ(preview_shown(), c.preview) << c.full;
    EXPECT_EQ(output_shown(), c.full);
  }
  // Centred in the black area.
  EXPECT_EQ(get(w_->preview, "-anchor"), "center");
}

// The display timer scales and puts each new frame once; a frame already shown costs nothing
// more, while the photos go on showing it.
TEST_F(LiveTest, EachFrameIsShownOnce) {
  const StageTimes& times = w_->shared->times;
  auto puts = [&] {
    return std::make_pair(times.total(LiveStage::preview_draw).count, times.total(LiveStage::output_draw).count);
  };
  w_->tk.call({w_->out_btn, "invoke"});
  for (long k = 1; k <= 2; ++k) {
    w_->shared->full.store(std::make_shared<const cv::Mat>(720, 1280, CV_8UC3, cv::Scalar(0, 255, 0)));
    pump(300);  // ten runs of the timer
    EXPECT_EQ(puts(), std::make_pair(k, k));
    EXPECT_EQ(times.total(LiveStage::display_prep).count, k);
    EXPECT_EQ(preview_shown(), cv::Size(800, 450));
    EXPECT_EQ(output_shown(), cv::Size(1280, 720));
  }
}

TEST_F(LiveTest, StatusLineShowsTheFrameRateWhileRunning) {
  Shared& s = *w_->shared;
  s.log("Face found.");
  const struct {
    bool running;
    double fps;
    const char* text;
  } cases[] = {{true, 29.5, "Face found.   |   30 fps"},
               {true, 28.5, "Face found.   |   28 fps"},
               {true, 0.0, "Face found.   |   0 fps"},
               {false, 29.5, "Face found."}};
  for (const auto& c : cases) {
    s.running.store(c.running);
    s.fps.store(c.fps);
    pump_until([&] { return get(w_->status, "-text") == c.text; });
    EXPECT_EQ(get(w_->status, "-text"), c.text);
  }
}

// A run of the display timer that fails is logged, and the timer runs on: once the cause is
// gone, the status line follows the messages again.
TEST_F(LiveTest, DisplayTimerRunsOnAfterAFailedRunAndLogsIt) {
  const std::string status = w_->status;
  w_->tk.call({"destroy", status});
  w_->shared->log("A message for a status line that is gone.");
  testing::internal::CaptureStderr();
  pump(300);
  testing::internal::GetCapturedStderr();
  const std::string log = test::read_file(ERROR_LOG);
  EXPECT_NE(log.find("invalid command name \"" + status + "\""), std::string::npos) << log;

  w_->tk.call({"label", status});
  w_->shared->log("Back again.");
  EXPECT_TRUE(pump_until([&] { return get(status, "-text") == "Back again."; }));
}

TEST_F(LiveTest, OutputWindowOpensOnceAndAgainAfterClose) {
  tk::Tk& tk = w_->tk;
  auto toplevels = [&] {
    int n = 0;
    const std::string kids = tk.call({"winfo", "children", "."});
    for (int i = 0, count = std::stoi(tk.call({"llength", kids})); i < count; ++i) {
      n += tk.call({"winfo", "class", tk.call({"lindex", kids, i})}) == "Toplevel";
    }
    return n;
  };
  tk.call({w_->out_btn, "invoke"});
  tk.call({w_->out_btn, "invoke"});
  pump(100);
  EXPECT_EQ(toplevels(), 1);
  const std::string w = w_->out_win.w;
  EXPECT_EQ(tk.call({"wm", "title", w}), "Zandolo Output");
  EXPECT_EQ(get(w, "-background"), "#000");
  EXPECT_EQ(get(w_->out_win.lbl, "-background"), "#000");
  EXPECT_EQ(get(w_->out_win.lbl, "-borderwidth"), "0");

  // Closed by the user while frames keep coming: the timer leaves it alone and goes on.
  w_->shared->full.store(std::make_shared<const cv::Mat>(720, 1280, CV_8UC3, cv::Scalar(0, 255, 0)));
  tk.call({"destroy", w});
  w_->shared->log("still ticking");
  pump(100);
  EXPECT_EQ(get(w_->status, "-text"), "still ticking");
  EXPECT_EQ(toplevels(), 0);
  tk.call({w_->out_btn, "invoke"});
  pump(100);
  EXPECT_EQ(toplevels(), 1);
  EXPECT_EQ(output_shown(), cv::Size(1280, 720));
}

TEST_F(LiveTest, SnapshotValuesAndFailedWrite) {
  // Colour clipped and truncated, alpha x 255 likewise; colour kept where alpha is 0.
  cv::Mat rgb(1, 3, CV_32FC3), al(1, 3, CV_32F);
  rgb.at<cv::Vec3f>(0, 0) = {255.7f, 127.99f, -3.2f};
  rgb.at<cv::Vec3f>(0, 1) = {10.f, 20.f, 30.f};
  rgb.at<cv::Vec3f>(0, 2) = {0.4f, 254.999f, 300.f};
  al.at<float>(0, 0) = 0.999f;
  al.at<float>(0, 1) = 0.f;
  al.at<float>(0, 2) = 1.f;
  w_->shared->rgba.store(std::make_shared<const LayerPair>(LayerPair{rgb, al}));
  w_->shared->log("before");
  w_->tk.call({w_->snap_btn, "invoke"});
  std::vector<fs::path> files = snapshots();
  ASSERT_EQ(files.size(), 1u);
  const cv::Mat png = cv::imread(files[0].string(), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(png.type(), CV_8UC4);
  EXPECT_EQ(png.at<cv::Vec4b>(0, 0), cv::Vec4b(255, 127, 0, 254));
  EXPECT_EQ(png.at<cv::Vec4b>(0, 1), cv::Vec4b(10, 20, 30, 0));
  EXPECT_EQ(png.at<cv::Vec4b>(0, 2), cv::Vec4b(0, 254, 255, 255));
  cv::Mat half(1, 1, CV_32F, cv::Scalar(0.5f));
  EXPECT_EQ(snapshot_bgra({cv::Mat(1, 1, CV_32FC3, cv::Scalar(1, 2, 3)), half}).at<cv::Vec4b>(0, 0),
            cv::Vec4b(1, 2, 3, 127));

  // A second snapshot, within the same second or not, keeps the first.
  w_->tk.call({w_->snap_btn, "invoke"});
  files = snapshots();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(w_->shared->status(), "Saved transparent PNG: " + std::max(files[0], files[1]).string());

  // A snapshots folder that cannot be made: the reason on the status line, nothing written.
  fs::remove_all(SNAP_DIR);
  test::write_file(SNAP_DIR, "a file in the folder's place");
  w_->shared->log("before");
  w_->tk.call({w_->snap_btn, "invoke"});
  const std::string failed = "Couldn't save the snapshot in " + SNAP_DIR.string() + ": ";
  EXPECT_TRUE(w_->shared->status().starts_with(failed)) << w_->shared->status();
  pump(80);
  EXPECT_EQ(get(w_->status, "-text"), w_->shared->status());
  EXPECT_EQ(test::read_file(SNAP_DIR), "a file in the folder's place");
}

// A known frame, drawn and read back from the screen: the preview shows it as preview_picture
// scales it, the output window pixel for pixel, also after it was covered and uncovered (an
// expose, which only the redraw can mend) and in a new window after the first was closed.
TEST_F(LiveTest, WindowsShowTheFramesPixelsOnTheScreen) {
  tk::Tk& tk = w_->tk;
  cv::Mat frame(720, 1280, CV_8UC3);
  cv::RNG(7).fill(frame, cv::RNG::UNIFORM, 0, 256);
  w_->shared->full.store(std::make_shared<const cv::Mat>(frame));
  ASSERT_TRUE(pump_until([&] { return preview_shown() == cv::Size(800, 450); }));
  pump(200);
  auto on_screen = [&](const FrameView* v) { return test::screenshot(tk, v->path()); };
  auto same = [](const cv::Mat& got, const cv::Mat& want) {
    return got.size() == want.size() && cv::norm(got, want, cv::NORM_INF) == 0;
  };
  EXPECT_TRUE(same(on_screen(&w_->display->preview_view()), preview_picture(frame)));

  // Wholly on the 1920 x 1200 screen, title bar and all where there is one.
  const auto open_output = [&] {
    tk.call({w_->out_btn, "invoke"});
    tk.call({"wm", "geometry", w_->out_win.w, "+600+300"});
    ASSERT_TRUE(pump_until([&] {
      return output_shown() == frame.size() && tk.call({"winfo", "viewable", w_->display->output_view()->path()}) == "1";
    }));
    pump(200);
  };
  open_output();
  EXPECT_TRUE(same(on_screen(w_->display->output_view()), frame));

  tk.call({"toplevel", ".cover", "-background", "#f00", "-width", 1280, "-height", 720});
  tk.call({"wm", "geometry", ".cover", "+600+300"});
  ASSERT_TRUE(pump_until([&] { return tk.call({"winfo", "viewable", ".cover"}) == "1"; }));
  pump(200);
  EXPECT_EQ(on_screen(w_->display->output_view()).at<cv::Vec3b>(360, 640), cv::Vec3b(0, 0, 255));
  tk.call({"destroy", ".cover"});
  pump(300);
  EXPECT_TRUE(same(on_screen(w_->display->output_view()), frame));

  tk.call({"destroy", w_->out_win.w});
  pump(100);
  open_output();
  EXPECT_TRUE(same(on_screen(w_->display->output_view()), frame));
}

// The user's picture deleted while the program runs (say through "Open objects folder"), then
// its tile, still shown, clicked: the camera goes on with the first listed object, the status
// says so once, the tile goes at that rebuild, and START CAMERA works as well.
TEST_F(LiveTest, DeletedPictureFallsBackAndTheCameraGoesOn) {
  tk::Tk& tk = w_->tk;
  auto tile = [&](const std::string& name) {
    const std::string kids = tk.call({"winfo", "children", w_->thumbs});
    for (int i = 0, n = std::stoi(tk.call({"llength", kids})); i < n; ++i) {
      const std::string b = tk.call({"lindex", kids, i});
      if (tk.call({"lindex", get(b, "-command"), 1}) == name) return b;
    }
    return std::string();
  };
  const fs::path sun = data_.path() / "in" / "Sun.png";
  cv::Mat picture(300, 200, CV_8UC4, cv::Scalar(0, 200, 250, 255));
  fs::create_directories(sun.parent_path());
  ASSERT_TRUE(cv::imwrite(sun.string(), picture));
  w_->add_picture_file(sun);
  ASSERT_TRUE(pump_until([&] { return !w_->importing(); }));
  ASSERT_EQ(w_->V->get_text("object"), "Sun");
  ASSERT_FALSE(tile("Potato").empty());
  tk.call({tile("Potato"), "invoke"});

  auto frames = [&] {
    std::lock_guard l(probe_->m);
    return probe_->frames;
  };
  // Shared with the camera thread, which may wait on it until the fixture joins it.
  const auto clicked = std::make_shared<std::atomic<bool>>(false);
  probe_->before = [clicked](int k) {
    if (k == 10) test::wait_for([&] { return clicked->load(); });
  };
  tk.call({w_->start_btn, "invoke"});
  ASSERT_TRUE(pump_until([&] { return frames() >= 5; }));
  ASSERT_TRUE(fs::remove(USER_OBJ_DIR / "Sun.png"));
  const std::string sun_tile = tile("Sun");
  ASSERT_FALSE(sun_tile.empty());  // still shown until the next rebuild
  tk.call({sun_tile, "invoke"});
  EXPECT_TRUE(tile("Sun").empty());
  EXPECT_EQ(w_->V->get_text("object"), "Sun");
  clicked->store(true);

  const std::string told = "The picture of Sun is gone from its folder, so Egg is shown instead.";
  ASSERT_TRUE(pump_until([&] { return w_->shared->status() == told; })) << w_->shared->status();
  w_->shared->log("said once");
  ASSERT_TRUE(pump_until([&] { return frames() >= 40; }));
  EXPECT_EQ(w_->shared->status(), "said once");
  EXPECT_TRUE(w_->shared->running.load());
  EXPECT_EQ(get(w_->start_btn, "-text"), STOP);
  EXPECT_EQ(w_->engine->obj_name(), std::optional<std::string>("Egg"));

  // STOP, then START with the gone object still chosen: the camera runs.
  tk.call({w_->start_btn, "invoke"});
  ASSERT_TRUE(test::wait_for([&] { return probe_->released.load(); }));
  probe_->released = false;
  tk.call({w_->start_btn, "invoke"});
  ASSERT_TRUE(pump_until([&] { return frames() >= 60; }));
  EXPECT_TRUE(w_->shared->running.load());
  EXPECT_EQ(w_->shared->status().find("ERROR"), std::string::npos) << w_->shared->status();
}

// Snapshot on a disk that is full: the status line gives the system's reason, and no part of
// the file is left. Linux as root only: Windows gives a test no full disk.
TEST_F(LiveTest, SnapshotOnAFullDiskSaysWhy) {
  test::SmallDisk disk(SNAP_DIR, 64 << 10);
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  cv::Mat noise(720, 1280, CV_32FC3);
  cv::randu(noise, 0.f, 255.f);
  w_->shared->rgba.store(std::make_shared<const LayerPair>(LayerPair{noise, cv::Mat(720, 1280, CV_32F, cv::Scalar(1.f))}));
  w_->tk.call({w_->snap_btn, "invoke"});
  const std::string text = "Couldn't save the snapshot in " + SNAP_DIR.string() + ": No space left on device.";
  EXPECT_EQ(w_->shared->status(), text);
  pump_until([&] { return get(w_->status, "-text") == text; });
  EXPECT_EQ(get(w_->status, "-text"), text);
  EXPECT_TRUE(snapshots().empty());
}

// Under a file-size limit (prlimit --fsize) a snapshot larger than the limit must not end the
// program with SIGXFSZ: it fails with the reason, leaves no part of the file, and the close
// still saves the settings. Linux only: Windows has no such limit or signal.
TEST_F(LiveTest, SnapshotUnderAFileSizeLimitFailsAndTheSettingsSurvive) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no per-process file size limit";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto under_the_limit = [this] {
        cv::Mat noise(720, 1280, CV_32FC3);
        cv::randu(noise, 0.f, 255.f);
        w_->shared->rgba.store(
            std::make_shared<const LayerPair>(LayerPair{noise, cv::Mat(720, 1280, CV_32F, cv::Scalar(1.f))}));
        w_->V->set("tint", 12);
        const rlimit limit{50000, 50000};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
        w_->tk.call({w_->snap_btn, "invoke"});
        const std::string text = "Couldn't save the snapshot in " + SNAP_DIR.string() + ": File too large.";
        if (w_->shared->status() != text || !snapshots().empty()) {
          std::cerr << "status: " << w_->shared->status() << ", files: " << snapshots().size() << std::endl;
          _exit(1);
        }
        w_->tk.call({w_->tk.call({"wm", "protocol", ".", "WM_DELETE_WINDOW"})});
        _exit(json::parse(test::read_file(SETTINGS))["tint"] == 12 ? 0 : 2);
  };
  EXPECT_EXIT(under_the_limit(), ::testing::ExitedWithCode(0), "");
#endif
}

// Saves a picture of the window with the picker filled and a rendered frame in the preview.
TEST_F(LiveTest, Screenshot) {
  w_->tk.call({w_->start_btn, "invoke"});
  ASSERT_TRUE(test::wait_for([&] {
    std::lock_guard l(probe_->m);
    return probe_->frames >= 30;
  }));
  w_->tk.call({w_->start_btn, "invoke"});
  pump(300);
  tk::Tk& tk = w_->tk;
  const cv::Mat shot = test::screenshot(tk);
  ASSERT_EQ(shot.size(), cv::Size(1320, 880));
  ASSERT_TRUE(cv::imwrite((test::out_dir() / "control_window_live.png").string(), shot));
  // Green screen around the object, the object in the middle of the preview.
  auto at = [&](const std::string& widget, int dx, int dy) {
    const int x = std::stoi(tk.call({"winfo", "rootx", widget})) - std::stoi(tk.call({"winfo", "rootx", "."}));
    const int y = std::stoi(tk.call({"winfo", "rooty", widget})) - std::stoi(tk.call({"winfo", "rooty", "."}));
    return shot.at<cv::Vec3b>(y + dy, x + dx);
  };
  EXPECT_EQ(at(w_->preview, 10, 10), cv::Vec3b(0, 255, 0));
  EXPECT_NE(at(w_->preview, 400, 225), cv::Vec3b(0, 255, 0));
}

}  // namespace
}  // namespace zandolo
