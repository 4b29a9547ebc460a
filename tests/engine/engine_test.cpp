#include "engine/engine.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/affine.h"
#include "engine/features.h"
#include "engine/landmarks.h"
#include "engine/mask_blur.h"
#include "engine/placement.h"
#include "library/registry.h"
#include "test_support.h"

// The largest single request to operator new while `watching`: every vector the engine makes
// goes through it.
namespace {
std::atomic<bool> watching{false};
std::atomic<std::size_t> largest_new{0};
}  // namespace

void* operator new(std::size_t n) {
  if (watching.load(std::memory_order_relaxed)) {
    std::size_t seen = largest_new.load();
    while (n > seen && !largest_new.compare_exchange_weak(seen, n)) {}
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace zandolo {
namespace {

using test::TempDir;

// ---- A drawn face and its landmarks ---------------------------------------------------------

// Where the parts of a face lie in a frame; the landmarks are laid out on ellipses around them.
struct FaceSpec {
  cv::Point2f eye_r{280, 200}, eye_l{360, 200};
  cv::Size2f eye{30, 12};
  cv::Point2f brow_r{280, 178}, brow_l{360, 178};
  float brow_w = 40;
  cv::Point2f mouth{320, 300};
  cv::Size2f lips{64, 24};
  float lip_gap = 8;
  cv::Point2f nose{320, 250}, cheek_r{205, 240}, cheek_l{435, 240};
  std::array<cv::Point2f, 5> skin{{{275, 245}, {365, 245}, {260, 230}, {380, 230}, {320, 225}}};

  cv::Mat landmarks() const {
    cv::Mat lm(478, 2, CV_32F);
    for (int i = 0; i < lm.rows; ++i) lm.at<cv::Point2f>(i) = (eye_r + eye_l + 2 * mouth) / 4;
    auto ring = [&](const auto& idx, cv::Point2f c, cv::Size2f s) {
      for (size_t k = 0; k < idx.size(); ++k) {
        const double t = 2 * CV_PI * k / idx.size();
        lm.at<cv::Point2f>(idx[k]) = c + cv::Point2f(s.width / 2 * std::cos(t), s.height / 2 * std::sin(t));
      }
    };
    ring(EYE_R, eye_r, eye);
    ring(EYE_L, eye_l, eye);
    ring(MOUTH, mouth, lips);
    for (size_t k = 0; k < BROW_R.size(); ++k) {
      const float u = k / 9.f - 0.5f, dy = 4 * u * u * 6;  // an arch, highest in the middle
      lm.at<cv::Point2f>(BROW_R[k]) = brow_r + cv::Point2f(u * brow_w, dy);
      lm.at<cv::Point2f>(BROW_L[k]) = brow_l + cv::Point2f(u * brow_w, dy);
    }
    lm.at<cv::Point2f>(NOSE) = nose;
    lm.at<cv::Point2f>(CHEEK_R) = cheek_r;
    lm.at<cv::Point2f>(CHEEK_L) = cheek_l;
    lm.at<cv::Point2f>(LIP_TOP) = mouth - cv::Point2f(0, lip_gap / 2);
    lm.at<cv::Point2f>(LIP_BOT) = mouth + cv::Point2f(0, lip_gap / 2);
    for (size_t k = 0; k < SKIN_PTS.size(); ++k) lm.at<cv::Point2f>(SKIN_PTS[k]) = skin[k];
    return lm;
  }

  FaceSpec moved(cv::Point2f by) const {
    FaceSpec f = *this;
    for (cv::Point2f* p : {&f.eye_r, &f.eye_l, &f.brow_r, &f.brow_l, &f.mouth, &f.nose, &f.cheek_r, &f.cheek_l})
      *p += by;
    for (cv::Point2f& p : f.skin) p += by;
    return f;
  }

  cv::Mat frame(cv::Size size = {640, 480}) const {
    cv::Mat f(size, CV_8UC3, cv::Scalar(90, 90, 90));
    cv::ellipse(f, (eye_r + eye_l) / 2 + cv::Point2f(0, 50), cv::Size(120, 150), 0, 0, 360,
                cv::Scalar(120, 160, 210), cv::FILLED);
    for (cv::Point2f e : {eye_r, eye_l}) {
      cv::ellipse(f, e, cv::Size(eye.width / 2, eye.height / 2), 0, 0, 360, cv::Scalar(245, 245, 245), cv::FILLED);
      cv::circle(f, e, 5, cv::Scalar(60, 40, 20), cv::FILLED);
    }
    for (cv::Point2f b : {brow_r, brow_l})
      cv::line(f, b - cv::Point2f(brow_w / 2, -3), b + cv::Point2f(brow_w / 2, 3), cv::Scalar(30, 40, 50), 4);
    cv::ellipse(f, mouth, cv::Size(lips.width / 2, lips.height / 2), 0, 0, 360, cv::Scalar(60, 50, 170), cv::FILLED);
    cv::line(f, mouth - cv::Point2f(lips.width / 2 - 4, 0), mouth + cv::Point2f(lips.width / 2 - 4, 0),
             cv::Scalar(20, 10, 40), 3);
    return f;
  }
};

cv::Mat solid(cv::Size size, cv::Scalar bgra) { return cv::Mat(size, CV_8UC4, bgra); }

bool same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Opaque pixels of the layers whose colour is not the object's own.
int foreign_pixels(const LayerPair& l, cv::Vec3f object) {
  int n = 0;
  for (int y = 0; y < l.al.rows; ++y)
    for (int x = 0; x < l.al.cols; ++x)
      n += l.al.at<float>(y, x) == 1 && cv::norm(l.rgb.at<cv::Vec3f>(y, x) - object) > 1;
  return n;
}

// ---- Composing over the background --------------------------------------------------------

struct FinishCase {
  const char* what;
  cv::Vec3f rgb;
  float al;
  const char* bg;
  cv::Vec3b want;
};

TEST(Finish, ComposesClipsAndTruncates) {
  const FinishCase cases[] = {
      {"opaque keeps its colour", {10, 20, 30}, 1, "Magenta", {10, 20, 30}},
      {"fractions dropped", {254.9f, 0.99f, 100.5f}, 1, "Black", {254, 0, 100}},
      {"clipped", {300, -5, 255}, 1, "Black", {255, 0, 255}},
      {"transparent shows the background", {77, 88, 99}, 0, "Dark gray", {40, 40, 40}},
      {"unknown background is green", {0, 0, 0}, 0, "Chartreuse", {0, 255, 0}},
      // A half-transparent edge drawn onto empty layers holds 0.5·C: 0.25·C + 0.5·B.
      {"half edge", {100, 50, 200}, 0.5f, "White", {177, 152, 227}},
      {"blue screen", {0, 0, 0}, 0.25f, "Blue screen", {191, 0, 0}},
  };
  for (const auto& c : cases) {
    // Wide enough for the sixteen-pixel steps and the pixels after them.
    const cv::Mat rgb(3, 37, CV_32FC3, cv::Scalar(c.rgb[0], c.rgb[1], c.rgb[2]));
    const cv::Mat al(3, 37, CV_32F, cv::Scalar(c.al));
    const cv::Mat out = Engine::finish(rgb, al, c.bg);
    ASSERT_EQ(out.type(), CV_8UC3);
    EXPECT_EQ(out.at<cv::Vec3b>(1, 3), c.want) << c.what;
    EXPECT_EQ(out.at<cv::Vec3b>(2, 36), c.want) << c.what;
  }
}

TEST(Finish, EveryPixelFollowsTheFormula) {
  cv::Mat rgb(9, 50, CV_32FC3), al(9, 50, CV_32F);
  cv::RNG rng(7);
  rng.fill(rgb, cv::RNG::UNIFORM, -20, 280);
  rng.fill(al, cv::RNG::UNIFORM, 0, 1);
  al(cv::Rect(0, 0, 50, 3)).setTo(0);   // rows that take the all-background shortcut
  al.at<float>(1, 20) = 0.3f;          // ... and one pixel that breaks it
  const cv::Mat before = rgb.clone();
  const std::pair<const char*, cv::Vec3f> backgrounds[] = {
      {"Dark gray", {40, 40, 40}}, {"Blue screen", {255, 0, 0}}, {"Green screen", {0, 255, 0}}};
  for (const auto& [name, bg] : backgrounds) {
    const cv::Mat out = Engine::finish(rgb, al, name);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 50; ++x)
        for (int k = 0; k < 3; ++k) {
          const float a = al.at<float>(y, x);
          const float v = rgb.at<cv::Vec3f>(y, x)[k] * a + bg[k] * (1 - a);
          ASSERT_EQ(out.at<cv::Vec3b>(y, x)[k], static_cast<int>(std::clamp(v, 0.f, 255.f)))
              << name << " " << y << "," << x;
        }
  }
  EXPECT_TRUE(same(rgb, before));
}

// ---- The pieces of the feature transplant ---------------------------------------------------

TEST(Features, EyeFurtherLeftInTheFrameGoesLeft) {
  const std::vector<int> r(EYE_R.begin(), EYE_R.end()), l(EYE_L.begin(), EYE_L.end());
  struct Case { const char* what; float r_x, l_x; bool r_first; };
  const Case cases[] = {
      {"EYE_R on the left", 280, 360, true},
      {"EYE_L on the left (mirrored)", 360, 280, false},
      {"same x", 300, 300, true},
  };
  for (const auto& c : cases) {
    FaceSpec f;
    f.eye_r.x = c.r_x;
    f.eye_l.x = c.l_x;
    const auto eyes = eyes_left_to_right(f.landmarks(), false);
    EXPECT_EQ(eyes[0], c.r_first ? r : l) << c.what;
    EXPECT_EQ(eyes[1], c.r_first ? l : r) << c.what;
  }
  const auto with_brows = eyes_left_to_right(FaceSpec{}.landmarks(), true);
  ASSERT_EQ(with_brows[0].size(), 26u);
  EXPECT_EQ(with_brows[0][16], BROW_R[0]);
}

TEST(Features, BoxKeepsAMarginAndClipsToTheFrame) {
  const std::vector<cv::Point2f> hull{{10.5f, 20}, {30, 20.2f}, {20, 35.9f}};
  // Eye distance 60 at feather 0: fea 3, a 6 pixel margin.
  EXPECT_EQ(feature_box(hull, 3, {640, 480}), cv::Rect(4, 14, 32, 28));
  EXPECT_EQ(feature_box(hull, 3, {33, 40}), cv::Rect(4, 14, 29, 26));
  // Mostly off the right edge: 3 pixels left, which the transplant skips.
  const std::vector<cv::Point2f> edge{{639, 100}, {660, 100}, {650, 120}};
  EXPECT_EQ(feature_box(edge, 1, {640, 480}).width, 3);
}

TEST(Features, SkinSampleSkipsWindowsAcrossTheEdge) {
  FaceSpec f;
  const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(10, 20, 30));
  frame(cv::Rect(0, 0, 100, 480)).setTo(cv::Scalar(110, 120, 130));
  auto skin = skin_sample(frame, f.landmarks(), 60);
  ASSERT_TRUE(skin);
  EXPECT_EQ(*skin, cv::Vec3f(10, 20, 30));
  // Two windows on the left part, the rest cut off by the frame's edge: r = trunc(100 · 0.06) = 6.
  for (auto& p : f.skin) p = {-50, 10};
  f.skin[0] = {50, 50};
  f.skin[1] = {6, 6};
  f.skin[2] = {5, 6};     // one pixel too close
  f.skin[3] = {634, 6};   // needs x < 640 - 6
  skin = skin_sample(frame, f.landmarks(), 100);
  ASSERT_TRUE(skin);
  EXPECT_EQ(*skin, cv::Vec3f(110, 120, 130));
  for (auto& p : f.skin) p = {2, 2};
  EXPECT_FALSE(skin_sample(frame, f.landmarks(), 60));
}

TEST(Features, TintMovesSkinAllTheWayAndTheRestFifteenPercent) {
  const cv::Vec3f skin(100, 120, 150), ocol(40, 90, 200);
  cv::Mat patch(1, 3, CV_32FC3);
  patch.at<cv::Vec3f>(0) = skin;
  patch.at<cv::Vec3f>(1) = cv::Vec3f(255, 255, 0);        // far from skin
  patch.at<cv::Vec3f>(2) = skin + cv::Vec3f(0, 0, 53.74f); // at the width of the weight
  cv::Mat tinted = patch.clone();
  tint_patch(tinted, skin, ocol, 1.0);
  EXPECT_EQ(tinted.at<cv::Vec3f>(0), ocol);
  const cv::Vec3f far = tinted.at<cv::Vec3f>(1) - patch.at<cv::Vec3f>(1);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(far[k], 0.15 * (ocol[k] - skin[k]), 1e-3);
  const double near = std::exp(-1.0), mid = near + (1 - near) * 0.15;
  const cv::Vec3f m = tinted.at<cv::Vec3f>(2) - patch.at<cv::Vec3f>(2);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(m[k], mid * (ocol[k] - skin[k]), 1e-3);
  cv::Mat half = patch.clone();
  tint_patch(half, skin, ocol, 0.75);
  EXPECT_NEAR(half.at<cv::Vec3f>(0)[0], 100 - 0.75 * 60, 1e-4);
}

TEST(Features, ObjectColourAroundTheTarget) {
  cv::Mat obj = solid({200, 100}, cv::Scalar(0, 0, 0, 0));
  obj(cv::Rect(0, 0, 100, 100)).setTo(cv::Scalar(10, 20, 30, 255));
  obj(cv::Rect(100, 0, 100, 50)).setTo(cv::Scalar(200, 100, 50, 128));
  const cv::Vec3f mean(1, 2, 3);
  EXPECT_EQ(object_colour(obj, mean, 50, 50), cv::Vec3f(10, 20, 30));
  EXPECT_EQ(object_colour(obj, mean, -300, 40), cv::Vec3f(10, 20, 30));  // taken at the nearest edge
  EXPECT_EQ(object_colour(obj, mean, 150, 90), mean);                     // transparent there
  EXPECT_EQ(object_colour(obj, mean, 1e6, 20), cv::Vec3f(200, 100, 50));
}

TEST(Features, MaskPullIn) {
  const std::pair<float, float> cases[] = {{0, 0}, {0.1f, 0}, {0.15f, 0}, {0.575f, 0.5f}, {1, 1}};
  for (auto [in, want] : cases) EXPECT_NEAR(pull_in(in), want, 1e-6) << in;
}

TEST(Features, MaskIsFilledInsideAndSoftAtTheEdge) {
  const std::vector<cv::Point2f> hull{{10, 10}, {40, 10}, {40, 30}, {10, 30}};
  const cv::Rect box(4, 4, 43, 33);  // fea 3: a 7 x 7 blur
  const cv::Mat m = feature_mask(hull, box, 3);
  ASSERT_EQ(m.size(), box.size());
  ASSERT_EQ(m.type(), CV_32F);
  EXPECT_EQ(m.at<float>(16, 21), 1.f);
  EXPECT_EQ(m.at<float>(0, 0), 0.f);
  const float edge = m.at<float>(16, 6);  // on the filled edge: about half before the pull-in
  EXPECT_GT(edge, 0.2f);
  EXPECT_LT(edge, 0.8f);
}

// The mask blur must give OpenCV's 8-bit GaussianBlur exactly, on filled polygons as on
// noise, for kernels wider than the picture and for every size of kernel the feather gives,
// and for kernels so wide that most of their weights are 0.
TEST(Features, MaskBlurEqualsOpenCV) {
  cv::RNG rng(7);
  const cv::Size sizes[] = {{1, 1}, {3, 2}, {7, 31}, {16, 9}, {57, 40}, {130, 97}};
  std::vector<int> ksizes;
  for (int ksize = 1; ksize <= 61; ksize += 2) ksizes.push_back(ksize);
  ksizes.insert(ksizes.end(), {301, 1001, 2001});
  for (const cv::Size size : sizes)
    for (int ksize : ksizes) {
      if (ksize > 61 && size.area() > 1000) continue;  // OpenCV's own blur takes long there
      cv::Mat noise(size, CV_8U), poly = cv::Mat::zeros(size, CV_8U);
      rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
      const std::vector<cv::Point> pts{{size.width / 5, 0}, {size.width - 1, size.height / 3},
                                       {size.width / 2, size.height - 1}, {0, size.height / 2}};
      cv::fillPoly(poly, std::vector<std::vector<cv::Point>>{pts}, cv::Scalar(255));
      for (const cv::Mat& m : {noise, poly}) {
        cv::Mat want;
        cv::GaussianBlur(m, want, cv::Size(ksize, ksize), 0);
        const cv::Mat got = gaussian_blur_8u(m, ksize);
        ASSERT_EQ(cv::norm(got, want, cv::NORM_INF), 0) << size << " kernel " << ksize;
      }
    }
}

TEST(Features, FeatherKernelGrowsWithTheRadiusUpToFlat) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double fea;
    cv::Size patch;
    int want;
  };
  const Case cases[] = {
      {0, {60, 40}, 1},      {0.99, {60, 40}, 1}, {-5, {60, 40}, 1},  {-inf, {60, 40}, 1},
      {std::nan(""), {60, 40}, 1}, {1, {60, 40}, 3}, {7.3, {60, 40}, 15}, {239.9, {60, 40}, 479},
      {240, {60, 40}, 481},  {2e9, {60, 40}, 481}, {inf, {60, 40}, 481}, {1e300, {1920, 1080}, 15361},
  };
  for (const Case& c : cases) EXPECT_EQ(feather_kernel(c.fea, c.patch), c.want) << c.fea << " " << c.patch;
}

