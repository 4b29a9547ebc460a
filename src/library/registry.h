// The object registry: every object the user can choose, with where its picture comes from
// and its metadata. Rebuilt by one thread at a time (at start-up, then by each import);
// read from any thread through snapshots.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "config/config.h"
#include "library/pack.h"

namespace zandolo {

// A picture file (starters, own pictures) or a pack object's PNG inside its pack.
using PictureSource = std::variant<fs::path, PackPicture>;

struct RegistryEntry {
  PictureSource src;
  json meta;  // DEFAULT_META's five keys first, then the object's own extra keys (make_meta)
};

// Keyed by object name. std::map orders UTF-8 text by code point, the listing order.
using Registry = std::map<std::string, RegistryEntry>;

// The registry as the last rebuild left it (empty before the first). Never null; the snapshot
// never changes under its holder.
std::shared_ptr<const Registry> registry();

// A new registry from the objects folders, objects.json files and pack files. A pack file
// whose stamp (platform/file_stamp.h) is that of the last build is not read again: its objects
// come from that read. One build at a time; any thread. Throws
// std::filesystem::filesystem_error when an objects or packs folder cannot be created or
// listed; a bad single file is skipped.
std::shared_ptr<const Registry> build_registry();

// Makes `reg` the registry in one step: no reader ever sees a registry partly built.
void publish_registry(std::shared_ptr<const Registry> reg);

// build_registry, then publish_registry.
void refresh_registry();

// Every registered name in code-point order.
std::vector<std::string> list_objects();

// A copy of the named object's metadata, or DEFAULT_META() when it is not registered.
json object_meta(const std::string& name);

}  // namespace zandolo
