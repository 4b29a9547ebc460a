// Zandolo: your real eyes and mouth on anything.
#include "config/config.h"
#include "gui/control_window.h"
#include "platform/platform.h"

int main() {
  try {
    zandolo::configure(zandolo::platform::executable_dir(), zandolo::platform::data_folder());
    zandolo::run_gui();
    return 0;
  } catch (...) {
    // The windowed program has nowhere to show a start-up failure; it just ends.
    return 1;
  }
}
