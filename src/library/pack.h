// The pack reader. An object pack (.zdlpack) is a ZIP archive holding "pack.json" (a JSON
// object with optional "id" and "name" texts and optional "objects", object name to metadata
// entry) and one PNG file per object at the archive's root, "NAME.png", in the archive's order.
// Any thread; keeps no state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"

namespace zandolo {

// Limits on what a pack may hold, checked by the declared sizes before anything is unpacked
// and again by the bytes actually unpacked. A member is one object's picture: a PNG of an
// object fit for the screen is a few MiB.
inline constexpr std::size_t PACK_MAX_OBJECTS = 1000;
inline constexpr std::uint64_t PACK_MAX_MEMBER_BYTES = 32ull << 20;
inline constexpr std::uint64_t PACK_MAX_TOTAL_BYTES = 512ull << 20;
// Stored members and headers can make a pack file a little larger than what it unpacks to.
inline constexpr std::uint64_t PACK_MAX_FILE_BYTES = PACK_MAX_TOTAL_BYTES + (64ull << 20);

// One object's PNG inside a pack, unpacked only when it is asked for: a pack in memory costs
// what its file holds, not what its members unpack to.
struct PackPicture {
  std::shared_ptr<const std::string> file;  // the whole pack file, shared by its objects
  std::uint64_t index;                      // the member in the archive's directory
  std::uint64_t size;                       // its unpacked size, within the limits above
  std::string member;                       // its name in the archive, for the user's texts
};

// What a pack file holds: its description ("id", "name"), metadata entries by object name,
// and each object's PNG in the pack's order.
struct PackContents {
  json info;
  json meta;
  std::vector<std::pair<std::string, PackPicture>> imgs;
};

// Reads a .zdlpack file. Writes nothing. Throws std::runtime_error with a text for the user
// when the file cannot be read or is not a valid pack: not a regular file or a ZIP, damaged,
// two members of one name, no pack.json or one that is no JSON object, a metadata value the
// engine can't use (unusable_meta_value, naming the object and the key), a member whose header
// is no PNG header or one over the picture size limits, members that overlap, or more than the
// limits above. Only the first bytes of each picture are unpacked, for its header: reading a
// pack costs what its file holds, however much its members unpack to.
PackContents open_pack(const fs::path& path);

// Unpacks and decodes every picture of `pack`, one at a time. Throws std::runtime_error naming
// the first member that does not unpack to its declared size or does not decode. What an
// import checks once, so that no later read of the pack needs to.
void check_pack_pictures(const PackContents& pack);

// The PNG bytes of `picture`. Throws std::runtime_error when they cannot be unpacked, or as
// soon as they stop looking like a PNG file (png_chunks.h).
std::string unpack_png(const PackPicture& picture);

}  // namespace zandolo
