// Zandolo: your real eyes and mouth on anything.
#include "capture/camera.h"
#include "config/config.h"
#include "gui/control_window.h"
#include "platform/platform.h"

int main() {
  try {
    zandolo::configure(zandolo::platform::executable_dir(), zandolo::platform::data_folder());
    zandolo::run_gui();
    zandolo::end_process(0);
  } catch (...) {
    // The windowed program has nowhere to show a start-up failure; it just ends.
    zandolo::end_process(1);
  }
}
