/*
 * Builds the detector's anchor grid, decodes each anchor's raw output into a scored box with
 * keypoints, and merges overlapping detections. face_anchors must be given the same input size as
 * decode_detections, which reads boxes and logits by anchor index; weighted_nms then merges the
 * decoded list, using overlap as its measure.
 */
#include "tracker/face_decoding.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace zandolo {
namespace {

// MediaPipe's face detector graph options for the short-range model.
constexpr int STRIDES[] = {8, 16, 16, 16};
constexpr int ANCHORS_PER_LAYER = 2;  // aspect ratio 1 plus the interpolated scale
constexpr int KEYPOINTS = (DETECTION_COORDS - 4) / 2;
constexpr float SCORE_CLIP = 100.f;

}  // namespace

std::vector<Anchor> face_anchors(int width, int height) {
  std::vector<Anchor> anchors;
  const int layers = static_cast<int>(std::size(STRIDES));
  // For 128 x 128, the stride-8 layer gives 16 x 16 cells with 2 anchors each (512), and the three
  // stride-16 layers share 8 x 8 cells with 6 each (384): 896 in all.
  for (int layer = 0; layer < layers;) {
    // Consecutive layers of one stride share a feature map; their anchors sit together.
    int same = layer;
    while (same < layers && STRIDES[same] == STRIDES[layer]) ++same;
    const int per_cell = (same - layer) * ANCHORS_PER_LAYER;
    const int stride = STRIDES[layer];
    // Rounding up keeps partly covered cells: 130 pixels at stride 16 give 9 columns.
    const int rows = (height + stride - 1) / stride, cols = (width + stride - 1) / stride;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x)
        for (int k = 0; k < per_cell; ++k)
          anchors.push_back({(x + 0.5f) / cols, (y + 0.5f) / rows});
    layer = same;
  }
  return anchors;
}

std::vector<Detection> decode_detections(const float* boxes, const float* logits,
                                         const std::vector<Anchor>& anchors, int width,
                                         int height, float min_score) {
  std::vector<Detection> out;
  const float sx = static_cast<float>(width), sy = static_cast<float>(height);
  for (size_t i = 0; i < anchors.size(); ++i) {
    const float logit = std::clamp(logits[i], -SCORE_CLIP, SCORE_CLIP);
    const float score = 1.f / (1.f + std::exp(-logit));
    if (score < min_score) continue;
    const float* r = boxes + i * DETECTION_COORDS;
    const Anchor& a = anchors[i];
    // Offsets are input pixels from the anchor centre: an anchor at cx 0.5 with r[0] 12.8 and
    // width 128 gives 0.6.
    const float cx = r[0] / sx + a.cx, cy = r[1] / sy + a.cy;
    const float w = r[2] / sx, h = r[3] / sy;
    // Written negated so that NaN sizes are dropped too.
    if (!(w > 0 && h > 0)) continue;
    Detection d;
    d.score = score;
    d.box = {cx - w / 2, cy - h / 2, w, h};
    for (int k = 0; k < KEYPOINTS; ++k)
      d.keypoints.emplace_back(r[4 + 2 * k] / sx + a.cx, r[5 + 2 * k] / sy + a.cy);
    out.push_back(std::move(d));
  }
  return out;
}

float overlap(const cv::Rect2f& a, const cv::Rect2f& b) {
  const float inter = (a & b).area();
  const float uni = a.area() + b.area() - inter;
  return uni > 0 ? inter / uni : 0.f;
}

std::vector<Detection> weighted_nms(std::vector<Detection> detections, float threshold) {
  std::stable_sort(detections.begin(), detections.end(),
                   [](const Detection& a, const Detection& b) { return a.score > b.score; });
  std::vector<Detection> out;
  std::vector<Detection> rest;
  while (!detections.empty()) {
    const Detection& best = detections.front();
    double total = 0, x = 0, y = 0, w = 0, h = 0;
    std::vector<cv::Point2d> kps(best.keypoints.size());
    rest.clear();
    for (const Detection& d : detections) {
      // An overlap of exactly `threshold` does not merge. The best detection is compared with
      // itself too, so a non-empty box joins its own group.
      if (overlap(d.box, best.box) <= threshold) {
        rest.push_back(d);
        continue;
      }
      total += d.score;
      x += d.box.x * d.score;
      y += d.box.y * d.score;
      w += d.box.width * d.score;
      h += d.box.height * d.score;
      // Keypoints beyond either detection's count are not summed.
      for (size_t k = 0; k < kps.size() && k < d.keypoints.size(); ++k)
        kps[k] += cv::Point2d(d.keypoints[k]) * d.score;
    }
    Detection merged = best;
    if (total > 0) {
      // Example: boxes at x 0.10 (score 0.9) and 0.20 (score 0.6) give x (0.09 + 0.12) / 1.5 =
      // 0.14.
      merged.box = cv::Rect2f(x / total, y / total, w / total, h / total);
      for (size_t k = 0; k < kps.size(); ++k) merged.keypoints[k] = cv::Point2f(kps[k] / total);
    } else {
      rest.erase(rest.begin());  // a degenerate box overlaps nothing, not even itself
    }
    out.push_back(std::move(merged));
    // `rest` keeps the sorted order, so the next best is again at its front and the output stays
    // ordered by score.
    detections.swap(rest);
  }
  return out;
}

}  // namespace zandolo
