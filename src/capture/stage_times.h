// Time spent in each step of live capture, summed since the record was made: what the live
// bench reports per stage. Any thread; an add costs two relaxed atomic increments.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zandolo {

// display_prep (camera thread): the preview scaling and the blit's pixel layout; preview_draw
// and output_draw (GUI thread): the blits of new frames into the two windows.
enum class LiveStage { read, mirror, track, render, finish, display_prep, preview_draw, output_draw };
// Named apart from the engine's own stage table: both are linked into the live bench.
inline constexpr std::array<const char*, 8> LIVE_STAGE_NAMES{
    "frame read/decode", "mirror", "tracker", "render", "finish", "display prep", "preview blit", "output blit"};

class StageTimes {
 public:
  using Duration = std::chrono::steady_clock::duration;
  struct Total {
    double ms = 0;
    long count = 0;
  };

  void add(LiveStage s, Duration d) {
    const auto i = static_cast<std::size_t>(s);
    ns_[i].fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(), std::memory_order_relaxed);
    count_[i].fetch_add(1, std::memory_order_relaxed);
  }
  Total total(LiveStage s) const {
    const auto i = static_cast<std::size_t>(s);
    return {static_cast<double>(ns_[i].load(std::memory_order_relaxed)) / 1e6,
            static_cast<long>(count_[i].load(std::memory_order_relaxed))};
  }

 private:
  std::array<std::atomic<std::int64_t>, LIVE_STAGE_NAMES.size()> ns_{}, count_{};
};

// Adds the time from its making to its end to `stage`.
class StageTimer {
 public:
  StageTimer(StageTimes& times, LiveStage stage) : times_(times), stage_(stage) {}
  ~StageTimer() { times_.add(stage_, std::chrono::steady_clock::now() - start_); }
  StageTimer(const StageTimer&) = delete;
  StageTimer& operator=(const StageTimer&) = delete;

 private:
  StageTimes& times_;
  LiveStage stage_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// fn(), its time added to `stage`.
template <typename Fn>
auto timed(StageTimes& times, LiveStage stage, Fn&& fn) {
  StageTimer timer(times, stage);
  return fn();
}

}  // namespace zandolo
