// Telling the user when the camera stops sending pictures (unplugged, or taken by another
// program), which the frame rate alone would hide: it keeps its last value. Any thread.
#pragma once

#include <chrono>

#include "capture/shared.h"

namespace zandolo {

// How long the camera may send nothing before the user is told.
inline constexpr std::chrono::milliseconds STALL_AFTER{2000};

inline constexpr const char* NO_PICTURE =
    "No picture is arriving from the camera. Is it unplugged, or in use by another program?";

// True while the camera runs, is open, and has sent no frame for STALL_AFTER or longer.
bool camera_stalled(const Shared& shared, std::chrono::steady_clock::time_point now);

}  // namespace zandolo
