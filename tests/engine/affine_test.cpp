#include "engine/affine.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "engine/warp.h"

namespace zandolo {
namespace {

constexpr double PI = std::numbers::pi;

cv::Point2f map(const cv::Mat& M, float x, float y) {
  const cv::Mat p = apply(M, cv::Mat(1, 2, CV_32F, std::vector<float>{x, y}.data()));
  return {p.at<float>(0, 0), p.at<float>(0, 1)};
}

struct AffineCase {
  double tx, ty, angle, sx, sy, cx, cy;
  float x, y, want_x, want_y;
};

TEST(Affine, MapsPointsAsPlaced) {
  const AffineCase cases[] = {
      {10, 20, 0, 1, 1, 3, 4, 0, 0, 7, 16},           // plain translation by (tx - cx, ty - cy)
      {10, 20, 0, 1, 1, 3, 4, 5, 5, 12, 21},
      {0, 0, PI / 2, 1, 1, 0, 0, 1, 0, 0, 1},         // clockwise on screen
      {0, 0, PI / 2, 2, 1, 0, 0, 1, 0, 0, 2},         // scaled before turned
      {0, 0, PI / 2, 2, 1, 0, 0, 0, 1, -1, 0},
      {438.4, 262.8, 0.7, 0.3, 2.5, 700, 350, 700, 350, 438.4f, 262.8f},  // pivot lands on target
      {-5, 1e3, -2.1, 1.7, 0.2, -40, 12.5, -40, 12.5, -5, 1000},
  };
  for (const auto& c : cases) {
    const cv::Mat M = affine(c.tx, c.ty, c.angle, c.sx, c.sy, c.cx, c.cy);
    ASSERT_EQ(M.type(), CV_32F);
    ASSERT_EQ(M.size(), cv::Size(3, 2));
    const cv::Point2f p = map(M, c.x, c.y);
    EXPECT_NEAR(p.x, c.want_x, 1e-4 * (1 + std::abs(c.want_x))) << c.angle;
    EXPECT_NEAR(p.y, c.want_y, 1e-4 * (1 + std::abs(c.want_y))) << c.angle;
  }
}

TEST(Apply, AcceptsAnyFlatPointArray) {
  const cv::Mat M = affine(1, 2, 0, 1, 1, 0, 0);
  EXPECT_EQ(apply(M, cv::Mat(1, 2, CV_32F, cv::Scalar(0))).size(), cv::Size(2, 1));
  EXPECT_EQ(apply(M, cv::Mat(0, 2, CV_32F)).size(), cv::Size(2, 0));
  const cv::Mat pts = (cv::Mat_<double>(1, 4) << 1, 1, 5, 7);  // other depths are read as float
  const cv::Mat out = apply(M, pts);
  EXPECT_EQ(out.type(), CV_32F);
  EXPECT_EQ(out.at<float>(1, 0), 6.f);
  EXPECT_EQ(out.at<float>(1, 1), 9.f);
  EXPECT_EQ(pts.at<double>(0, 2), 5.0);
}

// Layers of size W x H filled with a recognisable pattern, to see what a blend left untouched.
struct Layers {
  cv::Mat rgb, a;
  Layers(int W, int H, float fill_rgb = 0, float fill_a = 0)
      : rgb(H, W, CV_32FC3, cv::Scalar::all(fill_rgb)), a(H, W, CV_32F, cv::Scalar(fill_a)) {}
};

cv::Mat random_mat(int h, int w, int type, double lo, double hi, int seed) {
  cv::Mat m(h, w, type);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, lo, hi);
  return m;
}

// The placement done the plain way, to compare with: OpenCV's warpAffine of both pictures over
// the clipped rectangle, then the blend.
void reference_blend(cv::Mat& dst_rgb, cv::Mat& dst_a, const cv::Mat& src_rgb, const cv::Mat& src_a,
                     const cv::Mat& M) {
  const cv::Rect r = warp_bounds(M, src_a.size(), dst_a.size());
  if (r.empty()) return;
  cv::Mat M2 = M.clone();
  M2.at<float>(0, 2) -= r.x;
  M2.at<float>(1, 2) -= r.y;
  cv::Mat rgb, a;
  cv::warpAffine(src_rgb, rgb, M2, r.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  cv::warpAffine(src_a, a, M2, r.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) {
      const float al = a.at<float>(y, x);
      cv::Vec3f& d = dst_rgb.at<cv::Vec3f>(r.y + y, r.x + x);
      d = rgb.at<cv::Vec3f>(y, x) * al + d * (1 - al);
      float& da = dst_a.at<float>(r.y + y, r.x + x);
      da = al + da * (1 - al);
    }
}

double max_diff(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF); }

struct WarpCase {
  const char* what;
  double tx, ty, angle, sx, sy;
};

// The fused warp must give what warpAffine gives, pixel for pixel, for every kind of placement.
TEST(BlendWarp, MatchesOpenCVWarpAffine) {
  const WarpCase cases[] = {
      {"inside, turned and shrunk", 80, 60, 0.3, 0.45, 0.6},
      {"enlarged past every edge", 80, 60, -0.2, 3.1, 2.7},
      {"half outside on the left", 0, 50, 0.05, 0.8, 0.8},
      {"upside down", 100, 70, PI, 0.7, 0.5},
      {"fraction of a pixel", 40.37, 30.81, 0, 1, 1},
      {"thin sliver", 90, 40, 1.1, 0.02, 1.5},
  };
  const cv::Mat src_rgb = random_mat(47, 61, CV_32FC3, 0, 255, 1);
  cv::Mat src_a = random_mat(47, 61, CV_32F, 0, 1, 2);
  // Clear margins and a clear row, which the warp skips over.
  src_a.colRange(0, 9).setTo(0);
  src_a.colRange(50, 61).setTo(0);
  src_a.row(20).setTo(0);
  for (const auto& c : cases) {
    const cv::Mat M = affine(c.tx, c.ty, c.angle, c.sx, c.sy, 30, 23);
    Layers got(160, 120, 10, 0.25), want(160, 120, 10, 0.25);
    const cv::Rect r = blend_warp(got.rgb, got.a, src_rgb, src_a, M);
    reference_blend(want.rgb, want.a, src_rgb, src_a, M);
    EXPECT_EQ(r, warp_bounds(M, src_a.size(), got.a.size())) << c.what;
    EXPECT_LE(max_diff(got.rgb, want.rgb), 2e-4) << c.what;
    EXPECT_LE(max_diff(got.a, want.a), 1e-6) << c.what;
  }
}

// An 8-bit source reads as its float picture with alpha / 255, and onto empty layers the
// whole rectangle is written, including the transparent part, as a blend onto zeros would.
TEST(WarpBlend, EightBitSourceOntoEmptyEqualsFloatBlendOntoZeros) {
  const cv::Mat bgra = random_mat(53, 40, CV_8UC4, 0, 256, 3);
  bgra(cv::Rect(0, 0, 40, 10)).setTo(cv::Scalar(9, 9, 9, 0));
  bgra(cv::Rect(30, 10, 10, 43)).setTo(cv::Scalar(50, 60, 70, 0));
  bgra(cv::Rect(0, 30, 6, 23)).setTo(cv::Scalar(1, 2, 3, 0));
  std::vector<cv::Mat> ch;
  cv::split(bgra, ch);
  cv::Mat rgb, a;
  cv::merge(std::vector<cv::Mat>{ch[0], ch[1], ch[2]}, rgb);
  rgb.convertTo(rgb, CV_32F);
  ch[3].convertTo(a, CV_32F);
  a /= 255.f;
  const cv::Mat M = affine(50, 40, -0.4, 1.3, 0.9, 20, 26);
  Layers want(100, 80), got(100, 80, 77, 0.5);  // garbage the empty mode must overwrite
  reference_blend(want.rgb, want.a, rgb, a, M);
  const cv::Rect r = warp_bounds(M, a.size(), want.a.size());
  warp_blend(got.rgb, got.a, bgra, M, r, true);
  EXPECT_LE(max_diff(got.rgb(r), want.rgb(r)), 2e-4);
  EXPECT_LE(max_diff(got.a(r), want.a(r)), 1e-6);
  // Skipping what only sees clear pixels changes nothing.
  const std::vector<cv::Vec2i> spans = alpha_spans(bgra);
  Layers skipped(100, 80, 77, 0.5);
  warp_blend(skipped.rgb, skipped.a, bgra, M, r, true, &spans);
  EXPECT_EQ(max_diff(skipped.rgb(r), got.rgb(r)), 0);
  EXPECT_EQ(max_diff(skipped.a(r), got.a(r)), 0);
  EXPECT_EQ(spans[0], cv::Vec2i(1 << 30, -(1 << 30)));  // a clear row meets no column
  EXPECT_EQ(spans[40], cv::Vec2i(6, 30));
}

// Rows whose clear ends move a lot from one row to the next (a disc, a slanted bar, a lone
// island, a gap in the middle), turned and scaled: skipping what only sees clear pixels must
// still change nothing.
TEST(WarpBlend, SkippingClearEndsOfIrregularShapesChangesNothing) {
  cv::Mat bgra(90, 120, CV_8UC4, cv::Scalar(5, 6, 7, 0));
  const cv::Mat paint = random_mat(90, 120, CV_8UC4, 1, 256, 7);
  cv::Mat shape = cv::Mat::zeros(bgra.size(), CV_8U);
  cv::ellipse(shape, {40, 45}, {30, 38}, 0, 0, 360, 255, cv::FILLED);
  cv::line(shape, {70, 85}, {115, 5}, 255, 6);
  cv::rectangle(shape, {110, 80, 4, 4}, 255, cv::FILLED);
  cv::rectangle(shape, {20, 40, 40, 6}, 0, cv::FILLED);
  paint.copyTo(bgra, shape);
  const std::vector<cv::Vec2i> spans = alpha_spans(bgra);
  for (double angle : {0.0, 0.05, -0.7, 1.6, PI})
    for (double scale : {0.4, 1.7}) {
      const cv::Mat M = affine(150, 110, angle, scale, scale * 1.1, 60, 45);
      const cv::Rect r = warp_bounds(M, bgra.size(), {300, 220});
      Layers all(300, 220, 77, 0.5), skipped(300, 220, 77, 0.5);
      warp_blend(all.rgb, all.a, bgra, M, r, true);
      warp_blend(skipped.rgb, skipped.a, bgra, M, r, true, &spans);
      EXPECT_EQ(max_diff(skipped.rgb(r), all.rgb(r)), 0) << angle << " " << scale;
      EXPECT_EQ(max_diff(skipped.a(r), all.a(r)), 0) << angle << " " << scale;
    }
}

// The 8-bit warp onto empty layers (the object's, vectorised several ways) against OpenCV:
// warpAffine of the picture in single precision samples the same 1/32-pixel grid and sums
// exactly, so colour and alpha must come out bit for bit as its colour · (alpha / 255).
TEST(WarpBlend, EightBitOntoEmptyEqualsWarpAffineExactly) {
  const WarpCase cases[] = {
      {"shrunk and turned a little", 150, 110, 0.02, 0.42, 0.45},
      {"shrunk and turned a lot", 150, 110, -0.9, 0.63, 0.6},
      {"enlarged past every edge", 150, 110, 0.1, 2.2, 2.4},
      {"half off the top left", 10, 5, 0.3, 0.9, 0.8},
      {"upside down", 160, 100, PI, 0.5, 0.55},
  };
  cv::Mat bgra = random_mat(173, 211, CV_8UC4, 0, 256, 4);
  bgra(cv::Rect(0, 0, 211, 12)).setTo(cv::Scalar(9, 9, 9, 0));
  bgra(cv::Rect(0, 40, 30, 60)).setTo(cv::Scalar(1, 2, 3, 0));
  bgra(cv::Rect(100, 60, 40, 40)).setTo(cv::Scalar(200, 100, 50, 255));
  cv::Mat f;
  bgra.convertTo(f, CV_32F);
  const std::vector<cv::Vec2i> spans = alpha_spans(bgra);
  for (const auto& c : cases) {
    const cv::Mat M = affine(c.tx, c.ty, c.angle, c.sx, c.sy, 105, 86);
    Layers got(300, 220, 77, 0.5);
    const cv::Rect r = warp_bounds(M, bgra.size(), got.a.size());
    warp_blend(got.rgb, got.a, bgra, M, r, true, &spans);
    cv::Mat shifted = M.clone();
    shifted.at<float>(0, 2) -= static_cast<float>(r.x);
    shifted.at<float>(1, 2) -= static_cast<float>(r.y);
    cv::Mat warped;
    cv::warpAffine(f, warped, shifted, r.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    cv::Mat want_rgb(r.size(), CV_32FC3), want_a(r.size(), CV_32F);
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) {
        const cv::Vec4f p = warped.at<cv::Vec4f>(y, x);
        const float a = p[3] / 255.f;
        want_a.at<float>(y, x) = a;
        want_rgb.at<cv::Vec3f>(y, x) = cv::Vec3f(p[0] * a, p[1] * a, p[2] * a);
      }
    EXPECT_EQ(max_diff(got.rgb(r), want_rgb), 0) << c.what;
    EXPECT_EQ(max_diff(got.a(r), want_a), 0) << c.what;
  }
}

// The float blend (feature patches, vectorised several ways) against OpenCV: warpAffine of
// colour and alpha on the same clipped rectangle, blended over the old layers by the formula,
// bit for bit, including a placement that reaches the layers' last pixel.
TEST(BlendWarp, EqualsWarpAffineAndTheBlendFormulaExactly) {
  const WarpCase cases[] = {
      {"enlarged and turned", 150, 110, 0.25, 2.9, 2.6},
      {"enlarged past every edge", 150, 110, -0.1, 6.0, 5.5},
      {"shrunk", 60, 50, 0.6, 0.7, 0.8},
  };
  const cv::Mat src_rgb = random_mat(61, 83, CV_32FC3, 0, 255, 5);
  cv::Mat src_a = random_mat(61, 83, CV_32F, 0, 1, 6);
  src_a.colRange(0, 12).setTo(0);
  src_a.rowRange(50, 61).setTo(0);
  cv::Mat src;
  cv::merge(std::vector<cv::Mat>{src_rgb, src_a}, src);
  for (const auto& c : cases) {
    const cv::Mat M = affine(c.tx, c.ty, c.angle, c.sx, c.sy, 41, 30);
    Layers got(300, 220);
    got.rgb = random_mat(220, 300, CV_32FC3, 0, 255, 7);
    got.a = random_mat(220, 300, CV_32F, 0, 1, 8);
    const cv::Mat old_rgb = got.rgb.clone(), old_a = got.a.clone();
    const cv::Rect r = blend_warp(got.rgb, got.a, src_rgb, src_a, M);
    cv::Mat shifted = M.clone();
    shifted.at<float>(0, 2) -= static_cast<float>(r.x);
    shifted.at<float>(1, 2) -= static_cast<float>(r.y);
    cv::Mat warped;
    cv::warpAffine(src, warped, shifted, r.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    cv::Mat want_rgb = old_rgb.clone(), want_a = old_a.clone();
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) {
        const cv::Vec4f p = warped.at<cv::Vec4f>(y, x);
        const float a = p[3], keep = 1.f - a;
        cv::Vec3f& o = want_rgb.at<cv::Vec3f>(r.y + y, r.x + x);
        for (int k = 0; k < 3; ++k) o[k] = p[k] * a + o[k] * keep;
        float& oa = want_a.at<float>(r.y + y, r.x + x);
        oa = a + oa * keep;
      }
    EXPECT_EQ(max_diff(got.rgb, want_rgb), 0) << c.what;
    EXPECT_EQ(max_diff(got.a, want_a), 0) << c.what;
  }
}

TEST(BlendWarp, WholePixelTranslationCopiesExactly) {
  const cv::Mat src_rgb = random_mat(5, 7, CV_32FC3, 0, 255, 4);
  const cv::Mat src_a = random_mat(5, 7, CV_32F, 0, 1, 5);
  Layers l(20, 10);
  const cv::Rect r = blend_warp(l.rgb, l.a, src_rgb, src_a, affine(12, 4, 0, 1, 1, 0, 0));
  EXPECT_EQ(r, cv::Rect(12, 4, 7, 5));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      const float a = src_a.at<float>(y, x);
      EXPECT_EQ(l.a.at<float>(4 + y, 12 + x), a);
      EXPECT_EQ(l.rgb.at<cv::Vec3f>(4 + y, 12 + x), src_rgb.at<cv::Vec3f>(y, x) * a);
    }
  EXPECT_EQ(cv::countNonZero(l.a), cv::countNonZero(src_a));
}

