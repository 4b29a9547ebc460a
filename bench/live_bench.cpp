// The whole live program's cost: the control window with its output window open, the real
// camera thread fed by a recorded face video paced at 30 frames a second, the real display
// timer and Tk; for each size, the process CPU time per second of video (user + system, from
// the OS), the frames shown and the time per stage. Needs an X display (xvfb-run on Linux).
// Usage: live_bench [--seconds N] [--size 1280x720|1920x1080]...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <time.h>
#endif

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <tcl.h>

#include "gui/control_window.h"

namespace fs = std::filesystem;
using namespace zandolo;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr double CAMERA_FPS = 30;
constexpr int VIDEO_FRAMES = 90;
constexpr double WARM_UP_S = 3;
constexpr double FACE_SCALE = 2;  // of the 512-pixel photo, in a 1280-wide frame

// CPU seconds (user + system) of the whole process and of the calling thread.
struct CpuTimes {
  double process = 0, thread = 0;
};
CpuTimes cpu_now() {
#ifdef _WIN32
  const auto seconds = [](const FILETIME& k, const FILETIME& u) {
    const auto ticks = [](const FILETIME& f) { return (static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
    return static_cast<double>(ticks(k) + ticks(u)) * 1e-7;
  };
  FILETIME c, e, k, u;
  CpuTimes t;
  GetProcessTimes(GetCurrentProcess(), &c, &e, &k, &u);
  t.process = seconds(k, u);
  GetThreadTimes(GetCurrentThread(), &c, &e, &k, &u);
  t.thread = seconds(k, u);
  return t;
#else
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  const auto s = [](const timeval& v) { return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) * 1e-6; };
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return {s(r.ru_utime) + s(r.ru_stime), static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9};
#endif
}

// A recorded face video of `size`: the astronaut photo twice as large, her head about half the
// frame's height as at a desk before a webcam, moving a little.
fs::path face_video(const fs::path& dir, cv::Size size) {
  const fs::path video = dir / ("face_" + std::to_string(size.width) + ".avi");
  if (fs::exists(video)) return video;
  const cv::Mat photo = cv::imread((fs::path(TEST_DATA_DIR) / "astronaut.png").string());
  if (photo.empty()) throw std::runtime_error("no astronaut.png in " TEST_DATA_DIR);
  const double k = size.width / 1280.0, scale = FACE_SCALE * k;
  cv::VideoWriter out(video.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), CAMERA_FPS, size);
  for (int i = 0; i < VIDEO_FRAMES; ++i) {
    cv::Mat frame;
    const double x = (size.width - scale * photo.cols) / 2 + k * 3 * (i % 6);
    const double y = (size.height - scale * photo.rows) / 2 + k * 2 * (i % 4);
    const cv::Matx23d m(scale, 0, x, 0, scale, y);
    cv::warpAffine(photo, frame, m, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(200));
    out.write(frame);
  }
  return video;
}

// A camera that delivers the video's frames at CAMERA_FPS, over and over, the way a webcam
// delivers them: a read waits for the next frame's time. Asked for its raw stream, as a webcam
// delivering MJPG is, it hands over each frame's JPEG undecoded, and the camera thread times
// the decoding; otherwise only the decoding here counts as reading.
class PacedCamera : public cv::VideoCapture {
 public:
  PacedCamera(const fs::path& video, std::shared_ptr<Shared> shared)
      : cv::VideoCapture(video.string()), shared_(std::move(shared)) {}
  bool set(int property, double value) override {
    if (property != cv::CAP_PROP_CONVERT_RGB) return cv::VideoCapture::set(property, value);
    // OpenCV's own AVI reader (Windows) has no raw stream: it decodes, and that is timed here.
    raw_ = value == 0 && cv::VideoCapture::set(cv::CAP_PROP_FORMAT, -1);
    return raw_ == (value == 0);
  }
  bool read(cv::OutputArray img) override {
    const auto period = std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(1 / CAMERA_FPS));
    next_ = std::max(next_ + period, SteadyClock::now() - period);
    std::this_thread::sleep_until(next_);
    const auto next_frame = [&] {
      if (cv::VideoCapture::read(img)) return true;
      cv::VideoCapture::set(cv::CAP_PROP_POS_FRAMES, 0);
      return cv::VideoCapture::read(img);
    };
    return raw_ ? next_frame() : timed(shared_->times, LiveStage::read, next_frame);
  }

 private:
  std::shared_ptr<Shared> shared_;
  SteadyClock::time_point next_ = SteadyClock::now();
  bool raw_ = false;
};

