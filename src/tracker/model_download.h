// Making sure the face-landmark model file is present, downloading it once when missing.
// Runs on the camera thread.
#pragma once

#include <functional>
#include <string>

#include "config/config.h"

namespace zandolo {

using StatusCallback = std::function<void(const std::string&)>;

// Returns at once when `model` exists and is larger than 1,000,000 bytes. Otherwise creates its
// folder, reports the download through `log`, fetches `url` into model + ".part" and renames it
// over `model`. Throws std::runtime_error with the failure's text for the user (a failed
// download says so, gives curl's reason, e.g. "Could not resolve host: ...", and what the
// user can do); the old model stays as it was and no ".part" file is left behind.
void ensure_model(const StatusCallback& log, const fs::path& model = MODEL,
                  const std::string& url = MODEL_URL);

}  // namespace zandolo
