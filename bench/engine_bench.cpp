// Times Engine::render and Engine::finish per output size on one core: a 1280 x 720 camera
// frame with the astronaut's face at an ordinary size, the potato starter scaled to 1400
// pixels, landmarks jittering by a pixel from frame to frame as a tracker's do. Prints the
// median per frame of each call and of each stage inside them. Render composes the layers
// over the background row by row as it draws them, so that time counts in the warps; finish
// then hands out its picture, and composes only for another background.
//
// With --hash it times nothing and prints one hash of everything rendered over 40 sequences of
// frames, each with its own object, output size and settings, the face moving, turning, talking
// and at times lost: a change that is meant to leave the output alone must leave the hash alone,
// and so must ZANDOLO_PLAIN_KERNELS=1.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/engine.h"
#include "engine/stage_clock.h"
#include "kernels/kernels.h"
#include "library/registry.h"

namespace fs = std::filesystem;
using namespace zandolo;

namespace {

constexpr int WARMUP = 30, FRAMES = 300;
constexpr float SCALE = 2;  // the photo's face doubled: eyes about 85 pixels apart
const cv::Point2f SHIFT(128, -60);
constexpr int HASH_SEQUENCES = 40, HASH_FRAMES = 8;
constexpr int LOST_EVERY = 5;
constexpr float BIG_FACE = 4.5f;  // eyes about 380 pixels apart  // in the hashed sequences, every fifth frame finds no face

cv::Point2f at(float x, float y) { return cv::Point2f(x, y) * SCALE + SHIFT; }

// Landmarks laid out on the astronaut's face: outlines on ellipses around each part.
cv::Mat landmarks() {
  cv::Mat lm(478, 2, CV_32F);
  for (int i = 0; i < lm.rows; ++i) lm.at<cv::Point2f>(i) = at(224, 120);
  auto ring = [&](const auto& idx, cv::Point2f c, float w, float h) {
    for (size_t k = 0; k < idx.size(); ++k) {
      const double t = 2 * CV_PI * k / idx.size();
      lm.at<cv::Point2f>(idx[k]) = c + cv::Point2f(w / 2 * std::cos(t), h / 2 * std::sin(t)) * SCALE;
    }
  };
  ring(EYE_R, at(203.8f, 100.8f), 16, 6);
  ring(EYE_L, at(246.3f, 103.3f), 16, 6);
  ring(BROW_R, at(203, 89), 24, 4);
  ring(BROW_L, at(246.5f, 89.5f), 22, 4);
  ring(MOUTH, at(224.5f, 145.5f), 42, 14);
  lm.at<cv::Point2f>(NOSE) = at(222.5f, 126.3f);
  lm.at<cv::Point2f>(CHEEK_R) = at(182.5f, 122.5f);
  lm.at<cv::Point2f>(CHEEK_L) = at(272.5f, 122.5f);
  lm.at<cv::Point2f>(LIP_TOP) = at(224.5f, 142);
  lm.at<cv::Point2f>(LIP_BOT) = at(224.5f, 149);
  const cv::Point2f skin[] = {at(202.5f, 120), at(247.5f, 122), at(200, 113), at(250, 115), at(223, 115)};
  for (size_t k = 0; k < SKIN_PTS.size(); ++k) lm.at<cv::Point2f>(SKIN_PTS[k]) = skin[k];
  return lm;
}

cv::Mat camera_frame() {
  const cv::Mat photo = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
  cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(120, 130, 140));
  if (photo.empty()) return frame;
  cv::Mat big;
  cv::resize(photo, big, {}, SCALE, SCALE, cv::INTER_LINEAR);
  big(cv::Rect(0, 60, 1024, 720)).copyTo(frame(cv::Rect(128, 0, 1024, 720)));
  return frame;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// FNV-1a over 64-bit words, row by row, with the size first.
void hash_into(std::uint64_t& h, const cv::Mat& m) {
  auto mix = [&](std::uint64_t w) { h = (h ^ w) * 0x100000001b3ULL; };
  mix(static_cast<std::uint64_t>(m.rows) << 32 | static_cast<std::uint32_t>(m.cols));
  mix(static_cast<std::uint64_t>(m.type()));
  const size_t bytes = m.cols * m.elemSize();
  for (int y = 0; y < m.rows; ++y) {
    const uchar* p = m.ptr<uchar>(y);
    size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      mix(w);
    }
    for (; i < bytes; ++i) mix(p[i]);
  }
}

