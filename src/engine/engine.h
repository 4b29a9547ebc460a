// The compositing engine: holds the chosen object ready for warping, the smoothed and neutral
// head pose and the last face, and turns a camera frame with its landmarks into colour and
// alpha layers at the output size. render, set_object and pose run on the camera thread;
// recenter on the GUI thread; the constructor on the GUI thread before any camera thread.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "config/params.h"

namespace zandolo {

class LayerPool;

// Head pose: roll in radians (clockwise positive), yaw and pitch unitless, cx/cy/d in camera
// pixels, mouth as inner lip gap over d. pose() works out yaw, pitch, cx and cy in single
// precision like the landmarks; they are held in double so that smoothing never rounds them.
struct Pose {
  double roll = 0;
  double yaw = 0, pitch = 0, cx = 0, cy = 0;
  double d = 1, mouth = 0;
};

struct Neutral {
  double yaw = 0, pitch = 0;
};

// Colour CV_32FC3 (BGR, 0..255, not divided by alpha) and alpha CV_32F (0..1) at the output size.
// Nothing changes a returned pair; its holders may keep it as long as they like.
struct LayerPair {
  cv::Mat rgb, al;
  std::optional<cv::Rect> drawn;  // where alpha may be above 0, when known
  // The layers composed over the background colour composed_bg (CV_8UC3), when render made it.
  cv::Mat composed;
  cv::Vec3f composed_bg;
};

class Engine {
 public:
  Engine();
  ~Engine();

  // Loads the named object (or the first listed one when it is not registered) unless it is
  // the one loaded. An object whose picture file is gone counts as not registered: the first
  // listed object whose picture is there takes its place, and take_notice says so. Throws
  // load_object's failures; the engine then keeps its earlier object.
  void set_object(const std::string& name);

  // Once for each object whose picture set_object found gone, the text that says so for the
  // status line; nullopt otherwise. Camera thread.
  std::optional<std::string> take_notice();

  // The head pose of one set of landmarks (N x 2 CV_32F, N >= 467). Pure.
  static Pose pose(const cv::Mat& lm);

  // Takes the smoothed yaw and pitch as the straight-ahead pose; nothing before the first face.
  void recenter();

  // Renders one frame (CV_8UC3, BGR), composed over p.background as well. `lm` (N x 2 CV_32F,
  // frame pixels) is nullopt when no face was found; the last face is reused then. Throws
  // std::runtime_error when the object cannot be loaded or its metadata is unusable; the last
  // face and the smoothed pose stay updated as far as the call got.
  LayerPair render(const cv::Mat& frame, const std::optional<cv::Mat>& lm, const Params& p);
  // The same for a frame the caller hands over: when no other cv::Mat shares its pixels, the
  // engine keeps them as its copy instead of copying them.
  LayerPair render(cv::Mat&& frame, const std::optional<cv::Mat>& lm, const Params& p);

  // Composes layers over the named background colour (green when unknown) into CV_8UC3,
  // truncating. Any thread.
  static cv::Mat finish(const cv::Mat& rgb, const cv::Mat& al, const std::string& bg_name);
  // The same for a pair from render, reading only where it drew. Over the background of the
  // settings it was rendered with, this is the picture render composed along the way, shared
  // with the pair: nothing may write into it.
  static cv::Mat finish(const LayerPair& layers, const std::string& bg_name);

  // Published values, each read and replaced whole across threads.
  std::shared_ptr<const Pose> state() const { return state_.load(); }
  std::shared_ptr<const Neutral> neutral() const { return neutral_.load(); }
  const std::optional<std::string>& obj_name() const { return obj_name_; }

 private:
  // `handed`, when given, is `frame` itself, given up by the caller.
  LayerPair render_frame(const cv::Mat& frame, cv::Mat* handed, const std::optional<cv::Mat>& lm, const Params& p);

  std::optional<std::string> obj_name_;
  std::string gone_told_;               // the last object found gone, already told
  std::optional<std::string> notice_;   // for take_notice
  cv::Vec3f obj_mean_;
  json meta_;
  std::atomic<std::shared_ptr<const Pose>> state_;
  std::atomic<std::shared_ptr<const Neutral>> neutral_;
  std::optional<cv::Mat> last_lm_;  // continuous N x 2 CV_32F
  cv::Mat last_frame_;              // the engine's own copy
  // The picture as loaded, CV_8UC4: its colour is obj_rgb and its alpha / 255 is obj_a; the
  // warp reads the 8-bit values directly.
  cv::Mat obj_;
  std::vector<cv::Vec2i> obj_spans_;  // alpha_spans(obj_)
  std::unique_ptr<LayerPool> pool_;  // the layers render hands out, reused once let go
};

}  // namespace zandolo