// A kernel at the feather's bound blurs a patch flat: any wider one gives the same mask, up
// to a few levels (out of 255), as OpenCV's own results for two neighbouring wide kernels
// differ by two or three.
TEST(Features, WiderThanTheFeatherBoundBlursTheSame) {
  for (const cv::Size size : {cv::Size(23, 17), cv::Size(40, 9), cv::Size(31, 31)}) {
    cv::Mat m = cv::Mat::zeros(size, CV_8U);
    cv::ellipse(m, {size.width / 3, size.height / 2}, {size.width / 4, size.height / 3}, 20, 0, 360,
                cv::Scalar(255), cv::FILLED);
    const int bound = feather_kernel(1e9, size);
    const cv::Mat got = gaussian_blur_8u(m, bound);
    for (int ksize : {bound + 2, bound + 40, 2 * bound + 1, 3 * bound, 5 * bound}) {
      cv::Mat want;
      cv::GaussianBlur(m, want, cv::Size(ksize, ksize), 0);
      EXPECT_LE(cv::norm(got, want, cv::NORM_INF), 6) << size << " kernel " << ksize;
    }
  }
}

// The peak bound never falls below the blur's own peak, and a hull spread thin by a wide
// feather gives no mask at all, as blurring it would have given none.
TEST(Features, WideFeatherOnASmallHullLeavesNoMask) {
  cv::RNG rng(11);
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(9, 4), cv::Size(40, 23), cv::Size(97, 61)})
    for (int ksize : {1, 3, 15, 61, 301, 2001}) {
      cv::Mat m = cv::Mat::zeros(size, CV_8U);
      const cv::Point c(rng.uniform(0, size.width), rng.uniform(0, size.height));
      cv::ellipse(m, c, {rng.uniform(0, size.width), rng.uniform(0, size.height)}, 30, 0, 360, cv::Scalar(255),
                  cv::FILLED);
      double lo, hi;
      cv::minMaxLoc(gaussian_blur_8u(m, ksize), &lo, &hi);
      EXPECT_GE(gaussian_blur_8u_peak(m, ksize), hi) << size << " kernel " << ksize;
    }
  EXPECT_EQ(gaussian_blur_8u_peak(cv::Mat(20, 30, CV_8U, cv::Scalar(255)), 41), 255);
  EXPECT_EQ(gaussian_blur_8u_peak(cv::Mat::zeros(20, 30, CV_8U), 41), 0);

  const std::vector<cv::Point2f> eye{{300, 200}, {320, 196}, {340, 200}, {320, 204}};
  const cv::Size frame(640, 480);
  EXPECT_FALSE(feature_mask(eye, feature_box(eye, 3, frame), 3).empty());
  cv::Mat fill = cv::Mat::zeros(frame, CV_8U);
  cv::fillPoly(fill, std::vector<std::vector<cv::Point>>{{{300, 200}, {320, 196}, {340, 200}, {320, 204}}},
               cv::Scalar(255));
  for (double fea : {400.0, 5e4, 1e12}) {
    const cv::Rect box = feature_box(eye, fea, frame);
    ASSERT_EQ(box, cv::Rect({}, frame)) << fea;
    EXPECT_TRUE(feature_mask(eye, box, fea).empty()) << fea;
    double lo, hi;
    cv::minMaxLoc(gaussian_blur_8u(fill, feather_kernel(fea, frame)), &lo, &hi);
    EXPECT_EQ(pull_in(static_cast<float>(hi / 255)), 0) << fea;
  }
}

