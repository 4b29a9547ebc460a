// Times TfliteModel::forward for each network of a model bundle (or of .tflite files), with one
// thread and with OpenCV's default thread count (or the thread counts given), and shows where the
// time goes by layer type. Wall time is what a frame waits; process CPU time is what it costs the
// machine, threads that wait busily included: the process's CPU time over all runs, per run (a
// thread that spins on another core is only counted now and then, so not run by run). With
// --paced, runs start a camera frame apart, as in the program, so that what threads spend between
// runs (waiting busily, then going to sleep) counts too.
// Usage: tflite_bench [BUNDLE.task | NET.tflite ...] [--runs N] [--threads N]... [--paced] [--layers]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <ctime>
#include <vector>

#include "net/tflite_model.h"
#include "tracker/model_bundle.h"

namespace {

using zandolo::TfliteModel;

// A camera frame at 30 frames per second.
constexpr auto kFramePeriod = std::chrono::microseconds(33333);

struct Net {
  std::string name, bytes;
};

std::vector<Net> networks(const std::vector<std::string>& paths) {
  std::vector<Net> nets;
  for (const std::string& p : paths) {
    if (p.ends_with(".tflite")) {
      std::ifstream in(p, std::ios::binary);
      nets.push_back({p, std::string(std::istreambuf_iterator<char>(in), {})});
    } else {
      zandolo::ModelBundle b = zandolo::read_model_bundle(p);
      nets.push_back({"face_detector", b.face_detector});
      nets.push_back({"face_landmarks_detector", b.face_landmarks});
    }
  }
  return nets;
}

double cpu_ms() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
}

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))];
}

// Milliseconds per layer type, summed over the net's layers, from OpenCV's own profile.
void print_layer_types(TfliteModel& m) {
  std::map<std::string, std::pair<double, int>> by_type;
  for (const TfliteModel::LayerTime& layer : m.layer_profile()) {
    auto& e = by_type[layer.type];
    e.first += layer.ms;
    ++e.second;
  }
  for (const auto& [type, e] : by_type) std::printf("      %-12s %3d layers %7.3f ms\n", type.c_str(), e.second, e.first);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> paths;
  int runs = 300;
  bool layers = false, paced = false;
  std::vector<int> thread_counts;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--layers")) layers = true;
    else if (!std::strcmp(argv[i], "--paced")) paced = true;
    else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) thread_counts.push_back(std::max(1, std::atoi(argv[++i])));
    else paths.push_back(argv[i]);
  }
  if (thread_counts.empty()) thread_counts = {1, cv::getNumThreads()};
  if (paths.empty()) paths.push_back(std::string(PROGRAM_DIR) + "/models/face_landmarker.task");

  const int default_threads = cv::getNumThreads();
  for (const Net& net : networks(paths)) {
    TfliteModel m(net.bytes);
    const auto& s = m.input().shape;
    std::printf("%s (input %dx%dx%d, %zu layers)\n", net.name.c_str(), s[1], s[2], s[3], m.layer_profile().size());
    cv::Mat input(s[1], s[2], CV_32FC(s[3]));
    cv::randu(input.reshape(1), -1, 1);
    for (int threads : thread_counts) {
      cv::setNumThreads(threads);
      for (int i = 0; i < 10; ++i) m.forward(input);
      std::vector<double> ms;
      const double loop_cpu = cpu_ms();
      auto next = std::chrono::steady_clock::now();
      for (int i = 0; i < runs; ++i) {
        if (paced) std::this_thread::sleep_until(next += kFramePeriod);
        auto t0 = std::chrono::steady_clock::now();
        m.forward(input);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      }
      const double per_run_cpu = (cpu_ms() - loop_cpu) / runs;
      std::printf("  %d thread%s: median %.2f ms, p95 %.2f ms, fastest %.2f ms; CPU %.2f ms\n", threads,
                  threads == 1 ? " " : "s", percentile(ms, 0.5), percentile(ms, 0.95), percentile(ms, 0), per_run_cpu);
      if (layers) print_layer_types(m);
    }
    cv::setNumThreads(default_threads);
  }
}
