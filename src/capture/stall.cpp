/*
 * Decides from the shared record whether the camera has stopped delivering frames long enough to
 * warn.
 */
#include "capture/stall.h"

namespace zandolo {

bool camera_stalled(const Shared& shared, std::chrono::steady_clock::time_point now) {
  const auto since = shared.frame_wait_since.load();
  return shared.running.load() && since != std::chrono::steady_clock::time_point{} && now - since >= STALL_AFTER;
}

}  // namespace zandolo
