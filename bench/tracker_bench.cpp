// Times Tracker::detect over a sequence of frames, in tracking mode and with the face
// detector, on one thread, two threads and OpenCV's default; or prints each frame's landmarks
// as JSON lines for comparison with other trackers.
//
//   tracker_bench [--model PATH] [--interval MS] [--frames N] [--json] [IMAGE... | VIDEO]
//
// Without pictures it makes a sequence of 1280 x 720 frames with the astronaut's face moving.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "tracker/tracker.h"

using namespace zandolo;

namespace {

struct Options {
  std::string model = DEFAULT_MODEL;
  double interval_ms = 33;
  int frames = 120;
  bool json = false;
  std::vector<std::string> inputs;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
      return argv[++i];
    };
    if (a == "--model") o.model = value();
    else if (a == "--interval") o.interval_ms = std::stod(value());
    else if (a == "--frames") o.frames = std::stoi(value());
    else if (a == "--json") o.json = true;
    else if (a.rfind("--", 0) == 0) throw std::runtime_error("unknown option " + a);
    else o.inputs.push_back(a);
  }
  return o;
}

// The astronaut's head three times larger, drifting across a 1280 x 720 frame.
std::vector<cv::Mat> moving_face(int n) {
  const cv::Mat src = cv::imread(DEFAULT_PHOTO, cv::IMREAD_COLOR);
  if (src.empty()) throw std::runtime_error(std::string("cannot read ") + DEFAULT_PHOTO);
  std::vector<cv::Mat> frames;
  for (int k = 0; k < n; ++k) {
    const double x = 200 + 400 * (0.5 - 0.5 * std::cos(k * 0.1)), y = 20 * std::sin(k * 0.15);
    const cv::Matx23d m(3, 0, x - 390, 0, 3, y - 60);
    cv::Mat f;
    cv::warpAffine(src, f, m, cv::Size(1280, 720), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar(200, 200, 200));
    frames.push_back(f);
  }
  return frames;
}

std::vector<cv::Mat> load(const Options& o) {
  if (o.inputs.empty()) return moving_face(o.frames);
  std::vector<cv::Mat> frames;
  if (o.inputs.size() == 1) {
    cv::VideoCapture video(o.inputs[0]);
    cv::Mat f;
    while (video.isOpened() && static_cast<int>(frames.size()) < o.frames && video.read(f))
      frames.push_back(f.clone());
    if (frames.size() > 1) return frames;
    frames.clear();
  }
  for (const auto& p : o.inputs) {
    cv::Mat f = cv::imread(p, cv::IMREAD_COLOR);
    if (f.empty()) throw std::runtime_error("cannot read " + p);
    frames.push_back(f);
  }
  return frames;
}

// Frame k is seen at k x interval milliseconds; half a millisecond keeps truncation exact.
struct SteppedClock {
  std::chrono::steady_clock::time_point now;
  void at_frame(int k, double interval_ms) {
    const std::chrono::duration<double, std::milli> at(k * interval_ms + 0.5);
    now = std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(at));
  }
};

void print_json(const Options& o, const std::vector<cv::Mat>& frames) {
  SteppedClock clock;
  Tracker t(o.model, [&clock] { return clock.now; });
  for (int k = 0; k < static_cast<int>(frames.size()); ++k) {
    clock.at_frame(k, o.interval_ms);
    const auto lm = t.detect(frames[k]);
    nlohmann::ordered_json j;
    j["index"] = k;
    j["timestamp"] = t.last_timestamp().count();
    if (!lm) {
      j["landmarks"] = nullptr;
    } else {
      j["landmarks"] = nlohmann::ordered_json::array();
      for (int i = 0; i < lm->rows; ++i)
        j["landmarks"].push_back({lm->at<float>(i, 0), lm->at<float>(i, 1)});
    }
    std::cout << j.dump() << "\n";
  }
}

struct Figures {
  std::vector<double> tracking, detecting;
};

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

Figures measure(const Options& o, const std::vector<cv::Mat>& frames) {
  Figures f;
  SteppedClock clock;
  Tracker t(o.model, [&clock] { return clock.now; });
  int k = 0;
  // Tracking: the sequence as it comes; frames where the detector ran count there.
  for (int round = 0; round < 3; ++round)
    for (const cv::Mat& frame : frames) {
      clock.at_frame(k++, o.interval_ms);
      const long runs = t.detector_runs();
      const auto t0 = std::chrono::steady_clock::now();
      t.detect(frame);
      (t.detector_runs() == runs ? f.tracking : f.detecting).push_back(ms_since(t0));
    }
  // With the detector: a blank frame in between loses the face, so every frame detects anew.
  const cv::Mat blank(frames[0].size(), CV_8UC3, cv::Scalar::all(0));
  for (const cv::Mat& frame : frames) {
    clock.at_frame(k++, o.interval_ms);
    t.detect(blank);
    clock.at_frame(k++, o.interval_ms);
    const long runs = t.detector_runs();
    const auto t0 = std::chrono::steady_clock::now();
    t.detect(frame);
    if (t.detector_runs() != runs) f.detecting.push_back(ms_since(t0));
  }
  return f;
}

std::string stats(std::vector<double> v) {
  if (v.empty()) return "no frames";
  std::sort(v.begin(), v.end());
  const auto at = [&](double q) { return v[std::min(v.size() - 1, size_t(q * (v.size() - 1) + 0.5))]; };
  char buf[96];
  std::snprintf(buf, sizeof buf, "median %6.2f ms, p95 %6.2f ms (%zu frames)", at(0.5), at(0.95),
                v.size());
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options o = parse(argc, argv);
    const std::vector<cv::Mat> frames = load(o);
    if (frames.empty()) throw std::runtime_error("no frames");
    if (o.json) {
      print_json(o, frames);
      return 0;
    }
    std::printf("model %s, %zu frames of %d x %d\n", o.model.c_str(), frames.size(),
                frames[0].cols, frames[0].rows);
    const int default_threads = cv::getNumThreads();
    for (int threads : {1, 2, default_threads}) {
      cv::setNumThreads(threads);
      measure(o, frames);  // warm-up: first runs allocate the networks' buffers
      const Figures f = measure(o, frames);
      std::printf("%2d thread(s)  tracking:      %s\n", threads, stats(f.tracking).c_str());
      std::printf("%2d thread(s)  with detector: %s\n", threads, stats(f.detecting).c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tracker_bench: %s\n", e.what());
    return 1;
  }
}
