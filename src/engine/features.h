// Cutting the user's eyes and mouth out of the camera frame and putting them on the placed
// object: the skin sample, the order of the eyes, each feature's box, tint and soft mask.
// Pure functions over their arguments; camera thread. Landmarks are continuous N x 2 CV_32F
// arrays (landmark_array).
#pragma once

#include <array>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/placement.h"
#include "engine/warp.h"

namespace zandolo {

// Mean colour (blue, green, red) of 2r x 2r windows around the SKIN_PTS landmarks, with
// r = max(2, trunc(d · 0.06)); windows that would cross the frame's edge are left out.
// nullopt when every window is left out.
std::optional<cv::Vec3f> skin_sample(const cv::Mat& frame, const cv::Mat& lm, double d);

// The landmark lists of the two eyes (each with its brow when `brows`), the eye further left
// in the frame first; on equal x the EYE_R eye comes first.
std::array<std::vector<int>, 2> eyes_left_to_right(const cv::Mat& lm, bool brows);

// The cut-out box around a grown hull with a 2 · fea margin, clipped to the frame.
cv::Rect feature_box(const std::vector<cv::Point2f>& hull, double fea, cv::Size frame);

// Alpha-weighted mean colour of the object (CV_8UC4) in a window around (ux, uy), or `mean`
// when the window is nearly transparent.
cv::Vec3f object_colour(const cv::Mat& obj, const cv::Vec3f& mean, double ux, double uy);

// Moves every pixel of `patch` (CV_32FC3) by (ocol - skin) · t, in full where it looks like
// skin and by 15 % where it does not.
void tint_patch(cv::Mat& patch, const cv::Vec3f& skin, const cv::Vec3f& ocol, double t);

// A feature's soft mask (CV_32F, 0..1) over the part `where` of its box (box coordinates);
// the box is 0 beyond it.
struct FeatureMask {
  cv::Mat m;
  cv::Rect where;
};

// The soft mask of `box`: the hull filled, blurred by the feather radius and pulled in so that
// blurred values up to 0.15 vanish. Up to a radius of 24 pixels it is the whole box, exactly;
// a wider one is made at a reduced size, within a level or two of the exact mask, and covers
// only the part of the box where it is above 0, so that its cost stays bounded however wide
// the feather and however large the face. Empty when nothing is left: a feather radius wide
// against the hull spreads it too thin.
FeatureMask feature_mask(const std::vector<cv::Point2f>& hull, cv::Rect box, double fea);

// The blur kernel size for feather radius `fea` on a patch: 2 · trunc(fea) + 1, 1 below a
// radius of 1, and never wider than a kernel that already blurs the patch flat.
int feather_kernel(double fea, cv::Size patch);

// Blurred mask values up to this vanish; the rest are stretched back to 0..1, so the soft edge
// lies inside the hull and the feature keeps its size.
inline constexpr float MASK_FLOOR = 0.15f;

// What the feather pull-in does to one blurred mask value.
inline float pull_in(float m) { return std::min(1.f, std::max(0.f, (m - MASK_FLOOR) / (1.f - MASK_FLOOR))); }

// Draws the three features onto the layers after the object, each over the one before, and
// adds every rectangle it touches to `drawn`; `into`, when given, is kept composed as
// warp_blend keeps it. Throws std::runtime_error when a metadata value it needs is missing or
// not a number.
void transplant(cv::Mat& rgb, cv::Mat& al, std::vector<cv::Rect>& drawn, const cv::Mat& lm, const cv::Mat& frame,
                const Pose& st, const Placement& pl, const cv::Mat& obj, const cv::Vec3f& obj_mean,
                const json& meta, const Params& p, const ComposeInto* into = nullptr);

// A metadata value as a number; `fallback` when absent, if given. Throws std::runtime_error.
double meta_number(const json& meta, const char* key, std::optional<double> fallback = {});

}  // namespace zandolo
