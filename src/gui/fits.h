// Per-object fits: the six FIT_KEYS values stored under each object's name. GUI thread only.
#pragma once

#include "config/config.h"
#include "gui/variables.h"

namespace zandolo {

// The per-object fits as loaded from the settings record's value: a mapping keeps its
// entries that are mappings (a hand-edited entry of another kind is dropped, since no fit
// can be restored from it); anything else, null included, gives an empty mapping.
json usable_fits(const json& stored);

// The current fit: each FIT_KEYS variable read as an integer (a fraction truncated toward
// zero); a variable that cannot be read counts as its default, so storing a fit never fails.
json read_fit(const Vars& V);

}  // namespace zandolo
