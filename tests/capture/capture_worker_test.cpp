// The camera thread on a recorded video of a real face, with the real tracker and engine.
#include "capture/camera.h"

#include <gtest/gtest.h>

#include <chrono>
#include <opencv2/core/utility.hpp>
#include <thread>

#include "capture_video.h"
#include "library/registry.h"
#include "test_support.h"

namespace zandolo {
namespace {

const std::string CAMERA_ON = "Camera on. Look at the camera, then click Recenter. Open the output window for OBS.";
const std::string LOST = "Can't see your face - check lighting and look at the camera.";

// Face 0-19, none 20-39, face 40-49, none 50-69, face 70-79.
fs::path story_video() {
  return test::recorded_video("story.avi", {{true, 20}, {false, 20}, {true, 10}, {false, 20}, {true, 10}});
}

class CameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app_.path() / "objects");
    fs::create_directories(app_.path() / "models");
    for (const char* f : {"Potato.png", "objects.json"}) {
      fs::copy_file(test::program_dir() / "objects" / f, app_.path() / "objects" / f);
    }
    fs::copy_file(test::program_dir() / "models" / "face_landmarker.task",
                  app_.path() / "models" / "face_landmarker.task");
    configure(app_.path(), data_.path() / "Zandolo");
    refresh_registry();
    cv::setNumThreads(OPENCV_THREADS);  // as the program's main sets it
    ctx_->shared = std::make_shared<Shared>();
    ctx_->engine = std::make_shared<Engine>();
    set_params({});
    ctx_->open = test::playback(story_video(), probe_, ctx_->shared);
    ctx_->launch = threads_.launcher();
  }

  void TearDown() override {
    ctx_->shared->running.store(false);
    threads_.join();
    EXPECT_TRUE(idle());
  }

  void set_params(const Params& p) { ctx_->shared->params.store(std::make_shared<const Params>(p)); }
  bool idle() {
    std::lock_guard l(ctx_->turn);
    return !ctx_->busy && !ctx_->shared->running.load();
  }
  // Starts the camera and waits for its thread to end by itself.
  void run_to_end() {
    start_camera(ctx_);
    ASSERT_TRUE(test::wait_for([&] { return !ctx_->shared->running.load(); }));
  }

  test::TempDir app_, data_;
  std::shared_ptr<CameraContext> ctx_ = std::make_shared<CameraContext>();
  std::shared_ptr<test::Probe> probe_ = std::make_shared<test::Probe>();
  test::JoinedThreads threads_;  // declared last: joined before the rest goes
};