// The face turned by `angle` radians about its nose, moved by `by` and with the lips apart by
// `open` more pixels.
cv::Mat moved_face(const cv::Mat& lm, double angle, cv::Point2f by, float open) {
  cv::Mat out = lm.clone();
  const cv::Point2f c = lm.at<cv::Point2f>(NOSE);
  const float cs = static_cast<float>(std::cos(angle)), sn = static_cast<float>(std::sin(angle));
  for (int i = 0; i < out.rows; ++i) {
    const cv::Point2f d = lm.at<cv::Point2f>(i) - c;
    out.at<cv::Point2f>(i) = c + cv::Point2f(d.x * cs - d.y * sn, d.x * sn + d.y * cs) + by;
  }
  out.at<cv::Point2f>(LIP_BOT) += cv::Point2f(-sn, cs) * open;
  return out;
}

std::uint64_t hash_sequences(const cv::Mat& frame, const cv::Mat& lm) {
  const std::shared_ptr<const Registry> reg = registry();
  std::vector<std::string> objects;
  for (const auto& [name, entry] : *reg) objects.push_back(name);
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (int s = 0; s < HASH_SEQUENCES; ++s) {
    std::mt19937 rng(1000 + s);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Params p;
    p.object = objects[s % objects.size()];
    p.resolution = RESOLUTIONS[s % RESOLUTIONS.size()].name;
    p.background = BACKGROUNDS[pick(0, BACKGROUNDS.size() - 1)].name;
    p.obj_size = pick(20, 130);
    p.eye_size = pick(40, 220);
    p.mouth_size = pick(40, 220);
    p.eye_gap = pick(-60, 80);
    p.eye_y = pick(-100, 100);
    p.mouth_y = pick(-100, 100);
    p.brows = pick(0, 1);
    p.feather = pick(0, 100);
    p.tint = pick(0, 100);
    p.follow = pick(0, 100);
    p.tilt = pick(0, 150);
    p.turn = pick(0, 150);
    p.bounce = pick(0, 100);
    p.smooth = pick(0, 100);
    Engine engine;
    LayerPair shown;
    cv::Point2f where(0, 0);
    for (int i = 0; i < HASH_FRAMES; ++i) {
      where += cv::Point2f(pick(-40, 40), pick(-25, 25));
      const double angle = pick(-30, 30) * CV_PI / 180;
      std::optional<cv::Mat> face;
      if ((s + i) % LOST_EVERY != LOST_EVERY - 1) face = moved_face(lm, angle, where, static_cast<float>(pick(0, 40)));
      LayerPair pair = i % 2 ? engine.render(frame.clone(), face, p) : engine.render(frame, face, p);
      hash_into(h, Engine::finish(pair, p.background));
      hash_into(h, pair.rgb);
      hash_into(h, pair.al);
      shown = std::move(pair);
    }
  }
  return h;
}

// One row of figures: `engine` renders the face `lm` in `frame` with `p` over and over.
void time_case(const char* label, const cv::Mat& frame, const cv::Mat& lm, const Params& p) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> jitter(-1, 1);
  Engine engine;
  LayerPair shown;  // the display holds the last published pair while the next one renders
  std::vector<double> render_ms, finish_ms, total_ms, other_ms;
  std::vector<std::vector<double>> stages(STAGE_NAMES.size());
  for (int i = 0; i < WARMUP + FRAMES; ++i) {
    cv::Mat noisy = lm.clone();
    for (int k = 0; k < noisy.rows; ++k) noisy.at<cv::Point2f>(k) += cv::Point2f(jitter(rng), jitter(rng));
    cv::Mat read = frame.clone();  // each camera read gives a new frame, handed to render
    reset_stage_ms();
    const auto t0 = std::chrono::steady_clock::now();
    LayerPair pair = engine.render(std::move(read), noisy, p);
    const double r = ms_since(t0);
    const auto t1 = std::chrono::steady_clock::now();
    const cv::Mat out = Engine::finish(pair, p.background);
    const double f = ms_since(t1);
    shown = std::move(pair);
    if (i < WARMUP) continue;
    render_ms.push_back(r);
    finish_ms.push_back(f);
    total_ms.push_back(r + f);
    double staged = 0;
    for (size_t k = 0; k < stages.size(); ++k) {
      stages[k].push_back(stage_ms()[k]);
      staged += stage_ms()[k];
    }
    other_ms.push_back(r + f - staged);
  }
  std::printf("%-22s %9.2f %9.2f %9.2f", label, median(render_ms), median(finish_ms), median(total_ms));
  for (const std::vector<double>& s : stages) std::printf(" %15.3f", median(s));
  std::printf(" %9.3f\n", median(other_ms));
}