TEST(Features, MaskBlurKernelSumsToOne) {
  for (int n = 1; n <= 99; n += 2) {
    const std::vector<int> k = gaussian_kernel_8u(n);
    EXPECT_EQ(std::accumulate(k.begin(), k.end(), 0), 256) << n;
  }
  EXPECT_EQ(gaussian_kernel_8u(5), (std::vector<int>{16, 64, 96, 64, 16}));
}

TEST(Features, MetadataMustBeNumbers) {
  const json meta = {{"eye_y", 0.4}, {"center_x", "middle"}, {"flag", true}};
  EXPECT_EQ(meta_number(meta, "eye_y"), 0.4);
  EXPECT_EQ(meta_number(meta, "feature_scale", 1.0), 1.0);
  for (const char* key : {"center_x", "flag", "mouth_y"}) {
    try {
      meta_number(meta, key);
      ADD_FAILURE() << key;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(key), std::string::npos);
    }
  }
}

// ---- The engine with a real registry --------------------------------------------------------

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    configure(tmp.path() / "app", tmp.path() / "data");
    fs::create_directories(OBJ_DIR);
    // 200 x 100, opaque: drawn alone at 1280 x 720 it covers x 136..1144, y 108..612.
    put("Can", solid({200, 100}, cv::Scalar(40, 80, 120, 255)));
    put("Egg", solid({100, 150}, cv::Scalar(200, 210, 220, 255)));
    refresh_registry();
  }
  void put(const std::string& name, const cv::Mat& bgra) {
    ASSERT_TRUE(cv::imwrite((OBJ_DIR / (name + ".png")).string(), bgra));
  }
  static Params params(const std::string& object = "Can") {
    Params p;
    p.object = object;
    return p;
  }
  TempDir tmp;
  FaceSpec face;
};

