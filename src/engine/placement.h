// Where the object goes in the output for one frame: size, bounce, turn, tilt and follow,
// from the smoothed pose, the neutral pose and the settings. Pure; any thread.
#pragma once

#include <opencv2/core.hpp>

#include "engine/engine.h"
#include "config/params.h"

namespace zandolo {

struct Placement {
  double base;        // output pixels per object pixel, before bounce and turn
  double yaw, pitch;  // smoothed minus neutral
  double sy, sx;      // bounce stretch down, turn squash across
  double ang;         // radians, clockwise
  double tx, ty;      // output point of the pivot
  double ocx, ocy;    // pivot in object pixels
  cv::Mat Mo;         // object pixels to output pixels
};

// `frame` is the size of the frame the landmarks came from, or empty before the first face
// (the pivot then stays in the output's centre). `center_x` is the metadata value.
Placement place_object(const Pose& st, const Neutral& neutral, cv::Size out, cv::Size obj,
                       cv::Size frame, double center_x, const Params& p);

// The pose with every value moved the fraction k of the way from `from` to `to`.
Pose smooth_pose(const Pose& from, const Pose& to, double k);

}  // namespace zandolo