void print_header(const char* first) {
  std::printf("%-22s %9s %9s %9s", first, "render", "finish", "total");
  for (const char* name : STAGE_NAMES) std::printf(" %15s", name);
  std::printf(" %9s\n", "other");
}

void time_sizes(const cv::Mat& frame, const cv::Mat& lm) {
  print_header("output");
  for (const Resolution& res : RESOLUTIONS) {
    Params p;
    p.resolution = res.name;
    time_case(res.name, frame, lm, p);
  }
}

// The face close to the camera, filling the frame's height (eyes BIG_FACE times as far apart),
// at 1280 x 720 with a growing feather: the cut-outs then cover most of the frame.
void time_big_face(const cv::Mat& frame, const cv::Mat& lm) {
  cv::Mat big = lm.clone();
  const cv::Point2f nose = lm.at<cv::Point2f>(NOSE), centre(frame.cols / 2.f, frame.rows / 2.f);
  for (int i = 0; i < big.rows; ++i) big.at<cv::Point2f>(i) = centre + (lm.at<cv::Point2f>(i) - nose) * BIG_FACE;
  std::printf("\nface filling the frame, eyes %.0f px apart, 1280 x 720\n", Engine::pose(big).d);
  print_header("feather");
  for (int feather : {0, 35, 70, 100}) {
    Params p;
    p.feather = feather;
    time_case(std::to_string(feather).c_str(), frame, big, p);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool hash = argc > 1 && std::string(argv[1]) == "--hash";
  cv::setNumThreads(1);
  const fs::path tmp = fs::temp_directory_path() / ("zandolo-engine-bench-" + std::to_string(getpid()));
  configure(tmp / "app", tmp / "data");
  fs::create_directories(OBJ_DIR);
  const fs::path shipped = fs::path(PROGRAM_DIR) / "objects";
  cv::Mat potato = cv::imread((shipped / "Potato.png").string(), cv::IMREAD_UNCHANGED);
  if (potato.empty()) {
    std::fprintf(stderr, "no Potato.png in %s\n", shipped.c_str());
    return 1;
  }
  if (hash) {
    // Every starter as shipped.
    for (const fs::directory_entry& e : fs::directory_iterator(shipped))
      fs::copy_file(e.path(), OBJ_DIR / e.path().filename());
  } else {
    cv::resize(potato, potato, {}, 1400.0 / potato.cols, 1400.0 / potato.cols, cv::INTER_CUBIC);
    cv::imwrite((OBJ_DIR / "Potato.png").string(), potato);
    fs::copy_file(shipped / "objects.json", OBJ_DIR / "objects.json");
  }
  refresh_registry();

  const cv::Mat frame = camera_frame(), lm = landmarks();
  if (hash) {
    std::printf("%016" PRIx64 "\n", hash_sequences(frame, lm));
  } else {
    std::printf("object %d x %d, camera frame %d x %d, eyes %.0f px apart, one thread, %s kernels, median of %d frames "
                "in ms\n\n",
                potato.cols, potato.rows, frame.cols, frame.rows, Engine::pose(lm).d, kernels().name, FRAMES);
    time_sizes(frame, lm);
    time_big_face(frame, lm);
  }
  std::error_code ec;
  fs::remove_all(tmp, ec);
  return 0;
}