TEST_F(EngineTest, ObjectAloneBeforeTheFirstFace) {
  Engine e;
  e.recenter();
  const LayerPair l = e.render(face.frame(), std::nullopt, params());
  ASSERT_EQ(l.al.size(), cv::Size(1280, 720));
  ASSERT_EQ(l.rgb.type(), CV_32FC3);
  EXPECT_EQ(l.al.at<float>(360, 640), 1.f);
  EXPECT_EQ(l.rgb.at<cv::Vec3f>(360, 640), cv::Vec3f(40, 80, 120));
  EXPECT_EQ(l.al.at<float>(110, 140), 1.f);
  EXPECT_EQ(l.al.at<float>(600, 1130), 1.f);
  cv::Mat covered;
  cv::findNonZero(l.al > 0, covered);
  const cv::Rect r = cv::boundingRect(covered);
  EXPECT_LE(std::abs(r.x - 136), 1);
  EXPECT_LE(std::abs(r.br().x - 1144), 1);
  EXPECT_LE(std::abs(r.y - 108), 1);
  EXPECT_LE(std::abs(r.br().y - 612), 1);
  EXPECT_FALSE(e.state());
  EXPECT_EQ(e.neutral()->yaw, 0);
  EXPECT_EQ(e.neutral()->pitch, 0);
  EXPECT_EQ(e.obj_name(), "Can");
}

