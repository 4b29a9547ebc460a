// Snapshots: the newest layer pair, without the background, as a transparent PNG file.
// Any thread; the control window calls them on the GUI thread.
#pragma once

#include <ctime>

#include <opencv2/core.hpp>

#include "config/config.h"
#include "engine/engine.h"

namespace zandolo {

// The layers as 8-bit BGRA: colour as the layer holds it, whatever the alpha, and alpha x 255,
// each clipped to 0..255 and truncated toward zero (255.7 gives 255, -3.2 gives 0; alpha
// 0.999 gives 254). A new array; the layers are not modified.
cv::Mat snapshot_bgra(const LayerPair& layers);

// SNAP_DIR / "snapshot_%Y%m%d_%H%M%S.png" for the local time `when`.
fs::path snapshot_path(std::time_t when);

// Creates SNAP_DIR and saves snapshot_bgra(layers) there as a PNG with alpha, named
// snapshot_path(when), or, when that name is taken, the first free of "..._2.png",
// "..._3.png", ...; returns the path. Never replaces a file: the PNG is written under a
// temporary name in SNAP_DIR and then given its name, so no file of that name is ever half
// written either. Throws std::runtime_error with the user's text, which gives the system's
// reason (a full disk, a read-only folder, ...), when the folder or the file cannot be
// written; no temporary file is left then.
fs::path save_snapshot(const LayerPair& layers, std::time_t when = std::time(nullptr));

}  // namespace zandolo
