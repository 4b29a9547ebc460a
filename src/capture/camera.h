// The camera thread: opens the camera, and frame after frame has the tracker find the face and
// the engine render and compose it, publishing the newest result in the shared record.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <opencv2/videoio.hpp>

#include "capture/shared.h"
#include "config/config.h"
#include "engine/engine.h"

namespace zandolo {

// Opens the capture source for a camera index; the result may be closed (isOpened false).
// May throw; the camera thread reports that like any other failure.
using OpenCapture = std::function<std::unique_ptr<cv::VideoCapture>(int index)>;

// The device `index` through the platform's camera back end (DirectShow on Windows, V4L2 here).
std::unique_ptr<cv::VideoCapture> open_camera(int index);

// Runs the body of a camera thread on a thread of its own and returns at once.
using LaunchThread = std::function<void(std::function<void()> body)>;

// A detached thread: the process does not wait for it at exit.
void launch_detached(std::function<void()> body);

// Everything a camera thread uses. Threads hold it by shared_ptr, so it stays valid when the
// window is gone or the process exits while a thread still runs.
struct CameraContext {
  std::shared_ptr<Shared> shared;
  std::shared_ptr<Engine> engine;
  OpenCapture open = open_camera;  // set before a START; read by the thread it starts
  LaunchThread launch = launch_detached;  // set before a START; tests keep their threads to join
  std::string model_url = MODEL_URL;      // where a missing face model is fetched; set before a START

  // One camera thread at a time. A START that comes while a thread is still ending starts a
  // thread that waits until the one before it has released the camera. A thread ends its loop
  // once a newer start exists (a STOP and a START set `running` false and true again before
  // it looked), and only the thread of the newest start clears `running` when it ends, so
  // the end of one thread never stops the next.
  std::mutex turn;
  std::condition_variable turn_free;
  std::atomic<std::uint64_t> starts{0};  // number of the newest start, written under `turn`
  bool busy = false;                     // a camera thread is past its wait, under `turn`
};

// START: sets `running` and starts a camera thread through `launch`; returns at once. GUI
// thread. The thread takes its own copy of the model path.
void start_camera(const std::shared_ptr<CameraContext>& ctx);

// The body of the camera thread of start number `start` (start_camera runs it), from its wait
// for its turn to the release of the camera, with the face model at `model`; a thread whose
// start was overtaken while it waited returns at once. Catches every failure: the status then
// reads "ERROR: " and the first 300 characters of its text, and the full report goes to the
// standard error stream.
void worker(CameraContext& ctx, std::uint64_t start, const fs::path& model);

// Ends the process with exit status `code`, after flushing the standard streams, without
// destroying static objects: a camera thread may still run and use them (ours, such as the
// registry, and the libraries' own). The program ends this way once its window is gone.
[[noreturn]] void end_process(int code);

// The first `n` characters (code points) of UTF-8 `text`; the whole text when it is shorter.
std::string first_chars(const std::string& text, std::size_t n);

}  // namespace zandolo
