// A .zdlpack file as an import or a registry rebuild opens it: it is read or refused with a
// text, never more.
#include <cstdint>
#include <stdexcept>

#include "fuzz_folders.h"
#include "library/pack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const zandolo::fuzz::Folders folders;
  const zandolo::fs::path pack = zandolo::DATA / "fuzz.zdlpack";
  zandolo::fuzz::write_input(pack, data, size);
  try {
    zandolo::check_pack_pictures(zandolo::open_pack(pack));  // all an import reads
  } catch (const std::runtime_error&) {
  }
  return 0;
}
