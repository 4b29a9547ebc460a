#include "gui/import_task.h"

#include <chrono>
#include <utility>

#include "gui/thumbnail.h"
#include "library/imports.h"
#include "library/pictures.h"

namespace zandolo {
namespace {

ImportOutcome run(ImportTask::Kind kind, const fs::path& path, const std::map<std::string, PictureVersion>& known) {
  ImportOutcome out;
  try {
    out.name = kind == ImportTask::Kind::picture ? import_image(path) : import_pack(path).first;
    out.registry = build_registry();
  } catch (const std::exception& e) {
    out.error = e.what();
    return out;  // steps done before the failure stay done: a stored file stays
  }
  for (const auto& [name, entry] : *out.registry) {
    PictureVersion version = picture_version(entry.src);
    if (auto it = known.find(name); it != known.end() && it->second == version) continue;
    try {
      out.tiles[name] = {std::move(version), thumb_tile(object_rgba(name, *out.registry))};
    } catch (const std::exception&) {
      // No tile: the picker leaves the object out, as it does for any picture that fails.
    }
  }
  return out;
}

}  // namespace

ImportTask::ImportTask(Kind kind, fs::path path, std::map<std::string, PictureVersion> known)
    : kind_(kind),
      outcome_(std::async(std::launch::async, [kind, path = std::move(path), known = std::move(known)] {
        return run(kind, path, known);
      })) {}

ImportTask::~ImportTask() {
  if (outcome_.valid()) outcome_.wait();
}

std::optional<ImportOutcome> ImportTask::take() {
  if (!outcome_.valid() || outcome_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    return std::nullopt;
  return outcome_.get();
}

}  // namespace zandolo
