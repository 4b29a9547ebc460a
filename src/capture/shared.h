// The record that the control window and the camera thread share. Each entry is read and
// replaced whole and atomically, so a reader sees either the old value or the new one; a
// stored value is never changed afterwards. Any thread may call any member.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "capture/display_frames.h"
#include "capture/stage_times.h"
#include "engine/engine.h"
#include "config/params.h"

namespace zandolo {

struct Shared {
  std::atomic<std::shared_ptr<const Params>> params;  // written by the GUI thread
  std::atomic<bool> running{false};
  std::atomic<std::shared_ptr<const cv::Mat>> full;     // newest output frame, 8-bit BGR
  std::atomic<std::shared_ptr<const LayerPair>> rgba;   // newest layer pair
  // The newest output frame made ready to draw, from the same frame as `full` (published
  // just before it). The GUI thread says what to make: the area the preview picture must fit
  // and whether the output window is open.
  std::atomic<std::shared_ptr<const DisplayFrame>> display;
  std::atomic<cv::Size> preview_box{PREVIEW_AREA};
  std::atomic<bool> output_open{false};
  std::atomic<std::shared_ptr<const std::string>> msg{std::make_shared<const std::string>()};
  std::atomic<double> fps{0.0};
  // Since when the camera thread has been waiting for a frame: the opening of the camera, then
  // each frame's arrival; the clock's epoch while no camera is open. Written by the camera thread.
  std::atomic<std::chrono::steady_clock::time_point> frame_wait_since{};
  StageTimes times;  // what each step of live capture has cost

  // The status callback: stores `m` as the status text, which the display timer shows.
  void log(std::string m) { msg.store(std::make_shared<const std::string>(std::move(m))); }
  std::string status() const { return *msg.load(); }
};

}  // namespace zandolo