TEST_F(EngineTest, UnknownNameFallsBackToTheFirstAndLoadsOnce) {
  Engine e;
  e.set_object("Potato");
  EXPECT_EQ(e.obj_name(), "Can");
  fs::remove(OBJ_DIR / "Can.png");
  EXPECT_NO_THROW(e.set_object("Potato"));  // nothing read: the file is gone
  EXPECT_NO_THROW(e.set_object("Can"));
  e.set_object("Egg");
  EXPECT_EQ(e.obj_name(), "Egg");
  EXPECT_THROW(e.set_object("Can"), std::runtime_error);  // no cache: read from disk again
  EXPECT_EQ(e.obj_name(), "Egg");
}

TEST_F(EngineTest, FailedLoadKeepsTheEarlierObject) {
  test::write_file(OBJ_DIR / "Bad.png", "not a picture");
  refresh_registry();
  Engine e;
  const LayerPair before = e.render(face.frame(), std::nullopt, params("Can"));
  const cv::Mat kept = before.rgb.clone();
  try {
    e.render(face.frame(), std::nullopt, params("Bad"));
    ADD_FAILURE();
  } catch (const std::runtime_error& err) {
    EXPECT_EQ(std::string(err.what()), "Can't open object Bad");
  }
  EXPECT_EQ(e.obj_name(), "Can");
  EXPECT_TRUE(same(e.render(face.frame(), std::nullopt, params("Can")).rgb, kept));
}

TEST_F(EngineTest, EmptyRegistryHasNoObjects) {
  configure(tmp.path() / "empty", tmp.path() / "data2");
  refresh_registry();
  Engine e;
  try {
    e.set_object("Can");
    ADD_FAILURE();
  } catch (const std::runtime_error& err) {
    EXPECT_EQ(std::string(err.what()), "No objects available.");
  }
  EXPECT_FALSE(e.obj_name());
}

TEST_F(EngineTest, MetadataThatIsNoNumberFailsTheFrame) {
  test::write_file(OBJ_DIR / "objects.json", R"({"Can": {"center_x": "middle"}})");
  refresh_registry();
  Engine e;
  EXPECT_THROW(e.render(face.frame(), std::nullopt, params()), std::runtime_error);
}

TEST_F(EngineTest, FirstFaceTakesTheRawPoseThenSmooths) {
  Engine e;
  const Params p = params();  // smooth 55: each frame moves 49.4 % of the way
  const cv::Mat lm1 = face.landmarks();
  e.render(face.frame(), lm1, p);
  const Pose raw1 = Engine::pose(lm1);
  ASSERT_TRUE(e.state());
  EXPECT_EQ(e.state()->cx, raw1.cx);
  EXPECT_EQ(e.state()->d, raw1.d);
  EXPECT_EQ(e.state()->roll, raw1.roll);
  const FaceSpec f2 = face.moved({40, -10});
  e.render(f2.frame(), f2.landmarks(), p);
  const Pose raw2 = Engine::pose(f2.landmarks());
  EXPECT_NEAR(e.state()->cx, raw1.cx + (raw2.cx - raw1.cx) * 0.494, 1e-3);
  EXPECT_NEAR(e.state()->cy, raw1.cy + (raw2.cy - raw1.cy) * 0.494, 1e-3);
  e.recenter();
  EXPECT_EQ(e.neutral()->yaw, e.state()->yaw);
  EXPECT_EQ(e.neutral()->pitch, e.state()->pitch);
}

// The smoothed pose and the placement are kept in double: frame after frame they agree with a
// plain double-precision computation from the raw poses far beyond single precision.
TEST_F(EngineTest, PlacementMatchesAnIndependentDoubleComputation) {
  Engine e;
  Params p = params();  // smooth 55
  p.follow = 80;
  p.tilt = 120;
  p.turn = 90;
  p.bounce = 70;
  const double k = 1 - 0.55 * 0.92;
  const double W = 1280, H = 720, ow = 200, oh = 100, fw = 640, fh = 480;  // the Can, 640 x 480 frames
  auto values = [](const Pose& q) {
    return std::array<double, 7>{q.roll, q.yaw, q.pitch, q.cx, q.cy, q.d, q.mouth};
  };
  auto near = [](double got, double want) {
    return std::abs(got - want) <= 1e-12 * std::max(1.0, std::abs(want));
  };
  std::optional<std::array<double, 7>> st;
  Neutral neutral;
  const cv::Point2f moves[] = {{0, 0}, {37.3f, -11.9f}, {-52.6f, 23.1f}, {14.2f, 40.7f}, {3.3f, -7.7f}};
  for (int i = 0; i < 5; ++i) {
    FaceSpec f = face.moved(moves[i]);
    f.eye_l.y += 3.1f * i;  // rolls,
    f.lip_gap += 4.3f * i;  // talks
    f.nose.x += 2.7f * i;   // and turns
    const cv::Mat lm = f.landmarks();
    e.render(f.frame(), lm, p);
    const std::array<double, 7> raw = values(Engine::pose(lm));
    if (!st) st = raw;
    for (int j = 0; j < 7; ++j) (*st)[j] += (raw[j] - (*st)[j]) * k;
    if (i == 2) {
      e.recenter();
      neutral = {(*st)[1], (*st)[2]};
    }
    const auto [roll, yaw, pitch, cx, cy, d, mouth] = *st;
    const std::array<double, 7> got = values(*e.state());
    for (int j = 0; j < 7; ++j) EXPECT_PRED2(near, got[j], (*st)[j]) << "frame " << i << " value " << j;

    const double base = H * p.obj_size / 100 / oh;
    const double sy = 1 + p.bounce / 100.0 * std::min(std::max(0.0, mouth - 0.05), 0.6) * 0.35;
    const double sx = (1 - std::abs(yaw - neutral.yaw) * 0.12 * p.turn / 100) / std::sqrt(sy);
    const double ang = roll * p.tilt / 100;
    const double tx = W / 2 + (cx / fw - 0.5) * W * 0.7 * p.follow / 100;
    const double ty = H / 2 + (cy / fh - 0.5) * H * 0.6 * p.follow / 100;
    const Placement pl = place_object(*e.state(), *e.neutral(), {1280, 720}, {200, 100}, {640, 480}, 0.5, p);
    for (auto [what, got, want] : {std::tuple{"base", pl.base, base}, {"sy", pl.sy, sy}, {"sx", pl.sx, sx},
                                   {"ang", pl.ang, ang}, {"tx", pl.tx, tx}, {"ty", pl.ty, ty},
                                   {"pitch", pl.pitch, pitch - neutral.pitch}})
      EXPECT_PRED2(near, got, want) << what << " frame " << i;

    // The matrix handed to the warp stays 2 x 3 single precision.
    ASSERT_EQ(pl.Mo.type(), CV_32F);
    ASSERT_EQ(pl.Mo.size(), cv::Size(3, 2));
    const double a = std::cos(ang) * base * sx, b = -std::sin(ang) * base * sy;
    const double c = std::sin(ang) * base * sx, dd = std::cos(ang) * base * sy;
    const double ocx = 0.5 * ow, ocy = oh / 2;
    const double want_M[6] = {a, b, tx - a * ocx - b * ocy, c, dd, ty - c * ocx - dd * ocy};
    for (int j = 0; j < 6; ++j)
      EXPECT_FLOAT_EQ(pl.Mo.at<float>(j / 3, j % 3), static_cast<float>(want_M[j])) << j;
  }
}

