#include "engine/features.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "engine/affine.h"
#include "engine/landmarks.h"
#include "engine/mask_blur.h"
#include "engine/stage_clock.h"
#include "kernels/kernels.h"

namespace zandolo {
namespace {

// Skin sample: windows of half side SKIN_WINDOW eye distances, at least MIN_SKIN_WINDOW pixels.
constexpr double SKIN_WINDOW = 0.06;
constexpr int MIN_SKIN_WINDOW = 2;
// Object colour: a window of half side OBJECT_WINDOW picture widths, at least MIN_OBJECT_WINDOW.
constexpr double OBJECT_WINDOW = 0.04;
constexpr int MIN_OBJECT_WINDOW = 4;
// A window whose alphas sum to no more than this counts as transparent.
constexpr double MIN_WINDOW_ALPHA = 1;
// Skin-likeness falls to 1/e at a colour distance of 38: 2 · 38².
constexpr float SKIN_LIKENESS_WIDTH2 = 2 * 38 * 38;
// The share of the tint that pixels unlike skin still get.
constexpr float UNLIKE_SKIN_TINT = 0.15f;
// eye_y and mouth_y move their targets by one step in this many picture heights.
constexpr double ROW_STEPS = 400;
// At turn 100, the features shift by these shares of the picture per unit of yaw and of pitch;
// a pitch beyond NOD_LIMIT shifts nothing. The mouth moves by MOUTH_SHIFT_X and _Y of them.
constexpr double TURN_SHIFT_X = 0.1, TURN_SHIFT_Y = 0.06, NOD_LIMIT = 2;
constexpr double MOUTH_SHIFT_X = 0.8, MOUTH_SHIFT_Y = 0.6;
// How far each hull grows about its landmark mean.
constexpr float EYE_GROW = 1.35f, MOUTH_GROW = 1.3f;
// Feather radius in eye distances: FEATHER_BASE at feather 0, FEATHER_SPAN more at 100.
constexpr double FEATHER_BASE = 0.05, FEATHER_SPAN = 0.35;
// The cut-out keeps BOX_MARGIN feather radii around the hull; below MIN_BOX pixels of width or
// height a feature is not drawn.
constexpr double BOX_MARGIN = 2;
constexpr int MIN_BOX = 4;
// A Gaussian kernel this many times the patch's longer side has a sigma of 0.6 times the
// period of the patch's mirrored border: it blurs the patch flat to within half a level, and
// wider kernels give the same flat mask, give or take the few levels by which OpenCV's 8-bit
// weights wander from one size to the next.
constexpr int FLAT_KERNEL_SIDES = 8;
// A feather radius of 2 · WIDE_FEATHER pixels or more has its mask made trunc(radius /
// WIDE_FEATHER) times smaller, where its blur keeps a radius of WIDE_FEATHER to 2 · WIDE_FEATHER
// pixels, smooth enough to stretch back bilinearly.
constexpr double WIDE_FEATHER = 12;

// A value clipped to 0 .. hi as an int; NaN gives 0.
int clip_to(double v, int hi) { return v > 0 ? static_cast<int>(std::min(v, static_cast<double>(hi))) : 0; }

template <std::size_t A, std::size_t B>
std::vector<int> eye_points(const std::array<int, A>& eye, const std::array<int, B>& brow, bool brows) {
  std::vector<int> idx(eye.begin(), eye.end());
  if (brows) idx.insert(idx.end(), brow.begin(), brow.end());
  return idx;
}

}  // namespace

double meta_number(const json& meta, const char* key, std::optional<double> fallback) {
  const auto it = meta.find(key);
  if (it == meta.end() && fallback) return *fallback;
  if (it == meta.end() || !it->is_number())
    throw std::runtime_error(std::string("The object's metadata value ") + key + " is not a number.");
  return it->get<double>();
}

std::optional<cv::Vec3f> skin_sample(const cv::Mat& frame, const cv::Mat& lm, double d) {
  const int r = std::max(MIN_SKIN_WINDOW, static_cast<int>(d * SKIN_WINDOW));
  cv::Vec3d sum(0, 0, 0);
  int n = 0;
  for (int i : SKIN_PTS) {
    const cv::Point2f q = point(lm, i);
    if (!std::isfinite(q.x) || !std::isfinite(q.y)) continue;
    const int x = static_cast<int>(q.x), y = static_cast<int>(q.y);
    if (r <= x && x < frame.cols - r && r <= y && y < frame.rows - r) {
      const cv::Scalar m = cv::mean(frame(cv::Rect(x - r, y - r, 2 * r, 2 * r)));
      sum += cv::Vec3d(m[0], m[1], m[2]);
      ++n;
    }
  }
  if (n == 0) return std::nullopt;
  return cv::Vec3f(sum / n);
}

std::array<std::vector<int>, 2> eyes_left_to_right(const cv::Mat& lm, bool brows) {
  std::vector<int> r = eye_points(EYE_R, BROW_R, brows), l = eye_points(EYE_L, BROW_L, brows);
  if (mean_of(lm, EYE_L).x < mean_of(lm, EYE_R).x) return {l, r};
  return {r, l};
}

cv::Rect feature_box(const std::vector<cv::Point2f>& hull, double fea, cv::Size frame) {
  float lx = hull[0].x, hx = lx, ly = hull[0].y, hy = ly;
  for (const cv::Point2f& q : hull) {
    lx = std::min(lx, q.x);
    hx = std::max(hx, q.x);
    ly = std::min(ly, q.y);
    hy = std::max(hy, q.y);
  }
  // Clipped before the conversion to int, which a feather radius of any size survives; ends
  // beyond the frame leave a box of no width either way.
  const int x0 = clip_to(std::floor(lx - BOX_MARGIN * fea), frame.width);
  const int y0 = clip_to(std::floor(ly - BOX_MARGIN * fea), frame.height);
  const int x1 = clip_to(std::ceil(hx + BOX_MARGIN * fea), frame.width);
  const int y1 = clip_to(std::ceil(hy + BOX_MARGIN * fea), frame.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

cv::Vec3f object_colour(const cv::Mat& obj, const cv::Vec3f& mean, double ux, double uy) {
  const int oxi = static_cast<int>(std::clamp(ux, 0.0, obj.cols - 1.0));
  const int oyi = static_cast<int>(std::clamp(uy, 0.0, obj.rows - 1.0));
  const int rr = std::max(MIN_OBJECT_WINDOW, static_cast<int>(obj.cols * OBJECT_WINDOW));
  const int x0 = std::max(0, oxi - rr), x1 = std::min(obj.cols, oxi + rr);
  const int y0 = std::max(0, oyi - rr), y1 = std::min(obj.rows, oyi + rr);
  static const std::array<float, 256> alpha = [] {
    std::array<float, 256> t;
    for (int v = 0; v < 256; ++v) t[v] = v / 255.f;
    return t;
  }();
  cv::Vec3d sum(0, 0, 0);
  double wsum = 0;
  for (int y = y0; y < y1; ++y) {
    const cv::Vec4b* row = obj.ptr<cv::Vec4b>(y);
    for (int x = x0; x < x1; ++x) {
      const float a = alpha[row[x][3]];
      for (int k = 0; k < 3; ++k) sum[k] += row[x][k] * a;
      wsum += a;
    }
  }
  if (wsum > MIN_WINDOW_ALPHA) return cv::Vec3f(sum / wsum);
  return mean;
}

void tint_patch(cv::Mat& patch, const cv::Vec3f& skin, const cv::Vec3f& ocol, double t) {
  const float tf = static_cast<float>(t);
  const cv::Vec3f diff = ocol - skin;
  // The skin-likeness weights of the whole patch first, so the exponentials run vectorised.
  cv::Mat near(patch.size(), CV_32F);
  for (int y = 0; y < patch.rows; ++y)
    kernels().skin_distance_row(patch.ptr<float>(y), skin.val, SKIN_LIKENESS_WIDTH2, near.ptr<float>(y), patch.cols);
  cv::exp(near, near);
  for (int y = 0; y < patch.rows; ++y)
    kernels().tint_row(patch.ptr<float>(y), near.ptr<float>(y), diff.val, tf, UNLIKE_SKIN_TINT, patch.cols);
}

namespace {

// Blurred 8-bit mask value to final mask value.
const std::array<float, 256>& soft_table() {
  static const std::array<float, 256> soft = [] {
    std::array<float, 256> t;
    for (int v = 0; v < 256; ++v) t[v] = pull_in(v / 255.f);
    return t;
  }();
  return soft;
}

// The hull filled with 255 into `m8`, its coordinates taken relative to `origin`.
void fill_hull(cv::Mat& m8, const std::vector<cv::Point2f>& hull, cv::Point origin) {
  std::vector<cv::Point> poly;
  for (const cv::Point2f& q : hull)
    poly.emplace_back(static_cast<int>(std::nearbyint(q.x - origin.x)), static_cast<int>(std::nearbyint(q.y - origin.y)));
  cv::fillPoly(m8, std::vector<std::vector<cv::Point>>{poly}, cv::Scalar(255));
}

// The 8-bit blur kernel `w` (weights in 1/256) `f` times smaller: each weight shared between the
// two reduced taps around its place, so the kernel keeps its shape, rounding included.
cv::Mat reduced_kernel(const std::vector<int>& w, int f) {
  const int half = static_cast<int>(w.size()) / 2;
  const int reduced_half = half / f + 1;
  cv::Mat k = cv::Mat::zeros(2 * reduced_half + 1, 1, CV_32F);
  for (int i = -half; i <= half; ++i) {
    const double at = static_cast<double>(i) / f + reduced_half;
    const int j = static_cast<int>(std::floor(at));
    const double share = at - j, weight = w[i + half] / 256.0;
    k.at<float>(j) += static_cast<float>(weight * (1 - share));
    if (share > 0) k.at<float>(j + 1) += static_cast<float>(weight * share);
  }
  return k;
}

FeatureMask soft_mask(const cv::Mat& m8, cv::Rect where) {
  const std::array<float, 256>& soft = soft_table();
  cv::Mat m(m8.size(), CV_32F);
  for (int y = 0; y < m.rows; ++y) {
    const uchar* s = m8.ptr<uchar>(y);
    float* d = m.ptr<float>(y);
    for (int x = 0; x < m.cols; ++x) d[x] = soft[s[x]];
  }
  return {m, where};
}

// A wide feather's mask, made `f` times smaller: the filled hull averaged over f x f blocks
// and blurred there with the whole box's kernel reduced alike, then stretched back bilinearly
// over only the part of the box where it is above the pull-in floor.
FeatureMask reduced_mask(const cv::Mat& filled, double fea, int f) {
  const std::vector<int> w = gaussian_kernel_8u(feather_kernel(fea, filled.size()));
  // The box's own border, mirrored as the blur of the whole box mirrors it, as far as the kernel
  // reaches, so that the small blur needs no border of its own; a whole number of blocks.
  const int margin = (static_cast<int>(w.size()) / 2 / f + 1) * f;
  const cv::Size size((filled.cols + f - 1) / f + 2 * margin / f, (filled.rows + f - 1) / f + 2 * margin / f);
  cv::Mat padded, small8, small;
  cv::copyMakeBorder(filled, padded, margin, size.height * f - filled.rows - margin, margin,
                     size.width * f - filled.cols - margin, cv::BORDER_REFLECT_101);
  cv::resize(padded, small8, size, 0, 0, cv::INTER_AREA);
  const cv::Mat k = reduced_kernel(w, f);
  cv::sepFilter2D(small8, small, CV_32F, k, k, {-1, -1}, 0, cv::BORDER_REFLECT_101);
  // Only the small pixels over the box itself.
  small = small(cv::Rect(margin / f, margin / f, (filled.cols + f - 1) / f, (filled.rows + f - 1) / f));
  // Small pixels above the floor, with one more around them: between two small pixels the
  // stretched mask takes values between theirs.
  const cv::Rect kept = cv::boundingRect(small > MASK_FLOOR * 255);
  if (kept.empty()) return {};
  // Small pixel i covers box pixels i · f to i · f + f - 1: its centre lies at i · f + (f - 1) / 2.
  const double centre = (f - 1) / 2.0;
  const cv::Rect where = cv::Rect((kept.x - 1) * f, (kept.y - 1) * f, (kept.width + 2) * f, (kept.height + 2) * f) &
                         cv::Rect({}, filled.size());
  const cv::Matx23d to_small(1.0 / f, 0, (where.x - centre) / f, 0, 1.0 / f, (where.y - centre) / f);
  cv::Mat m;
  cv::warpAffine(small, m, to_small, where.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
  for (int y = 0; y < m.rows; ++y) {
    float* row = m.ptr<float>(y);
    for (int x = 0; x < m.cols; ++x) row[x] = pull_in(row[x] / 255.f);
  }
  return {m, where};
}

}  // namespace

FeatureMask feature_mask(const std::vector<cv::Point2f>& hull, cv::Rect box, double fea) {
  cv::Mat m8 = cv::Mat::zeros(box.size(), CV_8U);
  fill_hull(m8, hull, box.tl());
  // A box a few times f across costs little whatever the kernel (flat_radius bounds it).
  const int f = fea >= 2 * WIDE_FEATHER ? static_cast<int>(std::min(fea / WIDE_FEATHER, 1e6)) : 1;
  if (f > 1 && std::min(box.width, box.height) > 4 * f) return reduced_mask(m8, fea, f);
  const int kz = feather_kernel(fea, box.size());
  if (soft_table()[gaussian_blur_8u_peak(m8, kz)] == 0) return {};
  return soft_mask(gaussian_blur_8u(m8, kz), cv::Rect({}, box.size()));
}

int feather_kernel(double fea, cv::Size patch) {
  if (!(fea >= 1)) return 1;
  const double flat_radius = FLAT_KERNEL_SIDES / 2.0 * std::max(patch.width, patch.height);
  return 2 * static_cast<int>(std::min(fea, flat_radius)) + 1;
}

void transplant(cv::Mat& rgb, cv::Mat& al, std::vector<cv::Rect>& drawn, const cv::Mat& lm, const cv::Mat& frame,
                const Pose& st, const Placement& pl, const cv::Mat& obj, const cv::Vec3f& obj_mean,
                const json& meta, const Params& p, const ComposeInto* into) {
  const double ow = obj.cols, oh = obj.rows;
  const double gap = meta_number(meta, "eye_gap") * (1 + p.eye_gap / 100.0) * ow;
  const double ey = (meta_number(meta, "eye_y") + p.eye_y / ROW_STEPS) * oh;
  const double my = (meta_number(meta, "mouth_y") + p.mouth_y / ROW_STEPS) * oh;
  const double shift_x = -pl.yaw * ow * TURN_SHIFT_X * p.turn / 100;
  const double shift_y = std::abs(pl.pitch) < NOD_LIMIT ? pl.pitch * oh * TURN_SHIFT_Y * p.turn / 100 : 0.0;
  const double unit = gap * pl.base / st.d * meta_number(meta, "feature_scale", 1.0);
  const double t = p.tint / 100.0;
  const std::optional<cv::Vec3f> skin = skin_sample(frame, lm, st.d);

  struct Feature {
    std::vector<int> idx;
    double ux, uy, size;
    float grow;
  };
  auto eyes = eyes_left_to_right(lm, p.brows);
  const Feature feats[] = {
      {std::move(eyes[0]), pl.ocx - gap / 2 + shift_x, ey + shift_y, p.eye_size / 100.0, EYE_GROW},
      {std::move(eyes[1]), pl.ocx + gap / 2 + shift_x, ey + shift_y, p.eye_size / 100.0, EYE_GROW},
      {std::vector<int>(MOUTH.begin(), MOUTH.end()), pl.ocx + shift_x * MOUTH_SHIFT_X,
       my + shift_y * MOUTH_SHIFT_Y, p.mouth_size / 100.0, MOUTH_GROW},
  };
  const double fea = st.d * (FEATHER_BASE + FEATHER_SPAN * p.feather / 100);
  for (const Feature& f : feats) {
    std::vector<cv::Point2f> pts;
    for (int i : f.idx) pts.push_back(point(lm, i));
    const cv::Point2f c = mean_of(lm, f.idx);
    std::vector<cv::Point2f> hull;
    cv::convexHull(pts, hull);
    // Grown about the landmark mean, not about the hull's own centre.
    for (cv::Point2f& q : hull) q = c + (q - c) * f.grow;
    const cv::Rect box = feature_box(hull, fea, frame.size());
    if (box.width < MIN_BOX || box.height < MIN_BOX) continue;
    FeatureMask fm;
    {
      const StageClock clock(Stage::FeatureMasks);
      fm = feature_mask(hull, box, fea);
    }
    // A mask of nothing leaves the layers as they are.
    if (fm.m.empty()) continue;
    // Only the part of the box the mask covers is cut out: the rest would leave the layers as
    // they are.
    const cv::Rect cut = fm.where + box.tl();
    std::optional<StageClock> clock(std::in_place, Stage::FeaturePatches);
    cv::Mat patch;
    frame(cut).convertTo(patch, CV_32F);
    if (skin && t > 0) tint_patch(patch, *skin, object_colour(obj, obj_mean, f.ux, f.uy), t);
    const float target[] = {static_cast<float>(f.ux), static_cast<float>(f.uy)};
    const cv::Mat P = apply(pl.Mo, cv::Mat(1, 2, CV_32F, const_cast<float*>(target)));
    const double s = unit * f.size;
    const cv::Mat Mf = affine(P.at<float>(0, 0), P.at<float>(0, 1), pl.ang - st.roll, s * pl.sx,
                              s * pl.sy, c.x - cut.x, c.y - cut.y);
    cv::min(cv::max(patch, 0.0), 255.0, patch);
    clock.emplace(Stage::FeatureWarp);
    drawn.push_back(blend_warp(rgb, al, patch, fm.m, Mf, into));
  }
}

}  // namespace zandolo