TEST(BlendWarp, FractionalShiftWidensAndFadesTheEdge) {
  const cv::Mat src_rgb(4, 4, CV_32FC3, cv::Scalar::all(200)), src_a(4, 4, CV_32F, cv::Scalar(1));
  Layers l(10, 10);
  const cv::Rect r = blend_warp(l.rgb, l.a, src_rgb, src_a, affine(2.5, 3, 0, 1, 1, 0, 0));
  EXPECT_EQ(r, cv::Rect(2, 3, 5, 4));
  EXPECT_NEAR(l.a.at<float>(4, 2), 0.5, 1e-6);  // half-covered column on each side
  EXPECT_NEAR(l.a.at<float>(4, 6), 0.5, 1e-6);
  EXPECT_EQ(l.a.at<float>(4, 4), 1.f);
}

TEST(BlendWarp, RepeatedHalfAlphaStacksUp) {
  const cv::Mat src_rgb(3, 3, CV_32FC3, cv::Scalar(100, 40, 220)), src_a(3, 3, CV_32F, cv::Scalar(0.5));
  Layers l(8, 8);
  const cv::Mat M = affine(2, 2, 0, 1, 1, 0, 0);
  blend_warp(l.rgb, l.a, src_rgb, src_a, M);
  EXPECT_EQ(l.rgb.at<cv::Vec3f>(3, 3), cv::Vec3f(50, 20, 110));
  EXPECT_EQ(l.a.at<float>(3, 3), 0.5f);
  blend_warp(l.rgb, l.a, src_rgb, src_a, M);
  EXPECT_EQ(l.rgb.at<cv::Vec3f>(3, 3), cv::Vec3f(75, 30, 165));
  EXPECT_EQ(l.a.at<float>(3, 3), 0.75f);
}

