#include "library/registry.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

#include "library/files.h"
#include "library/object_meta.h"
#include "library/text.h"
#include "platform/file_stamp.h"

namespace zandolo {
namespace {

std::atomic<std::shared_ptr<const Registry>> g_registry{std::make_shared<const Registry>()};

// What the last rebuild read of each pack file, by path: a file whose stamp is unchanged is not
// read or checked again. A pack that did not open is remembered as none.
struct ReadPack {
  platform::FileStamp stamp;
  std::optional<PackContents> contents;
};
std::mutex g_packs_mutex;  // rebuilds come one at a time; this only keeps that promise safe
std::map<fs::path, ReadPack> g_packs;

std::optional<PackContents> read_pack(const fs::path& path, const std::map<fs::path, ReadPack>& before,
                                      std::map<fs::path, ReadPack>& now) {
  platform::FileStamp stamp;
  try {
    stamp = platform::file_stamp(path);
  } catch (const std::exception&) {
    return std::nullopt;  // gone, or no access: open_pack could not read it either
  }
  if (auto it = before.find(path); it != before.end() && it->second.stamp == stamp) {
    now[path] = it->second;
    return it->second.contents;
  }
  // The stamp is taken before the read: a file changed meanwhile has a new stamp next time.
  std::optional<PackContents> contents;
  try {
    contents = open_pack(path);
  } catch (const std::exception&) {
    // a pack that does not open adds nothing
  }
  now[path] = ReadPack{stamp, contents};
  return contents;
}

const json* find_entry(const json& table, const std::string& name) {
  auto it = table.find(name);
  return it == table.end() ? nullptr : &*it;
}

// Entry names of `folder` as UTF-8 text, in the listing's own order; none when it is missing
// or no folder. Throws when an existing folder cannot be listed.
std::vector<std::string> entry_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(utf8(e.path().filename()));
  return names;
}

}  // namespace

std::shared_ptr<const Registry> registry() { return g_registry.load(); }

std::shared_ptr<const Registry> build_registry() {
  auto reg = std::make_shared<Registry>();
  fs::create_directories(USER_OBJ_DIR);
  fs::create_directories(PACK_DIR);

  std::vector<fs::path> folders{OBJ_DIR};
  if (USER_OBJ_DIR.native() != OBJ_DIR.native()) folders.push_back(USER_OBJ_DIR);

  json metas = json::object();
  for (const auto& folder : folders) {
    try {
      if (auto file = parse_object(read_bytes(folder / "objects.json", METADATA_MAX_FILE_BYTES))) {
        for (auto& [name, entry] : file->items()) metas[name] = entry;
      }
    } catch (const std::exception&) {
      // An unusable objects.json adds nothing; the other file still applies.
    }
  }

  for (const auto& folder : folders) {
    std::vector<std::string> names = entry_names(folder);
    std::sort(names.begin(), names.end());  // byte order of UTF-8 is code-point order
    for (const auto& file : names) {
      if (!lower(file).ends_with(".png")) continue;
      const std::string name = file_stem(file);
      (*reg)[name] = RegistryEntry{folder / utf8_path(file), make_meta(find_entry(metas, name))};
    }
  }

  // Packs by lower-cased file name; the later folder's file wins a clash.
  std::map<std::string, fs::path> packfiles;
  for (const auto& folder : PACK_DIRS) {
    for (const auto& file : entry_names(folder)) {
      std::string key = lower(file);
      if (key.ends_with(".zdlpack")) packfiles[key] = folder / utf8_path(file);
    }
  }
  {
    const std::lock_guard lock(g_packs_mutex);
    std::map<fs::path, ReadPack> now;  // packs no longer there are forgotten
    for (const auto& [key, path] : packfiles) {
      const std::optional<PackContents> pack = read_pack(path, g_packs, now);
      if (!pack) continue;
      for (auto& [name, png] : pack->imgs) {
        (*reg)[name] = RegistryEntry{png, make_meta(find_entry(pack->meta, name))};
      }
    }
    g_packs = std::move(now);
  }

  return reg;
}

void publish_registry(std::shared_ptr<const Registry> reg) { g_registry.store(std::move(reg)); }

void refresh_registry() { publish_registry(build_registry()); }

std::vector<std::string> list_objects() {
  auto reg = registry();
  std::vector<std::string> names;
  names.reserve(reg->size());
  for (const auto& [name, entry] : *reg) names.push_back(name);
  return names;
}

json object_meta(const std::string& name) {
  auto reg = registry();
  auto it = reg->find(name);
  return it == reg->end() ? DEFAULT_META() : it->second.meta;
}

}  // namespace zandolo