TEST_F(EngineTest, LostFaceReusesTheLastFaceAndItsFrame) {
  Engine e;
  Params p = params();
  p.smooth = 0;
  cv::Mat frame = face.frame();
  const LayerPair seen = e.render(frame, face.landmarks(), p);
  const cv::Mat seen_rgb = seen.rgb.clone(), seen_al = seen.al.clone();
  // Eyes and mouth are on the object: opaque pixels of other colours than the object's.
  EXPECT_GT(foreign_pixels(seen, {40, 80, 120}), 500);
  frame.setTo(0);  // the capture reuses its buffer
  const LayerPair lost = e.render(frame, std::nullopt, p);
  EXPECT_TRUE(same(lost.rgb, seen_rgb));
  EXPECT_TRUE(same(lost.al, seen_al));
  EXPECT_TRUE(same(seen.rgb, seen_rgb));  // the earlier pair is still as it was returned
}

// A handed-over frame is kept without a copy only when no other cv::Mat shares its pixels;
// either way a later write through any other handle leaves the kept face alone.
TEST_F(EngineTest, HandedOverFrameIsKeptOnlyWhenNobodyElseSharesIt) {
  Params p = params();
  p.smooth = 0;
  Engine by_copy;
  by_copy.render(face.frame(), face.landmarks(), p);
  const LayerPair want = by_copy.render(cv::Mat(), std::nullopt, p);

  Engine sole;
  sole.render(face.frame(), face.landmarks(), p);
  const LayerPair got = sole.render(cv::Mat(face.frame().size(), CV_8UC3, cv::Scalar(0, 0, 255)), std::nullopt, p);
  EXPECT_TRUE(same(got.rgb, want.rgb));

  Engine shared_frame;
  cv::Mat mine = face.frame(), theirs = mine;
  shared_frame.render(std::move(mine), face.landmarks(), p);
  theirs.setTo(0);
  const LayerPair lost = shared_frame.render(theirs, std::nullopt, p);
  EXPECT_TRUE(same(lost.rgb, want.rgb));
  EXPECT_TRUE(same(lost.al, want.al));
}

TEST_F(EngineTest, NewSizeNextFrameAndNothingLeftOverFromEarlierFrames) {
  Engine e;
  Params p = params();
  p.smooth = 0;
  p.follow = 100;
  p.obj_size = 150;  // wider than the output
  const LayerPair held = e.render(face.frame(), face.landmarks(), p);
  const cv::Mat held_rgb = held.rgb.clone();
  for (int i = 0; i < 3; ++i) e.render(face.frame(), face.moved({-150.f + 100 * i, 30}).landmarks(), p);
  p.resolution = "1920 x 1080";
  EXPECT_EQ(e.render(face.frame(), face.landmarks(), p).al.size(), cv::Size(1920, 1080));
  p.resolution = "720 x 1280 (vertical)";
  EXPECT_EQ(e.render(face.frame(), face.landmarks(), p).rgb.size(), cv::Size(720, 1280));
  p.resolution = "800 x 600";  // unknown: 1280 x 720
  p.obj_size = 30;
  const FaceSpec last = face.moved({60, 20});
  const LayerPair got = e.render(last.frame(), last.landmarks(), p);
  ASSERT_EQ(got.al.size(), cv::Size(1280, 720));
  Engine fresh;
  const LayerPair want = fresh.render(last.frame(), last.landmarks(), p);
  EXPECT_TRUE(same(got.rgb, want.rgb));
  EXPECT_TRUE(same(got.al, want.al));
  EXPECT_TRUE(same(held.rgb, held_rgb));
}

