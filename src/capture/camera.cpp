#include "capture/camera.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include <opencv2/core.hpp>

#include "capture/camera_jpeg.h"
#include "capture/display_frames.h"
#include "capture/mirror.h"
#include "tracker/model_download.h"
#include "tracker/tracker.h"
#include "platform/platform.h"

namespace zandolo {

namespace {

const char* const CAMERA_ON = "Camera on. Look at the camera, then click Recenter. Open the output window for OBS.";
const char* const LOST_FACE = "Can't see your face - check lighting and look at the camera.";
constexpr int LOST_FRAMES = 15;
constexpr std::chrono::milliseconds READ_RETRY{10};
constexpr std::chrono::seconds FPS_PERIOD{1};

// A camera thread's whole run: the model, the tracker, the camera, then the frame loop
// until `running` turns false or a newer start takes over. `cap` is set as soon as the camera is opened, so the caller
// releases it whatever happens; `step` names the step under way for the failure report.
void run_camera(CameraContext& ctx, std::uint64_t start, const fs::path& model,
                std::unique_ptr<cv::VideoCapture>& cap, const char*& step) {
  Shared& s = *ctx.shared;
  s.frame_wait_since.store({});
  step = "checking the face model";
  ensure_model([&s](const std::string& m) { s.log(m); }, model, ctx.model_url);
  s.log("Starting face tracking...");
  step = "starting the tracker";
  Tracker tracker(model);

  // The only reading of the camera choice: a change acts at the next start.
  const int idx = s.params.load()->camera;
  step = "opening the camera";
  cap = ctx.open(idx);
  if (cap) {
    // Requests only: the device may deliver another size or rate, and the rest takes any.
    cap->set(cv::CAP_PROP_FOURCC, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'));
    cap->set(cv::CAP_PROP_FRAME_WIDTH, 1280);
    cap->set(cv::CAP_PROP_FRAME_HEIGHT, 720);
    cap->set(cv::CAP_PROP_FPS, 30);
  }
  if (!cap || !cap->isOpened()) {
    throw std::runtime_error("Can't open camera " + std::to_string(idx) +
                             ". Close other apps using it, or pick another number.");
  }
  s.log(CAMERA_ON);
  s.frame_wait_since.store(std::chrono::steady_clock::now());
  // A device that delivers MJPG hands over its frames undecoded: they are decoded here, with
  // libjpeg-turbo's faster options.
  bool raw = cap->get(cv::CAP_PROP_FOURCC) == cv::VideoWriter::fourcc('M', 'J', 'P', 'G') &&
             cap->set(cv::CAP_PROP_CONVERT_RGB, 0);
  bool decoded_any = false;
  DisplayBuffers display_buffers;

  auto t_last = std::chrono::steady_clock::now();
  long n = 0;
  int lost = 0;
  while (s.running.load() && ctx.starts.load() == start) {
    step = "reading a frame";
    cv::Mat frame;
    if (!cap->read(frame) || frame.empty()) {
      std::this_thread::sleep_for(READ_RETRY);
      continue;
    }
    s.frame_wait_since.store(std::chrono::steady_clock::now());
    const std::shared_ptr<const Params> p = s.params.load();
    bool flipped = false;
    if (raw && is_raw_frame(frame)) {
      // Mirrored as it is decoded, row by row.
      frame = timed(s.times, LiveStage::read, [&] { return decode_jpeg(frame, CAMERA_JPEG, p->mirror); });
      flipped = p->mirror;
      if (frame.empty()) {
        // A damaged frame counts as a failed read. A stream whose first frame already is no
        // JPEG is not MJPG after all: the back end decodes it from now on.
        if (!decoded_any) raw = !cap->set(cv::CAP_PROP_CONVERT_RGB, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      decoded_any = true;
    }
    if (p->mirror && !flipped) {
      frame = timed(s.times, LiveStage::mirror, [&] { return mirrored(frame); });
    }
    step = "finding the face";
    const std::optional<cv::Mat> lm = timed(s.times, LiveStage::track, [&] { return tracker.detect(frame); });
    lost = lm ? 0 : lost + 1;
    step = "rendering";
    // The frame is this pass's own; the engine may keep it as the last face without a copy.
    LayerPair layers = timed(s.times, LiveStage::render, [&] { return ctx.engine->render(std::move(frame), lm, *p); });
    if (std::optional<std::string> notice = ctx.engine->take_notice()) s.log(std::move(*notice));
    step = "composing";
    cv::Mat out = timed(s.times, LiveStage::finish, [&] { return Engine::finish(layers, p->background); });
    auto full = std::make_shared<const cv::Mat>(std::move(out));
    // Ready to draw, so that the display timer on the GUI thread only draws; published first,
    // so that whoever finds this frame in `full` finds it here too.
    step = "preparing the display";
    s.display.store(timed(s.times, LiveStage::display_prep, [&] {
      return std::make_shared<const DisplayFrame>(
          display_frame(full, s.preview_box.load(), s.output_open.load(), &display_buffers));
    }));
    s.full.store(std::move(full));
    s.rgba.store(std::make_shared<const LayerPair>(std::move(layers)));

    if (lost == LOST_FRAMES) {
      s.log(LOST_FACE);
    } else if (lost == 0 && s.status().starts_with("Can't see")) {
      s.log("Face found.");
    }

    ++n;
    const auto now = std::chrono::steady_clock::now();
    if (now - t_last >= FPS_PERIOD) {
      s.fps.store(static_cast<double>(n) / std::chrono::duration<double>(now - t_last).count());
      n = 0;
      t_last = now;
    }
  }
}

void report_failure(Shared& s, const std::string& text, const char* step) {
  s.log("ERROR: " + first_chars(text, 300));
  std::cerr << "Zandolo camera thread failed while " << step << ": " << text << std::endl;
}

}  // namespace

std::unique_ptr<cv::VideoCapture> open_camera(int index) {
  return std::make_unique<cv::VideoCapture>(index, platform::camera_backend());
}

void launch_detached(std::function<void()> body) { std::thread(std::move(body)).detach(); }

void start_camera(const std::shared_ptr<CameraContext>& ctx) {
  std::uint64_t start = 0;
  {
    std::lock_guard lock(ctx->turn);
    start = ++ctx->starts;
    ctx->shared->running.store(true);
  }
  ctx->launch([ctx, start, model = MODEL] { worker(*ctx, start, model); });
}

void worker(CameraContext& ctx, std::uint64_t start, const fs::path& model) {
  {
    std::unique_lock lock(ctx.turn);
    ctx.turn_free.wait(lock, [&ctx] { return !ctx.busy; });
    if (ctx.starts != start) return;  // a newer start has its own thread waiting
    ctx.busy = true;
  }

  std::unique_ptr<cv::VideoCapture> cap;
  const char* step = "starting";
  try {
    run_camera(ctx, start, model, cap, step);
  } catch (const std::exception& e) {
    report_failure(*ctx.shared, e.what(), step);
  } catch (...) {
    report_failure(*ctx.shared, "", step);
  }
  try {
    if (cap) cap->release();
  } catch (const std::exception& e) {
    std::cerr << "Zandolo camera thread: releasing the camera failed: " << e.what() << std::endl;
  }
  cap.reset();
  ctx.shared->frame_wait_since.store({});

  {
    std::lock_guard lock(ctx.turn);
    ctx.busy = false;
    if (ctx.starts == start) ctx.shared->running.store(false);
  }
  ctx.turn_free.notify_all();
}

void end_process(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

std::string first_chars(const std::string& text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    if (!continuation && count++ == n) return text.substr(0, i);
  }
  return text;
}

}  // namespace zandolo
