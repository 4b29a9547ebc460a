// The region of the image the landmark network looks at: a rectangle in normalised image
// coordinates, turned about its centre so that the eyes lie level in it, and the mapping of
// points between that region and the image. Pure functions; any thread.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "tracker/face_decoding.h"

namespace zandolo {

// Centre, width and height normalised to the image's width and height; `rotation` in radians,
// clockwise on screen (y down).
struct FaceRegion {
  double cx = 0, cy = 0, w = 0, h = 0, rotation = 0;
};

// The angle that turns the line from `from` to `to` (normalised points of a `width` x `height`
// image) level, in [-pi, pi).
double level_angle(cv::Point2d from, cv::Point2d to, int width, int height);

// The region for the landmark network from a detection: its box turned so the eyes
// (keypoints 0 and 1) lie level, grown 1.5 times.
FaceRegion region_from_detection(const Detection& d, int width, int height);

// The region for the next frame from this frame's landmarks (normalised): their bounding box
// made square on its longer side in pixels, turned so the outer eye corners (33 and 263) lie
// level, grown 1.5 times. Throws std::runtime_error when there are 263 landmarks or fewer.
FaceRegion region_from_landmarks(const std::vector<cv::Point2d>& lm, int width, int height);

// 2 x 3 matrix mapping a pixel position of the network input (0..input.width across,
// 0..input.height down) to image pixels of a `width` x `height` image, the region filling the
// whole input; use it with cv::WARP_INVERSE_MAP to cut the region out.
cv::Matx23d region_to_image(const FaceRegion& r, int width, int height, cv::Size input);

// A landmark normalised to the region's input (0..1 across and down) as a normalised point of
// the image.
cv::Point2d project_to_image(cv::Point2d in_region, const FaceRegion& r);

}  // namespace zandolo
