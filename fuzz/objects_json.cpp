// objects.json, the metadata of the pictures in an objects folder, as a registry rebuild reads
// it: a bad file adds nothing and never stops the rebuild.
#include <cstdint>

#include "fuzz_folders.h"
#include "library/registry.h"

namespace {

// Pictures named as the seeds' entries, so that metadata lands on registered objects. The
// registry does not open them.
struct ObjectsFolder {
  zandolo::fuzz::Folders folders;
  ObjectsFolder() {
    for (const char* name : {"Potato.png", "Egg.png", "Rock.png"}) zandolo::fuzz::write_input(zandolo::OBJ_DIR / name, nullptr, 0);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ObjectsFolder folder;
  zandolo::fuzz::write_input(zandolo::OBJ_DIR / "objects.json", data, size);
  zandolo::refresh_registry();
  for (const auto& name : zandolo::list_objects()) (void)zandolo::object_meta(name);
  return 0;
}
