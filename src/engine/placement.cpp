#include "engine/placement.h"

#include <algorithm>
#include <cmath>

#include "engine/affine.h"

namespace zandolo {
namespace {

// How the head moves the object; the settings scale each effect in percent.
constexpr double TALK_THRESHOLD = 0.05;  // mouth opening (of the eye distance) that stretches nothing
constexpr double TALK_FULL = 0.6;        // opening beyond the threshold where the stretch stops growing
constexpr double BOUNCE_STRETCH = 0.35;  // height gained per unit of opening at bounce 100
constexpr double TURN_SQUASH = 0.12;     // width lost per unit of yaw at turn 100
// At follow 100 the pivot crosses this share of the output per frame width (height) the face crosses.
constexpr double FOLLOW_X = 0.7, FOLLOW_Y = 0.6;

}  // namespace

Placement place_object(const Pose& st, const Neutral& neutral, cv::Size out, cv::Size obj,
                       cv::Size frame, double center_x, const Params& p) {
  const double W = out.width, H = out.height, ow = obj.width, oh = obj.height;
  Placement pl;
  pl.base = H * p.obj_size / 100 / oh;
  pl.yaw = st.yaw - neutral.yaw;
  pl.pitch = st.pitch - neutral.pitch;
  const double talk = std::max(0.0, st.mouth - TALK_THRESHOLD);
  pl.sy = 1 + p.bounce / 100.0 * std::min(talk, TALK_FULL) * BOUNCE_STRETCH;
  // A negative bounce can squash the object past nothing: it is then left with no height and,
  // where the square root would have no value, no width.
  pl.sy = std::max(0.0, pl.sy);
  pl.sx = pl.sy > 0 ? (1 - std::abs(pl.yaw) * TURN_SQUASH * p.turn / 100) / std::sqrt(pl.sy) : 0.0;
  pl.ang = st.roll * p.tilt / 100;
  const double f = p.follow / 100.0;
  if (frame.empty()) {
    pl.tx = W / 2;
    pl.ty = H / 2;
  } else {
    pl.tx = W / 2 + (st.cx / frame.width - 0.5) * W * FOLLOW_X * f;
    pl.ty = H / 2 + (st.cy / frame.height - 0.5) * H * FOLLOW_Y * f;
  }
  pl.ocx = center_x * ow;
  pl.ocy = oh / 2;
  pl.Mo = affine(pl.tx, pl.ty, pl.ang, pl.base * pl.sx, pl.base * pl.sy, pl.ocx, pl.ocy);
  return pl;
}

Pose smooth_pose(const Pose& s, const Pose& n, double k) {
  Pose r;
  r.roll = s.roll + (n.roll - s.roll) * k;
  r.yaw = s.yaw + (n.yaw - s.yaw) * k;
  r.pitch = s.pitch + (n.pitch - s.pitch) * k;
  r.cx = s.cx + (n.cx - s.cx) * k;
  r.cy = s.cy + (n.cy - s.cy) * k;
  r.d = s.d + (n.d - s.d) * k;
  r.mouth = s.mouth + (n.mouth - s.mouth) * k;
  return r;
}

}  // namespace zandolo