TEST(BlendWarp, OpaqueReplacesAndTransparentLeavesAlone) {
  const cv::Mat src_rgb(4, 4, CV_32FC3, cv::Scalar(1, 2, 3));
  Layers opaque(10, 10, 50, 0.3), clear(10, 10, 50, 0.3);
  blend_warp(opaque.rgb, opaque.a, src_rgb, cv::Mat(4, 4, CV_32F, cv::Scalar(1)), affine(3, 3, 0, 1, 1, 0, 0));
  EXPECT_EQ(opaque.rgb.at<cv::Vec3f>(4, 4), cv::Vec3f(1, 2, 3));
  EXPECT_EQ(opaque.a.at<float>(4, 4), 1.f);
  EXPECT_EQ(opaque.a.at<float>(0, 0), 0.3f);
  EXPECT_EQ(blend_warp(clear.rgb, clear.a, src_rgb, cv::Mat(4, 4, CV_32F, cv::Scalar(0)),
                       affine(3, 3, 0, 1, 1, 0, 0)),
            cv::Rect(3, 3, 4, 4));
  EXPECT_EQ(max_diff(clear.rgb, Layers(10, 10, 50, 0.3).rgb), 0);
  EXPECT_EQ(max_diff(clear.a, Layers(10, 10, 50, 0.3).a), 0);
}

