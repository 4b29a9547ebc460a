// A recorded camera for machines without one: real photos in webcam-sized frames written to a
// video file with cv::VideoWriter, and a capture that plays the file back through the camera
// thread's own code path, noting what the thread did at each read.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "capture/camera.h"
#include "test_support.h"

namespace zandolo::test {

// Frame size of the recording, as a webcam delivers it.
inline const cv::Size CAMERA_SIZE{1280, 720};
// Where the nose of the face sits in an unmirrored frame: left of the middle.
inline constexpr double NOSE_X = 400;

inline cv::Mat test_photo(const std::string& name) {
  cv::Mat m = cv::imread((data_dir() / name).string(), cv::IMREAD_COLOR);
  if (m.empty()) throw std::runtime_error("missing test photo " + name);
  return m;
}

// The astronaut's head three times larger in a frame, moving a little from frame to frame.
inline cv::Mat face_frame(int i) {
  static const cv::Mat astronaut = test_photo("astronaut.png");
  const double ox = NOSE_X - 3 * 225 + 390 + 3 * (i % 6), oy = 30 + 2 * (i % 4);
  const cv::Matx23d m(3, 0, ox - 390, 0, 3, oy - 60);
  cv::Mat frame;
  cv::warpAffine(astronaut, frame, m, CAMERA_SIZE, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                 cv::Scalar(200, 200, 200));
  return frame;
}

// A frame with no face in it: a coffee cup.
inline cv::Mat empty_frame() {
  cv::Mat frame;
  cv::resize(test_photo("coffee.png"), frame, CAMERA_SIZE);
  return frame;
}

// Writes runs of frames, each run with or without the face, as an MJPG video at 30 fps.
struct Run {
  bool face;
  int frames;
};
inline void write_video(const fs::path& p, const std::vector<Run>& runs) {
  cv::VideoWriter out(p.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30, CAMERA_SIZE);
  if (!out.isOpened()) throw std::runtime_error("cannot write video " + p.string());
  const cv::Mat none = empty_frame();
  int i = 0;
  for (const Run& r : runs) {
    for (int k = 0; k < r.frames; ++k, ++i) out.write(r.face ? face_frame(i) : none);
  }
}

// `name` in a temporary folder of the test program, written from `runs` at the first call.
inline fs::path recorded_video(const std::string& name, const std::vector<Run>& runs) {
  static TempDir dir;
  const fs::path p = dir.path() / name;
  if (!fs::exists(p)) write_video(p, runs);
  return p;
}

// What the camera thread did with a PlaybackCamera, shared with the test.
struct Probe {
  std::mutex m;
  std::vector<std::string> before_frame;  // the status just before frame k was read
  int frames = 0;                         // frames delivered
  int failed_reads = 0;                   // reads refused, at the end of the file included
  std::atomic<bool> released{false};
  std::atomic<int> index{-1};             // the camera index the thread asked for

  // Hooks, run on the camera thread just before frame k is read: `fail_at[k]` reads fail
  // first, then `before(k)`.
  std::map<int, int> fail_at;
  std::function<void(int)> before;
  std::chrono::milliseconds read_delay{0};  // a slow camera
  // Asked for its raw stream, the camera hands over each frame's JPEG undecoded, as a webcam
  // delivering MJPG does; in that stream the frames listed in `damaged` are not JPEG at all.
  std::atomic<bool> raw{false};
  std::set<int> damaged;

  std::vector<std::string> statuses() {
    std::lock_guard l(m);
    return before_frame;
  }
};

class PlaybackCamera : public cv::VideoCapture {
 public:
  PlaybackCamera(const fs::path& video, std::shared_ptr<Probe> probe, std::shared_ptr<Shared> shared)
      : cv::VideoCapture(video.string(), cv::CAP_ANY), probe_(std::move(probe)), shared_(std::move(shared)) {
    cv::VideoCapture::set(cv::CAP_PROP_FORMAT, -1);  // the recorded JPEGs; decoded below unless raw
  }

  bool set(int property, double value) override {
    if (property != cv::CAP_PROP_CONVERT_RGB) return cv::VideoCapture::set(property, value);
    probe_->raw.store(value == 0);
    return true;
  }

  bool read(cv::OutputArray image) override {
    std::this_thread::sleep_for(probe_->read_delay);
    std::unique_lock l(probe_->m);
    const int k = probe_->frames;
    if (probe_->fail_at[k] > 0) {
      --probe_->fail_at[k];
      ++probe_->failed_reads;
      return false;
    }
    if (probe_->before) {
      l.unlock();
      probe_->before(k);
      l.lock();
    }
    if (static_cast<int>(probe_->before_frame.size()) == k) probe_->before_frame.push_back(shared_->status());
    cv::Mat got;
    if (!cv::VideoCapture::read(got)) {
      ++probe_->failed_reads;
      return false;
    }
    // A back end that cannot hand over the recorded JPEGs (OpenCV's own AVI reader) decodes
    // them; they are encoded again for the raw stream.
    const bool jpeg = got.rows == 1 && got.type() == CV_8UC1;
    if (!probe_->raw.load()) {
      (jpeg ? cv::imdecode(got, cv::IMREAD_COLOR) : got).copyTo(image);
    } else if (probe_->damaged.contains(k)) {
      cv::Mat(1, 100, CV_8UC1, cv::Scalar(7)).copyTo(image);
    } else if (jpeg) {
      got.copyTo(image);
    } else {
      std::vector<uchar> bytes;
      cv::imencode(".jpg", got, bytes, {cv::IMWRITE_JPEG_QUALITY, 95});
      cv::Mat(bytes, true).reshape(1, 1).copyTo(image);
    }
    ++probe_->frames;
    return true;
  }

  void release() override {
    cv::VideoCapture::release();
    probe_->released.store(true);
  }

 private:
  std::shared_ptr<Probe> probe_;
  std::shared_ptr<Shared> shared_;
};

// An opener for CameraContext::open that plays `video` whatever the index.
inline OpenCapture playback(const fs::path& video, std::shared_ptr<Probe> probe, std::shared_ptr<Shared> shared) {
  return [=](int index) -> std::unique_ptr<cv::VideoCapture> {
    probe->index.store(index);
    return std::make_unique<PlaybackCamera>(video, probe, shared);
  };
}

// Camera threads kept to be joined, through CameraContext::launch, so that no thread a test
// starts runs on into the next test.
class JoinedThreads {
 public:
  LaunchThread launcher() {
    return [this](std::function<void()> body) {
      std::lock_guard l(m_);
      threads_.emplace_back(std::move(body));
    };
  }
  // Waits for every thread started so far; the caller has let them end (`running` false).
  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard l(m_);
      threads.swap(threads_);
    }
    for (std::thread& t : threads) t.join();
  }
  ~JoinedThreads() { join(); }

 private:
  std::mutex m_;
  std::vector<std::thread> threads_;
};

// Waits up to `seconds` for `done`; true when it came.
inline bool wait_for(const std::function<bool()>& done, double seconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace zandolo::test
