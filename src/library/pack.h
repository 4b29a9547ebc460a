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
// and again by the bytes actually unpacked.
inline constexpr std::size_t PACK_MAX_OBJECTS = 1000;
inline constexpr std::uint64_t PACK_MAX_MEMBER_BYTES = 64ull << 20;
inline constexpr std::uint64_t PACK_MAX_TOTAL_BYTES = 512ull << 20;

// What a pack file holds: its description ("id", "name"), metadata entries by object name,
// and each object's PNG bytes in the pack's order.
struct PackContents {
  json info;
  json meta;
  std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> imgs;
};

// Reads a .zdlpack file. Writes nothing. Throws std::runtime_error with a text for the user
// when the file cannot be read or is not a valid pack: not a ZIP, damaged, no pack.json or one
// that is no JSON object, a member that is not a PNG picture, members that overlap, or more
// than the limits above.
PackContents open_pack(const fs::path& path);

}  // namespace zandolo
