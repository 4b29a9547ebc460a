// Figures for live capture: the camera loop's frame rate on a recorded face video with the real
// tracker and engine, and the per-run costs of the display timer, snapshots and picker tiles.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "capture/camera.h"
#include "capture/display.h"
#include "capture/mirror.h"
#include "capture/snapshot.h"
#include "gui/thumbnail.h"
#include "kernels/kernels.h"
#include "library/registry.h"

namespace fs = std::filesystem;
using namespace zandolo;
using Clock = std::chrono::steady_clock;

namespace {

// Number of frames written into the recorded face video; the camera loop's rate is measured over
// those read after the first one arrives, so slightly fewer than this.
constexpr int VIDEO_FRAMES = 150;
// Timings taken per median in the preview and mirror tables.
constexpr int PREVIEW_RUNS = 200;

// Counts the frames read, and notes when the file ran out.
class CountingCapture : public cv::VideoCapture {
 public:
  // The base class opens the file; `frames_` and `ended_` refer to atomics on the stack of
  // `camera_loop`, so this capture must be gone before that loop iteration ends.
  CountingCapture(const fs::path& p, std::atomic<int>& frames, std::atomic<bool>& ended)
      : cv::VideoCapture(p.string()), frames_(frames), ended_(ended) {}
  // Counts only successful reads; the first failed read, at the end of the file, sets `ended_`,
  // which ends the timed wait in `camera_loop`.
  bool read(cv::OutputArray img) override {
    if (cv::VideoCapture::read(img)) {
      ++frames_;
      return true;
    }
    ended_ = true;
    return false;
  }

 private:
  std::atomic<int>& frames_;
  std::atomic<bool>& ended_;
};

// The median of `runs` timings of `fn`, in milliseconds.
template <typename Fn>
double median_ms(int runs, Fn fn) {
  // Sorting is not needed for a median: `nth_element` places the middle value at index size/2, so
  // with 200 runs it returns the 101st smallest, the upper of the two middle values.
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto a = Clock::now();
    fn();
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
  }
  std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
  return t[t.size() / 2];
}

