// Zandolo: your real eyes and mouth on anything.
#include <opencv2/core/utility.hpp>

#include "app/startup_failure.h"
#include "capture/camera.h"
#include "config/config.h"
#include "gui/control_window.h"
#include "kernels/kernels.h"
#include "platform/platform.h"

int main() {
  // One OpenCV thread for the whole process: the streamer's processor belongs to the game and
  // the encoder first, and a second thread costs more than it saves (OPENCV_THREADS).
  cv::setNumThreads(zandolo::OPENCV_THREADS);
  // The kernel set is chosen here, once, before any thread runs a kernel.
  zandolo::kernels();
  try {
    const zandolo::fs::path data = zandolo::platform::data_folder();
    try {
      zandolo::configure(zandolo::platform::executable_dir(), data);
    } catch (const zandolo::fs::filesystem_error& e) {
      throw zandolo::DataFolderFailure(data, e.code().message());
    }
    zandolo::run_gui();
    zandolo::end_process(0);
  } catch (const std::exception& e) {
    zandolo::show_startup_failure(zandolo::startup_failure_text(e));
    zandolo::end_process(1);
  } catch (...) {
    zandolo::show_startup_failure(zandolo::startup_failure_text(std::runtime_error("an unknown error.")));
    zandolo::end_process(1);
  }
}
