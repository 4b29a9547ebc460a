// The params record: one snapshot of every setting but the per-object fits, as the control
// window hands it to the camera thread and the engine. A value type; copies never share state.
#pragma once

#include <string>

#include "config/config.h"

namespace zandolo {

struct Params {
  int camera = 0;
  bool mirror = true;
  std::string object = "Potato";
  int obj_size = 70, eye_size = 100, mouth_size = 100, eye_gap = 0, eye_y = 0, mouth_y = 0;
  bool brows = true;
  int feather = 35, tint = 75, follow = 45, tilt = 100, turn = 60, bounce = 35, smooth = 55;
  std::string background = "Green screen";
  std::string resolution = "1280 x 720";
};

// The 19 keys in settings order, as JSON values of their kinds.
json to_json(const Params& p);

}  // namespace zandolo