TEST_F(CameraTest, PlaysTheVideoWithHintsAtTheRightFrames) {
  Params p;
  p.camera = 2;
  set_params(p);
  probe_->fail_at[27] = 3;  // a stutter inside the first faceless stretch
  probe_->before = [this](int k) {
    if (k == 67) ctx_->shared->log("Recentered.");
    // The rate is counted over a second or more, longer than the video may take to play.
    if (k == 79) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  };
  start_camera(ctx_);
  Shared& s = *ctx_->shared;
  ASSERT_TRUE(test::wait_for([&] {
    std::lock_guard l(probe_->m);
    return probe_->frames == 80 && probe_->failed_reads > 3;  // played to the end, then waiting
  }));
  EXPECT_TRUE(s.running.load());
  EXPECT_FALSE(probe_->released.load());
  s.running.store(false);
  ASSERT_TRUE(test::wait_for([&] { return probe_->released.load(); }));
  EXPECT_TRUE(test::wait_for([&] { return idle(); }));

  EXPECT_EQ(probe_->index.load(), 2);
  const std::vector<std::string> st = probe_->statuses();
  ASSERT_EQ(st.size(), 81u);  // and once more at the end of the file
  EXPECT_EQ(st[0], CAMERA_ON);
  // The hint comes after the 15th faceless frame (20..34), the stutter not counting.
  EXPECT_EQ(std::find(st.begin(), st.end(), LOST) - st.begin(), 35);
  EXPECT_EQ(st[40], LOST);
  EXPECT_EQ(st[41], "Face found.");
  EXPECT_EQ(st[64], "Face found.");  // 50..64: the fifteenth faceless frame is 64
  EXPECT_EQ(st[65], LOST);
  // "Recentered." before frame 67: neither the later faceless frames nor the face cancel it.
  EXPECT_EQ(st[70], "Recentered.");
  EXPECT_EQ(st[71], "Recentered.");
  EXPECT_EQ(s.status(), "Recentered.");

  const auto full = s.full.load();
  const auto rgba = s.rgba.load();
  ASSERT_TRUE(full && rgba);
  EXPECT_EQ(full->size(), cv::Size(1280, 720));
  EXPECT_EQ(full->type(), CV_8UC3);
  EXPECT_EQ(rgba->rgb.type(), CV_32FC3);
  EXPECT_EQ(rgba->al.type(), CV_32FC1);
  EXPECT_EQ(rgba->al.size(), cv::Size(1280, 720));
  EXPECT_GT(s.fps.load(), 0.0);
  // Mirrored frames: the face, left of the middle in the video, is tracked right of it.
  EXPECT_GT(ctx_->engine->state()->cx, 1280 - test::NOSE_X - 60);

  // The camera handed over its JPEGs, decoded on this thread; each frame was made ready to
  // draw, the preview only while no output window is open.
  EXPECT_TRUE(probe_->raw.load());
  const auto shown = s.display.load();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->full, full);
  EXPECT_EQ(shown->preview.size(), cv::Size(800, 450));
  EXPECT_TRUE(shown->output.empty());
  EXPECT_EQ(s.times.total(LiveStage::display_prep).count, 80);
}

// In the raw MJPG stream, a damaged frame is skipped like a failed read; a stream whose first
// frame is no JPEG goes back to the capture's own decoding and plays on.
TEST_F(CameraTest, DamagedRawFramesAreSkipped) {
  const struct {
    int damaged;
    bool raw_after;
  } cases[] = {{5, true}, {0, false}};
  for (const auto& c : cases) {
    auto probe = std::make_shared<test::Probe>();
    probe->damaged = {c.damaged};
    ctx_->shared = std::make_shared<Shared>();
    set_params({});
    ctx_->open = test::playback(story_video(), probe, ctx_->shared);
    start_camera(ctx_);
    ASSERT_TRUE(test::wait_for([&] {
      std::lock_guard l(probe->m);
      return probe->frames == 80 && probe->failed_reads > 0;
    }));
    ctx_->shared->running.store(false);
    ASSERT_TRUE(test::wait_for([&] { return idle(); }));
    EXPECT_EQ(probe->raw.load(), c.raw_after) << c.damaged;
    EXPECT_EQ(ctx_->shared->times.total(LiveStage::finish).count, 79) << c.damaged;
    EXPECT_EQ(ctx_->shared->status(), "Face found.") << c.damaged;  // no error: it played to the end
  }
}

TEST_F(CameraTest, FailuresEndTheThreadWithTheirText) {
  const std::string a250(250, 'a');
  std::string e250;
  for (int i = 0; i < 250; ++i) e250 += "\xc3\xa9";  // é, two bytes each
  const struct {
    std::string thrown;  // what the camera opener throws; empty: the real device opener
    int camera;
    std::string status;
  } cases[] = {
      {a250 + e250, 0, "ERROR: " + a250 + e250.substr(0, 100)},  // 300 characters, not bytes
      {"short", 0, "ERROR: short"},
      {"", 4, "ERROR: Can't open camera 4. Close other apps using it, or pick another number."},
      // The first camera through the real back end: DirectShow on Windows (under Wine, with no
      // camera, it reports "not opened" at once), V4L2 here.
      {"", 0, "ERROR: Can't open camera 0. Close other apps using it, or pick another number."},
  };
  for (const auto& c : cases) {
    Params p;
    p.camera = c.camera;
    set_params(p);
    if (!c.thrown.empty()) {
      ctx_->open = [&c](int) -> std::unique_ptr<cv::VideoCapture> { throw std::runtime_error(c.thrown); };
    } else {
      ctx_->open = open_camera;  // no camera on this machine
    }
    ASSERT_NO_FATAL_FAILURE(run_to_end());  // no later case swaps the opener under a running thread
    EXPECT_EQ(ctx_->shared->status(), c.status);
    EXPECT_TRUE(test::wait_for([&] { return idle(); }));
  }
  EXPECT_FALSE(ctx_->shared->full.load());
}