// Feeds the real camera thread a recorded video once per resolution and reports how fast it reads
// frames, from the first frame read to the end of the file.
void camera_loop(const fs::path& tmp) {
  const cv::Mat photo = cv::imread((fs::path(TEST_DATA_DIR) / "astronaut.png").string());
  if (photo.empty()) {
    std::printf("camera loop: no astronaut.png in %s\n", TEST_DATA_DIR);
    return;
  }
  const fs::path video = tmp / "face.avi";
  {
    // The enclosing block destroys the writer before any camera opens the file, so the video is
    // complete when read.
    cv::VideoWriter out(video.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30, {1280, 720});
    for (int i = 0; i < VIDEO_FRAMES; ++i) {
      cv::Mat frame;
      // Scales the photo by 3 and shifts it a few pixels per frame: x offset -50 + 3 * (i % 6), y
      // offset -30 + 2 * (i % 4); frame 7 gives -47, -28. The uncovered border is grey 200.
      const cv::Matx23d m(3, 0, -50 + 3 * (i % 6), 0, 3, -30 + 2 * (i % 4));
      cv::warpAffine(photo, frame, m, {1280, 720}, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(200));
      out.write(frame);
    }
  }
  const int threads = cv::getNumThreads();
  cv::setNumThreads(OPENCV_THREADS);  // as the program's main sets it
  // Each size gets a fresh context, shared state and engine; only the output resolution changes,
  // as the video stays 1280 x 720.
  for (const Resolution& r : RESOLUTIONS) {
    auto ctx = std::make_shared<CameraContext>();
    ctx->shared = std::make_shared<Shared>();
    ctx->engine = std::make_shared<Engine>();
    Params p;
    p.resolution = r.name;
    ctx->shared->params.store(std::make_shared<const Params>(p));
    std::atomic<int> frames{0};
    std::atomic<bool> ended{false};
    // The lambda captures `video`, `frames` and `ended` by reference, which is why the busy wait
    // below must end before the iteration does.
    ctx->open = [&](int) { return std::make_unique<CountingCapture>(video, frames, ended); };
    start_camera(ctx);
    while (frames.load() == 0 && ctx->shared->running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Timing starts only once a frame has been read, so camera start-up is left out; `first`
    // removes the frames already counted.
    const auto a = Clock::now();
    const int first = frames.load();
    while (!ended.load() && ctx->shared->running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double s = std::chrono::duration<double>(Clock::now() - a).count();
    ctx->shared->running.store(false);
    std::printf("camera loop %-22s %6.1f frames/s over %d frames (fps shown %.1f)  %s\n", r.name,
                (frames.load() - first) / s, frames.load() - first, ctx->shared->fps.load(),
                ctx->shared->status().c_str());
    // Waits under `turn` until the camera thread has let go, so the capture holding references to
    // `frames` and `ended` does not outlive them.
    for (bool busy = true; busy; std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
      std::lock_guard l(ctx->turn);
      busy = ctx->busy;
    }
  }
  // Restores OpenCV's thread count changed above.
  cv::setNumThreads(threads);
}

// The display timer's preview scaling per camera size: cv::resize with INTER_AREA as it was,
// against preview_picture, each on one thread and on OpenCV's default threads.
void preview_scaling() {
  const int threads = cv::getNumThreads();
  std::printf("preview scaling, ms per frame, median of %d; kernel set %s (%s=1 for plain)\n", PREVIEW_RUNS,
              kernels().name, PLAIN_KERNELS_VARIABLE);
  std::printf("%-22s %12s %12s %12s %12s\n", "", "cv 1 thread", "cv threads", "ours 1", "ours threads");
  for (const Resolution& r : RESOLUTIONS) {
    cv::Mat full(r.height, r.width, CV_8UC3);
    cv::randu(full, 0, 256);
    // The same target size is used by both methods, so the columns compare like with like.
    const cv::Size to = preview_size(full.size());
    auto opencv = [&] {
      cv::Mat small;
      cv::resize(full, small, to, 0, 0, cv::INTER_AREA);
    };
    auto ours = [&] { preview_picture(full); };
    double t[4];
    // Even `i` runs on one thread, odd `i` on the saved default count; `i` 0 and 1 time
    // `cv::resize`, 2 and 3 `preview_picture`, matching the header's column order.
    for (int i = 0; i < 4; ++i) {
      cv::setNumThreads(i % 2 ? threads : 1);
      t[i] = i < 2 ? median_ms(PREVIEW_RUNS, opencv) : median_ms(PREVIEW_RUNS, ours);
    }
    cv::setNumThreads(threads);
    std::printf("%-22s %12.3f %12.3f %12.3f %12.3f\n", r.name, t[0], t[1], t[2], t[3]);
  }
}

// The camera thread's mirror per camera size: cv::flip against mirrored, on one thread.
void mirroring() {
  const int threads = cv::getNumThreads();
  // Both mirrors run on one thread, as the camera thread does.
  cv::setNumThreads(1);
  std::printf("mirror, ms per frame, median of %d\n%-22s %12s %12s\n", PREVIEW_RUNS, "", "cv::flip", "ours");
  for (const Resolution& r : RESOLUTIONS) {
    cv::Mat frame(r.height, r.width, CV_8UC3);
    cv::randu(frame, 0, 256);
    cv::Mat flipped;
    // Flip code 1 mirrors about the vertical axis, left to right.
    std::printf("%-22s %12.3f %12.3f\n", r.name, median_ms(PREVIEW_RUNS, [&] { cv::flip(frame, flipped, 1); }),
                median_ms(PREVIEW_RUNS, [&] { mirrored(frame); }));
  }
  cv::setNumThreads(threads);
}

}  // namespace

int main() {
  const fs::path tmp = fs::temp_directory_path() / "zandolo-capture-bench";
  fs::create_directories(tmp / "app");
  std::error_code ec;
  // Errors go to `ec` and are ignored, so a link left by an earlier run does not stop the bench.
  fs::create_directory_symlink(fs::path(PROGRAM_DIR) / "objects", tmp / "app" / "objects", ec);
  fs::create_directory_symlink(fs::path(PROGRAM_DIR) / "models", tmp / "app" / "models", ec);
  configure(tmp / "app", tmp / "data");
  refresh_registry();

  camera_loop(tmp);

  preview_scaling();
  mirroring();
  for (const Resolution& r : RESOLUTIONS) {
    // A float colour layer of one colour with alpha 0.5 everywhere, and no third layer.
    LayerPair layers{cv::Mat(r.height, r.width, CV_32FC3, cv::Scalar(10, 20, 30)),
                     cv::Mat(r.height, r.width, CV_32F, cv::Scalar(0.5f)), std::nullopt};
    std::vector<uchar> png;
    // PNG timing includes the BGRA conversion as well, with fewer runs because encoding is slower.
    std::printf("%-22s snapshot layers to BGRA %5.2f ms, PNG encoding %6.2f ms\n", r.name,
                median_ms(30, [&] { snapshot_bgra(layers); }),
                median_ms(10, [&] { cv::imencode(".png", snapshot_bgra(layers), png); }));
  }
  for (int side : {1400, 300}) {
    const cv::Mat pic(side, side, CV_8UC4, cv::Scalar(40, 90, 200, 255));
    std::printf("picker tile of a %d x %d picture %5.2f ms\n", side, side, median_ms(30, [&] { thumb_tile(pic); }));
  }
  fs::remove_all(tmp, ec);
}
