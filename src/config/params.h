// The params record: one snapshot of every setting but the per-object fits, as the control
// window hands it to the camera thread and the engine. A value type; copies never share state.
#pragma once

#include <array>
#include <string>
#include <variant>

#include "config/config.h"

namespace zandolo {

// The 19 settings of the record in settings-file order, each as (kind, key, default). This is
// the one place they are written: the record's fields, DEFAULTS, the JSON form and the
// control variables are all made from it.
#define ZANDOLO_PARAMS(X)                     \
  X(int, camera, 0)                           \
  X(bool, mirror, true)                       \
  X(std::string, object, "Potato")            \
  X(int, obj_size, 70)                        \
  X(int, eye_size, 100)                       \
  X(int, mouth_size, 100)                     \
  X(int, eye_gap, 0)                          \
  X(int, eye_y, 0)                            \
  X(int, mouth_y, 0)                          \
  X(bool, brows, true)                        \
  X(int, feather, 35)                         \
  X(int, tint, 75)                            \
  X(int, follow, 45)                          \
  X(int, tilt, 100)                           \
  X(int, turn, 60)                            \
  X(int, bounce, 35)                          \
  X(int, smooth, 55)                          \
  X(std::string, background, "Green screen")  \
  X(std::string, resolution, "1280 x 720")

struct Params {
#define ZANDOLO_FIELD(kind, key, value) kind key = value;
  ZANDOLO_PARAMS(ZANDOLO_FIELD)
#undef ZANDOLO_FIELD
};

// A setting's key and its field in the record; the field's type is the setting's kind.
struct ParamField {
  const char* key;
  std::variant<int Params::*, bool Params::*, std::string Params::*> member;
};

// Every field of the record, in settings-file order.
inline constexpr auto PARAM_FIELDS = std::to_array<ParamField>({
#define ZANDOLO_FIELD(kind, key, value) {#key, &Params::key},
    ZANDOLO_PARAMS(ZANDOLO_FIELD)
#undef ZANDOLO_FIELD
});

#undef ZANDOLO_PARAMS

// The 19 keys in settings order, as JSON values of their kinds.
json to_json(const Params& p);

}  // namespace zandolo
