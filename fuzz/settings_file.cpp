// settings.json as the program reads it at start and writes it back at close: whatever the
// file holds, both steps must come back (a broken file gives the defaults).
#include <cstdint>

#include "fuzz_folders.h"
#include "library/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const zandolo::fuzz::Folders folders;
  zandolo::fuzz::write_input(zandolo::SETTINGS, data, size);
  zandolo::save_settings(zandolo::load_settings());
  return 0;
}
