// Where rendering and finishing spend their time, summed per stage on the calling thread, for
// the engine bench: a stage costs two clock reads. Thread-local: each thread sees only its own
// sums, in milliseconds, from the start of the thread or the last reset_stage_ms().
#pragma once

#include <array>
#include <chrono>
#include <cstddef>

namespace zandolo {

enum class Stage { ObjectWarp, FeatureMasks, FeaturePatches, FeatureWarp, Compose, Count };

inline constexpr std::array<const char*, static_cast<std::size_t>(Stage::Count)> STAGE_NAMES = {
    "object warp", "feature masks", "feature patches", "feature warp", "compose"};

using StageMs = std::array<double, static_cast<std::size_t>(Stage::Count)>;

inline StageMs& stage_ms() {
  thread_local StageMs ms{};
  return ms;
}

inline void reset_stage_ms() { stage_ms().fill(0); }

// Adds the time from its construction to its end to one stage.
class StageClock {
 public:
  explicit StageClock(Stage s) : stage_(s) {}
  StageClock(const StageClock&) = delete;
  StageClock& operator=(const StageClock&) = delete;
  ~StageClock() {
    const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start_;
    stage_ms()[static_cast<std::size_t>(stage_)] += spent.count();
  }

 private:
  Stage stage_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace zandolo