// Recycled layers and their composed picture are cleared only where earlier frames drew; an
// object with clear corners that moves, turns and shrinks, over a background that changes, must
// still leave nothing behind. A picture someone holds is never drawn over.
TEST_F(EngineTest, RecycledLayersEqualFreshOnesForAnObjectWithClearCorners) {
  cv::Mat disc = solid({160, 120}, cv::Scalar(0, 0, 0, 0));
  cv::ellipse(disc, {80, 60}, {78, 58}, 0, 0, 360, cv::Scalar(30, 160, 90, 255), cv::FILLED);
  put("Disc", disc);
  refresh_registry();
  Engine e;
  Params p = params("Disc");
  p.smooth = 0;
  p.follow = 100;
  const std::pair<cv::Point2f, int> moves[] = {{{0, 0}, 70}, {{-90, 25}, 90}, {{-60, 30}, 40},
                                               {{120, -40}, 70}, {{125, -38}, 20}, {{0, 0}, 60}};
  const char* backgrounds[] = {"Green screen", "Green screen", "Magenta", "Magenta", "Magenta", "Unknown"};
  int turn = 0;
  cv::Mat held, held_copy;
  for (const auto& [shift, size] : moves) {
    FaceSpec f = face.moved(shift);
    f.eye_l.y += 12 * turn;  // a tilted head turns the object
    p.obj_size = size;
    p.background = backgrounds[turn++];
    const LayerPair got = e.render(f.frame(), f.landmarks(), p);
    const LayerPair want = Engine().render(f.frame(), f.landmarks(), p);
    EXPECT_TRUE(same(got.rgb, want.rgb)) << shift;
    EXPECT_TRUE(same(got.al, want.al)) << shift;
    const cv::Mat picture = Engine::finish(got, p.background);
    EXPECT_TRUE(same(picture, Engine::finish(got.rgb, got.al, p.background))) << shift;
    EXPECT_TRUE(same(Engine::finish(got, "Blue screen"), Engine::finish(got.rgb, got.al, "Blue screen"))) << shift;
    if (turn == 3) {
      held = picture;
      held_copy = picture.clone();
    }
  }
  EXPECT_TRUE(same(held, held_copy));
}

TEST_F(EngineTest, PairKnowsWhereItWasDrawn) {
  Engine e;
  Params p = params();
  p.background = "Magenta";
  for (const FaceSpec& f : {face, face.moved({-200, 40}), face.moved({150, -60})}) {
    const LayerPair l = e.render(f.frame(), f.landmarks(), p);
    ASSERT_TRUE(l.drawn);
    cv::Mat covered;
    cv::findNonZero(l.al != 0, covered);
    const cv::Rect r = cv::boundingRect(covered);
    EXPECT_EQ(r & *l.drawn, r);
    EXPECT_TRUE(same(Engine::finish(l, p.background), Engine::finish(l.rgb, l.al, p.background)));
  }
}

// ---- A real photo on a shipped object ---------------------------------------------------------

// The astronaut photo with landmarks placed by hand on her face: each eye ring round her iris,
// the lip ring round her teeth.
struct Astronaut {
  cv::Mat frame;
  FaceSpec face;
};

Astronaut astronaut() {
  fs::path photo = test::data_dir() / "astronaut.png";
  if (!fs::exists(photo)) photo = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
  Astronaut a{cv::imread(photo.string(), cv::IMREAD_COLOR), {}};
  FaceSpec& f = a.face;
  f.eye_r = {203.8f, 100.8f};
  f.eye_l = {246.3f, 103.3f};
  f.eye = {16, 6};
  f.brow_r = {203, 90};
  f.brow_l = {246.5f, 90.5f};
  f.brow_w = 24;
  f.mouth = {224.5f, 145.5f};
  f.lips = {42, 14};
  f.lip_gap = 7;
  f.nose = {222.5f, 126.3f};
  f.cheek_r = {182.5f, 122.5f};
  f.cheek_l = {272.5f, 122.5f};
  f.skin = {{{202.5f, 120}, {247.5f, 122}, {200, 113}, {250, 115}, {223, 115}}};
  return a;
}

// The starters as shipped: pictures and metadata.
void use_shipped_starters() {
  for (const fs::directory_entry& f : fs::directory_iterator(test::program_dir() / "objects"))
    fs::copy_file(f.path(), OBJ_DIR / f.path().filename(), fs::copy_options::overwrite_existing);
  refresh_registry();
}

