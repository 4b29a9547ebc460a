#include "config/params.h"

namespace zandolo {

json to_json(const Params& p) {
  return json{{"camera", p.camera},         {"mirror", p.mirror},       {"object", p.object},
              {"obj_size", p.obj_size},     {"eye_size", p.eye_size},   {"mouth_size", p.mouth_size},
              {"eye_gap", p.eye_gap},       {"eye_y", p.eye_y},         {"mouth_y", p.mouth_y},
              {"brows", p.brows},           {"feather", p.feather},     {"tint", p.tint},
              {"follow", p.follow},         {"tilt", p.tilt},           {"turn", p.turn},
              {"bounce", p.bounce},         {"smooth", p.smooth},       {"background", p.background},
              {"resolution", p.resolution}};
}

}  // namespace zandolo
