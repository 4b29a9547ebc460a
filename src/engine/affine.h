// Placing one picture on another: the affine matrix of a placement, mapping points through it,
// and warping a picture with alpha into colour and alpha layers. No state; any thread.
#pragma once

#include <opencv2/core.hpp>

namespace zandolo {

struct ComposeInto;

// 2 x 3 CV_32F matrix moving source point (cx, cy) to (tx, ty), scaling by sx across and sy
// down along the source's own axes, turned by `angle` radians (clockwise on screen).
cv::Mat affine(double tx, double ty, double angle, double sx, double sy, double cx, double cy);

// Maps points (any CV_32F array of 2N values) through M; returns a new N x 2 CV_32F array.
cv::Mat apply(const cv::Mat& M, const cv::Mat& pts);

// The whole-pixel rectangle of a destination of size `dst` that a `src`-sized picture warped
// by M can reach, clipped to the destination; empty when it reaches none, and for a matrix
// that is not finite or squeezes the picture thinner than the warp can sample.
cv::Rect warp_bounds(const cv::Mat& M, cv::Size src, cv::Size dst);

// Warps src (CV_32FC3 colour, CV_32F alpha 0..1) by M and blends it into the destination
// layers in place, only inside warp_bounds, sampling as OpenCV's bilinear warpAffine with a
// constant border of 0: colour = c·a + old·(1 - a), alpha = a + old·(1 - a). Returns the
// rectangle it touched. `into`, when given, is kept composed as warp_blend keeps it.
cv::Rect blend_warp(cv::Mat& dst_rgb, cv::Mat& dst_a, const cv::Mat& src_rgb, const cv::Mat& src_a,
                    const cv::Mat& M, const ComposeInto* into = nullptr);

}  // namespace zandolo
