// Decoding the short-range face detector's output: its 896 fixed-size SSD anchors, scores by
// sigmoid, a box and six keypoints per anchor, merged by weighted non-maximum suppression.
// Coordinates are normalised (0..1, x right, y down). Pure functions; any thread.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace zandolo {

// Values per anchor in the box output: box centre, width, height, then six keypoints x, y.
inline constexpr int DETECTION_COORDS = 16;

// An anchor centre in the detector's input, normalised; every anchor has width and height 1.
struct Anchor {
  float cx = 0, cy = 0;
};

// One detected face: its score (0..1), its box (x, y = top-left corner) and its keypoints:
// 0 and 1 the eyes (the one on the image's left first), then nose tip, mouth, and the two ears.
struct Detection {
  float score = 0;
  cv::Rect2f box;
  std::vector<cv::Point2f> keypoints;
};

// The anchors of the short-range detector for an input of `width` x `height` pixels, in the
// order the network's outputs list them (896 for 128 x 128).
std::vector<Anchor> face_anchors(int width, int height);

// Decodes one network output: `boxes` holds DETECTION_COORDS values per anchor in input
// pixels, relative to the anchor, `logits` one score logit per anchor.
// Keeps detections scoring at least `min_score`. `width`/`height` is the detector's input size.
std::vector<Detection> decode_detections(const float* boxes, const float* logits,
                                         const std::vector<Anchor>& anchors, int width,
                                         int height, float min_score);

// Intersection over union of two boxes; 0 when either is empty.
float overlap(const cv::Rect2f& a, const cv::Rect2f& b);

// Weighted non-maximum suppression: repeatedly takes the best remaining detection, and the
// detections overlapping it by more than `threshold` (itself included) are merged into one
// whose box and keypoints are their score-weighted mean and whose score is the best one's.
// The result is ordered by score.
std::vector<Detection> weighted_nms(std::vector<Detection> detections, float threshold);

}  // namespace zandolo