TEST(BlendWarp, SourceOffTheDestinationChangesNothing) {
  const cv::Mat src_rgb(4, 4, CV_32FC3, cv::Scalar::all(9)), src_a(4, 4, CV_32F, cv::Scalar(1));
  const cv::Mat placements[] = {
      affine(-4, 5, 0, 1, 1, 0, 0),   // largest x exactly 0
      affine(-50, 5, 0.3, 1, 1, 0, 0),
      affine(3, 10, 0, 1, 1, 0, 0),   // starts on the bottom edge
      affine(3, -4, 0, 1, 1, 0, 0),
  };
  for (const cv::Mat& M : placements) {
    Layers l(10, 10, 7, 0.5);
    EXPECT_TRUE(blend_warp(l.rgb, l.a, src_rgb, src_a, M).empty());
    EXPECT_EQ(max_diff(l.rgb, Layers(10, 10, 7, 0.5).rgb), 0);
    EXPECT_EQ(max_diff(l.a, Layers(10, 10, 7, 0.5).a), 0);
  }
}

// Matrices from settings far outside their ranges: corners far outside convert without
// overflow, a matrix that is not finite reaches nothing, and so does a sliver thinner than the
// warp's fixed-point steps can sample, while a merely thin one is still drawn.
TEST(WarpBounds, ExtremeMatricesStayInsideOrReachNothing) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  struct Case {
    const char* what;
    cv::Mat M;
    cv::Rect want;
  };
  const Case cases[] = {
      {"far right and down", affine(1e12, 1e12, 0, 1, 1, 0, 0), {}},
      {"far left and up", affine(-1e12, -3e9, 0.2, 1, 1, 0, 0), {}},
      {"huge", affine(150, 150, 0.1, 1e20, 1e20, 50, 50), {0, 0, 300, 300}},
      {"huge and mirrored", affine(150, 150, 0, -1e15, 1e15, 50, 50), {0, 0, 300, 300}},
      {"infinite", affine(150, 150, 0, inf, 1, 50, 50), {}},
      {"not a number", affine(nan, 150, 0, 1, 1, 50, 50), {}},
      {"no size, between pixels", affine(3.5, 4.5, 0, 0, 0, 50, 50), {3, 4, 1, 1}},
      {"no size, on a pixel corner", affine(3, 4, 0, 0, 0, 50, 50), {}},
      {"sliver too thin to sample", affine(150, 150, 0.3, 1e-7, 1, 50, 50), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(warp_bounds(c.M, {100, 100}, {300, 300}), c.want) << c.what;
  const cv::Rect thin = warp_bounds(affine(150, 150, 0.3, 1e-3, 1, 50, 50), {100, 100}, {300, 300});
  EXPECT_GT(thin.height, 90);  // turned a little, the one-pixel sliver spans its whole height

  const cv::Mat src_rgb(100, 100, CV_32FC3, cv::Scalar::all(9)), src_a(100, 100, CV_32F, cv::Scalar(1));
  for (const Case& c : cases) {
    Layers l(300, 300, 7, 0.5);
    blend_warp(l.rgb, l.a, src_rgb, src_a, c.M);
    EXPECT_TRUE(cv::checkRange(l.rgb) && cv::checkRange(l.a)) << c.what;
  }
}

}  // namespace
}  // namespace zandolo
