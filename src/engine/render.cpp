#include <algorithm>

#include "engine/affine.h"
#include "engine/compose.h"
#include "engine/engine.h"
#include "engine/features.h"
#include "engine/landmarks.h"
#include "engine/layer_pool.h"
#include "engine/placement.h"
#include "engine/stage_clock.h"
#include "engine/warp.h"

namespace zandolo {
namespace {

// The share of the old pose a frame keeps at smooth 100. A negative smooth keeps none: more
// than the full weight for the new pose would carry the smoothed one past it, as far as a
// negative eye distance.
constexpr double MAX_SMOOTHING = 0.92;

// An unknown name gives the first, the default size.
cv::Size output_size(const std::string& name) {
  for (const Resolution& r : RESOLUTIONS)
    if (name == r.name) return {r.width, r.height};
  return {RESOLUTIONS.front().width, RESOLUTIONS.front().height};
}

}  // namespace

LayerPair Engine::render(const cv::Mat& frame, const std::optional<cv::Mat>& lm, const Params& p) {
  return render_frame(frame, nullptr, lm, p);
}

LayerPair Engine::render(cv::Mat&& frame, const std::optional<cv::Mat>& lm, const Params& p) {
  return render_frame(frame, &frame, lm, p);
}

LayerPair Engine::render_frame(const cv::Mat& frame, cv::Mat* handed, const std::optional<cv::Mat>& lm,
                               const Params& p) {
  const cv::Size out = output_size(p.resolution);
  set_object(p.object);

  if (lm) {
    last_lm_ = landmark_array(*lm).clone();
    // A later camera read must not change the kept face: keep pixels nobody else can reach,
    // copy any others.
    if (handed && sole_owner(*handed))
      last_frame_ = std::move(*handed);
    else
      frame.copyTo(last_frame_);
  }

  std::shared_ptr<const Pose> state = state_.load();
  if (last_lm_) {
    const Pose now = pose(*last_lm_);
    const Pose& from = state ? *state : now;
    const double k = 1 - std::clamp(p.smooth / 100.0 * MAX_SMOOTHING, 0.0, MAX_SMOOTHING);
    state = std::make_shared<const Pose>(smooth_pose(from, now, k));
    state_.store(state);
  }
  const Pose st = state ? *state : Pose{};
  const std::shared_ptr<const Neutral> neutral = neutral_.load();
  const cv::Size frame_size = last_lm_ ? last_frame_.size() : cv::Size();
  const Placement pl = place_object(st, *neutral, out, obj_.size(), frame_size,
                                    meta_number(meta_, "center_x"), p);

  // The object lands on empty layers: its rectangle is written whole, nothing blended. The
  // layers are composed over the background row by row as the object and the features are drawn.
  const cv::Rect obj_rect = warp_bounds(pl.Mo, obj_.size(), out);
  const cv::Vec3f bg = background_colour(p.background);
  LayerPool::Slot& layers = pool_->take(out, obj_rect, bg);
  const ComposeInto into{layers.composed, bg};
  {
    const StageClock clock(Stage::ObjectWarp);
    warp_blend(layers.rgb, layers.al, obj_, pl.Mo, obj_rect, true, &obj_spans_, &layers.dirty, &into);
  }

  if (last_lm_) {
    std::vector<cv::Rect> features;
    transplant(layers.rgb, layers.al, features, *last_lm_, last_frame_, st, pl, obj_, obj_mean_, meta_, p, &into);
    for (const cv::Rect& r : features) LayerPool::widen(layers, r);
  }
  return {layers.rgb, layers.al, layers.drawn, layers.composed, bg};
}

}  // namespace zandolo
