// Object metadata values: what the engine can show, and the metadata an object gets from its
// entry in objects.json or a pack. Any thread.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "config/config.h"

namespace zandolo {

// The range of each value the engine reads. eye_y and mouth_y are fractions of the picture's
// height, eye_gap and center_x of its width, feature_scale a factor on the features' size.
// Features may sit up to half a picture beyond its edges (a hat, a halo); further out, or
// with a gap or scale far from a face's, nothing of them would show on the object.
struct MetaRange {
  const char* key;
  double lo, hi;
};
inline constexpr std::array<MetaRange, 5> META_RANGES{{
    {"eye_y", -0.5, 1.5},
    {"eye_gap", 0.01, 2.0},
    {"mouth_y", -0.5, 1.5},
    {"center_x", -0.5, 1.5},
    {"feature_scale", 0.1, 10.0},
}};

// Why a metadata entry (a JSON object) can't be used, in the user's words: its first value of
// a META_RANGES key that is no number ("eye_y \"high\", which is not a number") or lies
// outside its range ("feature_scale 1000000.0, which is outside 0.1 to 10"). nullopt when
// every such value is usable; other keys have no effect and are not looked at.
std::optional<std::string> unusable_meta_value(const json& entry);

// DEFAULT_META() overlaid with `entry` when it is a JSON object (nullptr or another kind: the
// defaults alone); a META_RANGES value that is no number in its range keeps its default.
json make_meta(const json* entry);

}  // namespace zandolo