TEST_F(CameraTest, ObjectThatCannotLoadEndsTheThreadAndReleasesTheCamera) {
  test::write_file(USER_OBJ_DIR / "Broken.png", "not a picture");
  refresh_registry();
  Params p;
  p.object = "Broken";
  set_params(p);
  ASSERT_NO_FATAL_FAILURE(run_to_end());
  EXPECT_EQ(ctx_->shared->status(), "ERROR: Can't open object Broken");
  EXPECT_TRUE(probe_->released.load());
  EXPECT_EQ(probe_->frames, 1);
}

TEST_F(CameraTest, StopDuringStartUpStillOpensThenReleasesAtOnce) {
  const OpenCapture play = ctx_->open;
  ctx_->open = [this, play](int i) {
    ctx_->shared->running.store(false);  // STOP pressed while the model and tracker were loading
    return play(i);
  };
  start_camera(ctx_);
  ASSERT_TRUE(test::wait_for([&] { return probe_->released.load(); }));
  EXPECT_EQ(ctx_->shared->status(), CAMERA_ON);
  EXPECT_EQ(probe_->frames, 0);
  EXPECT_TRUE(test::wait_for([&] { return idle(); }));
  EXPECT_FALSE(ctx_->shared->running.load());
}

// STOP and START while the first thread is still in a slow read: the second thread opens the
// camera only after the first has released it, and the end of the first does not stop it.
TEST_F(CameraTest, OneCameraThreadAtATime) {
  const std::shared_ptr<test::Probe> probes[2] = {std::make_shared<test::Probe>(), std::make_shared<test::Probe>()};
  probes[0]->read_delay = std::chrono::milliseconds(300);
  std::atomic<int> opens{0};
  std::atomic<bool> first_released_before_second_open{false};
  ctx_->open = [&](int i) {
    const int n = opens++;
    if (n == 1) first_released_before_second_open = probes[0]->released.load();
    return test::playback(story_video(), probes[n], ctx_->shared)(i);
  };
  start_camera(ctx_);
  ASSERT_TRUE(test::wait_for([&] { return ctx_->shared->status() == CAMERA_ON; }));
  ctx_->shared->running.store(false);  // STOP
  start_camera(ctx_);                  // START while the first thread sits in its read
  ASSERT_TRUE(test::wait_for([&] {
    std::lock_guard l(probes[1]->m);
    return probes[1]->frames >= 3;
  }));
  EXPECT_EQ(opens.load(), 2);
  EXPECT_TRUE(first_released_before_second_open.load());
  EXPECT_TRUE(ctx_->shared->running.load());
  ctx_->shared->running.store(false);
  ASSERT_TRUE(test::wait_for([&] { return idle(); }));
}

// The process does not wait for the camera thread, detached as in the program: what the
// thread uses stays valid while the process ends around it, whether the thread is starting
// (reading the model path, making the tracker) or running. A sanitizer build reports any use
// of a destroyed object here.
TEST_F(CameraTest, ProcessEndsWhileTheCameraStartsOrRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ctx_->launch = launch_detached;
  EXPECT_EXIT(
      {
        start_camera(ctx_);
        end_process(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        start_camera(ctx_);
        test::wait_for([&] {
          std::lock_guard l(probe_->m);
          return probe_->frames >= 3;
        });
        end_process(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zandolo
