// Which version of an object's picture a registry entry names: the file with its stamp, or the
// pack member within the pack file as one read of it holds it. Two equal versions are the same
// picture, so what was made of one (a picker tile) serves the other. Any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "config/config.h"
#include "library/registry.h"
#include "platform/file_stamp.h"

namespace zandolo {

struct PictureVersion {
  fs::path path;                              // a picture file, empty for a pack member
  platform::FileStamp stamp;                  // the file's stamp; zero when it cannot be had
  std::shared_ptr<const std::string> pack;    // the pack file's bytes: a rebuild reads a changed pack anew
  std::uint64_t member = 0;

  bool operator==(const PictureVersion&) const = default;
};

// The version `src` names now. Never throws: a file whose stamp cannot be had gets a zero stamp.
PictureVersion picture_version(const PictureSource& src);

}  // namespace zandolo