// Tk's event loop as the program runs it; the display timer wakes it every 30 ms.
void run_events_for(double seconds) {
  const auto end = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
  while (SteadyClock::now() < end) Tcl_DoOneEvent(0);
}

struct Snapshot {
  CpuTimes cpu;
  SteadyClock::time_point wall;
  std::vector<StageTimes::Total> stages;
};
Snapshot snapshot(const Shared& s) {
  Snapshot r{cpu_now(), SteadyClock::now(), {}};
  for (std::size_t i = 0; i < LIVE_STAGE_NAMES.size(); ++i) r.stages.push_back(s.times.total(static_cast<LiveStage>(i)));
  return r;
}

void measure(const fs::path& dir, cv::Size size, double seconds) {
  const std::string resolution = std::to_string(size.width) + " x " + std::to_string(size.height);
  std::FILE* f = std::fopen(SETTINGS.string().c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write the bench's settings");
  std::fprintf(f, "{\"resolution\": \"%s\"}", resolution.c_str());
  std::fclose(f);

  const fs::path video = face_video(dir, size);
  ControlWindow w;
  w.camera->open = [&video, shared = w.shared](int) { return std::make_unique<PacedCamera>(video, shared); };
  w.open_out();
  w.toggle();
  run_events_for(WARM_UP_S);
  const Snapshot a = snapshot(*w.shared);
  run_events_for(seconds);
  const Snapshot b = snapshot(*w.shared);
  w.toggle();
  for (bool busy = true; busy; std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
    std::lock_guard lock(w.camera->turn);
    busy = w.camera->busy;
  }

  const double wall = std::chrono::duration<double>(b.wall - a.wall).count();
  const long frames = b.stages[static_cast<std::size_t>(LiveStage::finish)].count - a.stages[static_cast<std::size_t>(LiveStage::finish)].count;
  const long shown = b.stages[static_cast<std::size_t>(LiveStage::output_draw)].count -
                     a.stages[static_cast<std::size_t>(LiveStage::output_draw)].count;
  std::printf("\n%s output, %s video at %.0f fps, %.0f s\n", resolution.c_str(), resolution.c_str(), CAMERA_FPS, wall);
  std::printf("  CPU per second of video: %5.1f %% of one core (GUI thread %4.1f %%)\n",
              100 * (b.cpu.process - a.cpu.process) / wall, 100 * (b.cpu.thread - a.cpu.thread) / wall);
  std::printf("  frames processed %.1f/s, shown %.1f/s; status: %s\n", frames / wall, shown / wall,
              w.shared->status().c_str());
  std::printf("  %-18s %9s %9s %10s\n", "stage", "ms/call", "calls/s", "% of core");
  for (std::size_t i = 0; i < LIVE_STAGE_NAMES.size(); ++i) {
    const double ms = b.stages[i].ms - a.stages[i].ms;
    const long calls = b.stages[i].count - a.stages[i].count;
    std::printf("  %-18s %9.2f %9.1f %10.1f\n", LIVE_STAGE_NAMES[i], calls ? ms / calls : 0.0, calls / wall, ms / wall / 10);
  }
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  std::vector<cv::Size> sizes;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
      seconds = std::stod(argv[++i]);
    } else if (!std::strcmp(argv[i], "--size") && i + 1 < argc) {
      int wdt = 0, hgt = 0;
      if (std::sscanf(argv[++i], "%dx%d", &wdt, &hgt) != 2) return std::fprintf(stderr, "bad size %s\n", argv[i]), 2;
      sizes.emplace_back(wdt, hgt);
    } else {
      std::fprintf(stderr, "usage: live_bench [--seconds N] [--size 1280x720|1920x1080]...\n");
      return 2;
    }
  }
  if (sizes.empty()) sizes = {{1280, 720}, {1920, 1080}};
  cv::setNumThreads(OPENCV_THREADS);  // as the program's main sets it

  const fs::path dir = fs::temp_directory_path() / "zandolo-live-bench";
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir / "app");
  fs::create_directories(dir / "data");
  // Copies: Wine makes no links to folders.
  for (const char* sub : {"objects", "models"})
    fs::copy(fs::path(PROGRAM_DIR) / sub, dir / "app" / sub, fs::copy_options::recursive);
  configure(dir / "app", dir / "data");
  try {
    for (cv::Size size : sizes) measure(dir, size, seconds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "live_bench: %s\n", e.what());
    return 1;
  }
  fs::remove_all(dir, ec);
  std::fflush(nullptr);
  end_process(0);  // a camera thread may still be letting go of its video
}