// The astronaut on the potato, placed by the potato's shipped metadata: the potato lies where
// its centre column puts it, her irises land on its eye targets and her teeth on its mouth
// target.
TEST_F(EngineTest, PictureOfAFaceOnThePotato) {
  const Astronaut a = astronaut();
  ASSERT_FALSE(a.frame.empty());
  use_shipped_starters();
  const json meta = json::parse(test::read_file(test::program_dir() / "objects" / "objects.json"))["Potato"];
  const cv::Mat potato = cv::imread((OBJ_DIR / "Potato.png").string(), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(potato.type(), CV_8UC4);
  const double ow = potato.cols, oh = potato.rows;
  const cv::Mat lm = a.face.landmarks();

  // With the usual settings, for a look: her mouth is open, so the potato bounces.
  Engine e;
  Params p = params("Potato");
  const LayerPair look = e.render(a.frame, lm, p);
  ASSERT_TRUE(cv::imwrite((test::out_dir() / "engine_astronaut_potato.png").string(),
                          Engine::finish(look, p.background)));
  EXPECT_GT(Engine::pose(lm).mouth, 0.1);

  // Recentred, without brows, tint and feather: each feature's landmark mean lands on its
  // target unshifted, and the middle of each feature is the camera picture itself.
  p.brows = false;
  p.tint = 0;
  p.feather = 0;
  e.recenter();
  const LayerPair l = e.render(a.frame, lm, p);
  const cv::Mat out = Engine::finish(l, p.background);
  const Pose st = *e.state();
  const Placement pl = place_object(st, *e.neutral(), out.size(), potato.size(), a.frame.size(),
                                    meta["center_x"].get<double>(), p);
  EXPECT_GT(pl.sy, 1);
  EXPECT_EQ(pl.yaw, 0);
  EXPECT_EQ(pl.pitch, 0);

  // The potato: its alpha warped by the placement over the rectangle it reaches, and nothing
  // else (the features lie on it).
  cv::Mat potato_alpha;
  cv::extractChannel(potato, potato_alpha, 3);
  potato_alpha.convertTo(potato_alpha, CV_32F, 1 / 255.0);
  const cv::Rect r = warp_bounds(pl.Mo, potato.size(), out.size());
  cv::Mat shifted = pl.Mo.clone(), want_al = cv::Mat::zeros(out.size(), CV_32F);
  shifted.at<float>(0, 2) -= static_cast<float>(r.x);
  shifted.at<float>(1, 2) -= static_cast<float>(r.y);
  cv::warpAffine(potato_alpha, want_al(r), shifted, r.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  EXPECT_LT(cv::norm(l.al, want_al, cv::NORM_INF), 1e-5);

  // The features: around each target the output is the camera frame moved by that feature's
  // placement, in a window of a few output pixels; an eye gap 0.005 off already fails.
  const double gap = meta["eye_gap"].get<double>() * ow;
  const double s = gap * pl.base / st.d * meta["feature_scale"].get<double>();
  const double ey = meta["eye_y"].get<double>() * oh, my = meta["mouth_y"].get<double>() * oh;
  struct Target {
    const char* what;
    cv::Point2f c;
    double ux, uy;
    bool dark;  // iris, else teeth
  };
  const Target targets[] = {{"left eye", mean_of(lm, EYE_R), pl.ocx - gap / 2, ey, true},
                            {"right eye", mean_of(lm, EYE_L), pl.ocx + gap / 2, ey, true},
                            {"mouth", mean_of(lm, MOUTH), pl.ocx, my, false}};
  for (const Target& t : targets) {
    const cv::Mat P = apply(pl.Mo, (cv::Mat_<float>(1, 2) << t.ux, t.uy));
    const float px = P.at<float>(0, 0), py = P.at<float>(0, 1);
    const cv::Mat Mq = affine(px, py, pl.ang - st.roll, s * pl.sx, s * pl.sy, t.c.x, t.c.y);
    cv::Mat want;
    cv::warpAffine(a.frame, want, Mq, out.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    const cv::Rect win(cvRound(px) - 4, cvRound(py) - 4, 9, 9);
    cv::Mat diff;
    cv::absdiff(out(win), want(win), diff);
    // Only the warp's sampling origin differs (the patch's corner against the frame's).
    EXPECT_LE(cv::norm(diff, cv::NORM_INF), 3) << t.what;
    EXPECT_LE(cv::norm(diff, cv::NORM_L1) / diff.total() / 3, 1.5) << t.what;
    cv::Mat sum;
    out(win).convertTo(sum, CV_32F);
    cv::transform(sum, sum, cv::Matx13f(1, 1, 1));
    double lo, hi;
    cv::minMaxLoc(sum, &lo, &hi);
    if (t.dark)
      EXPECT_LT(lo, 250) << t.what;  // the potato is about 505
    else
      EXPECT_GT(hi, 600) << t.what;
  }
}

// Hand-edited settings keep their values, but the work they cause stays within what they can
// change: any int in any numeric key renders a real face at the output size, with finite
// layers and no allocation beyond one output layer; where a bound is exact (a feather radius
// past flat, an object squashed past nothing, no tint below 0, smoothing beyond its ends) the
// layers equal those at a value inside it.
TEST_F(EngineTest, SettingsFarOutsideTheirRangesCostNoMoreThanInside) {
  const Astronaut a = astronaut();
  ASSERT_FALSE(a.frame.empty());
  use_shipped_starters();
  const cv::Mat lm1 = a.face.landmarks(), lm2 = a.face.moved({6, -4}).landmarks();
  constexpr int LO = std::numeric_limits<int>::min(), HI = std::numeric_limits<int>::max();
  // Each value, with a value inside the bound that must give the very same layers, if any.
  using Value = std::pair<int, std::optional<int>>;
  struct Key {
    const char* name;
    int Params::*field;
    std::vector<Value> values;
  };
  const std::optional<int> none;
  const Key keys[] = {
      {"camera", &Params::camera, {{LO, 0}, {HI, 0}}},
      {"obj_size", &Params::obj_size, {{LO, none}, {0, none}, {HI, none}}},
      {"eye_size", &Params::eye_size, {{LO, none}, {0, none}, {HI, none}}},
      {"mouth_size", &Params::mouth_size, {{LO, none}, {HI, none}}},
      {"eye_gap", &Params::eye_gap, {{LO, none}, {-100, none}, {HI, none}}},
      {"eye_y", &Params::eye_y, {{LO, none}, {HI, none}}},
      {"mouth_y", &Params::mouth_y, {{LO, none}, {HI, none}}},
      {"feather", &Params::feather, {{LO, -1'000'000}, {HI, 1'000'000}}},
      {"tint", &Params::tint, {{LO, 0}, {HI, none}}},
      {"follow", &Params::follow, {{LO, none}, {HI, none}}},
      {"tilt", &Params::tilt, {{LO, none}, {HI, none}}},
      {"turn", &Params::turn, {{LO, none}, {HI, none}}},
      {"bounce", &Params::bounce, {{LO, -1'000'000}, {HI, none}}},
      {"smooth", &Params::smooth, {{LO, 0}, {HI, 100}}},
  };
  // Two frames, so that the smoothing has something to do.
  auto render = [&](const Params& p) {
    Engine e;
    e.render(a.frame, lm1, p);
    return e.render(a.frame, lm2, p);
  };
  const std::size_t one_layer = 1280 * 720 * 3 * sizeof(float);
  for (const Key& k : keys)
    for (const auto& [value, same_as] : k.values) {
      const std::string what = std::string(k.name) + " " + std::to_string(value);
      Params p = params("Potato");
      p.*k.field = value;
      largest_new = 0;
      watching = true;
      const LayerPair l = render(p);
      watching = false;
      EXPECT_LE(largest_new.load(), one_layer) << what;
      ASSERT_EQ(l.rgb.size(), cv::Size(1280, 720)) << what;
      ASSERT_EQ(l.al.size(), cv::Size(1280, 720)) << what;
      EXPECT_TRUE(cv::checkRange(l.rgb)) << what;
      EXPECT_TRUE(cv::checkRange(l.al, true, nullptr, 0, 1.0001)) << what;
      ASSERT_TRUE(l.drawn) << what;
      EXPECT_EQ(*l.drawn & cv::Rect(0, 0, 1280, 720), *l.drawn) << what;
      if (same_as) {
        Params q = p;
        q.*k.field = *same_as;
        const LayerPair want = render(q);
        EXPECT_TRUE(same(l.rgb, want.rgb) && same(l.al, want.al)) << what << " against " << *same_as;
      }
    }
}

}  // namespace
}  // namespace zandolo
