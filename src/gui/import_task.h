// An import run on a thread of its own, so the window and the live output keep moving while a
// picture is decoded and cleared of its background or a pack is unpacked and checked: the
// import itself, the registry rebuild that lists what it added, and the picker tiles of the
// pictures that are new or changed. It never touches Tk; the GUI thread takes its outcome and
// publishes the registry. One task at a time.
#pragma once

#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "config/config.h"
#include "library/picture_version.h"
#include "library/registry.h"

namespace zandolo {

struct ImportOutcome {
  std::string name;   // the new object's name, or the pack's display name
  std::string error;  // the failure's text for the user; empty when everything went well
  // The rebuilt registry, to be published; null when the import or the rebuild failed.
  std::shared_ptr<const Registry> registry;
  struct Tile {
    PictureVersion version;
    cv::Mat picture;  // thumb_tile's 70 x 70 BGR tile
  };
  std::map<std::string, Tile> tiles;  // by object name: the pictures not in `known`
};

class ImportTask {
 public:
  enum class Kind { picture, pack };

  // Starts importing the file at `path`. `known` holds the picture versions whose tiles the
  // picker has already; only the others are made.
  ImportTask(Kind kind, fs::path path, std::map<std::string, PictureVersion> known);
  // Waits for the import to end, so that closing the window never cuts a file short.
  ~ImportTask();
  ImportTask(const ImportTask&) = delete;
  ImportTask& operator=(const ImportTask&) = delete;

  Kind kind() const { return kind_; }
  // The outcome once the import has ended, else nullopt; given once.
  std::optional<ImportOutcome> take();

 private:
  Kind kind_;
  std::future<ImportOutcome> outcome_;
};

}  // namespace zandolo
