/*
 * Fills the path globals from the program and data folders, and builds the default settings and
 * object metadata as fresh JSON values each call.
 */
#include "config/config.h"

#include "config/params.h"

namespace zandolo {

fs::path APP, DATA, OBJ_DIR, USER_OBJ_DIR, SNAP_DIR, MODEL, SETTINGS, PACK_DIR, ERROR_LOG;
std::vector<fs::path> PACK_DIRS;

void configure(const fs::path& app, const fs::path& data) {
  APP = app;
  DATA = data;
  fs::create_directories(DATA);
  OBJ_DIR = APP / "objects";
  USER_OBJ_DIR = DATA / "objects";
  SNAP_DIR = DATA / "snapshots";
  // Chosen once: a model placed in the program folder later is seen at the next start.
  const fs::path app_model = APP / "models" / "face_landmarker.task";
  std::error_code ec;
  // symlink_status, so a link is seen even when its target is missing; an error reading the status
  // counts as absent and the data-folder model is used.
  MODEL = fs::exists(fs::symlink_status(app_model, ec)) ? app_model
                                                         : DATA / "models" / "face_landmarker.task";
  SETTINGS = DATA / "settings.json";
  PACK_DIR = DATA / "packs";
  ERROR_LOG = DATA / "errors.log";
  PACK_DIRS = {APP / "packs"};
  // Compared as native strings, so only an exact duplicate is dropped; two spellings of one folder
  // both stay.
  if (PACK_DIR.native() != PACK_DIRS.front().native()) PACK_DIRS.push_back(PACK_DIR);
}

json DEFAULTS() {
  json d = to_json(Params{});
  d["per_object"] = json::object();
  return d;
}

json DEFAULT_META() {
  return json{{"eye_y", 0.42}, {"eye_gap", 0.28}, {"mouth_y", 0.68}, {"center_x", 0.5},
              {"feature_scale", 1.0}};
}

}  // namespace zandolo
