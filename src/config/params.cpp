/*
 * Writes each record field under its key, visiting the field pointer to pick its JSON type.
 */
#include "config/params.h"

namespace zandolo {

json to_json(const Params& p) {
  json j = json::object();
  for (const ParamField& f : PARAM_FIELDS) std::visit([&](auto member) { j[f.key] = p.*member; }, f.member);
  return j;
}

}  // namespace zandolo
