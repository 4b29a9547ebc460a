#include "library/imports.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "library/background.h"
#include "library/catalog.h"
#include "library/files.h"
#include "library/pack.h"
#include "library/picture_decode.h"
#include "library/registry.h"
#include "library/text.h"
#include "platform/platform.h"

namespace zandolo {
namespace {

constexpr const char* NOT_A_PICTURE = "That file isn't a picture I can open.";

// The picture as the 8-bit picture to store: BGRA, background removed when it had no alpha.
cv::Mat picture_to_store(const fs::path& path) {
  std::string bytes;
  try {
    bytes = read_bytes(path);
  } catch (const std::exception&) {
    throw std::runtime_error(NOT_A_PICTURE);
  }
  cv::Mat picture = decode_picture(bytes);  // a picture over the size limits throws its own text
  if (picture.empty()) throw std::runtime_error(NOT_A_PICTURE);
  switch (picture.channels()) {
    case 1:
      cv::cvtColor(picture, picture, cv::COLOR_GRAY2BGR);
      return remove_background(picture);
    case 3:
      return remove_background(picture);
    case 4:
      return picture;
    default:
      throw std::runtime_error(NOT_A_PICTURE);
  }
}

bool is_taken(const std::string& name) {
  return std::find(STARTERS.begin(), STARTERS.end(), name) != STARTERS.end() || registry()->contains(name);
}

// `name`, or the first of "NAME 2", "NAME 3", ... whose file does not exist yet, so an import
// never replaces a picture already in the folder.
std::string free_name(const std::string& name) {
  std::string candidate = name;
  for (int n = 2;; ++n) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(USER_OBJ_DIR / utf8_path(candidate + ".png"), ec))) return candidate;
    candidate = name + " " + std::to_string(n);
  }
}

void write_new_file(const fs::path& p, const std::vector<uchar>& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::error_code ec;
    fs::remove(p, ec);
    throw std::runtime_error("Couldn't save the picture as " + utf8(p) + ".");
  }
}

// A pack id names a file directly inside PACK_DIR on every system: no separator of any
// system, no drive or stream colon, no NUL (which would cut the name short), not "." or "..".
bool safe_pack_id(const std::string& id) {
  return id.find_first_of(std::string("/\\:\0", 4)) == std::string::npos && id != "." && id != "..";
}

}  // namespace

std::string import_image(const fs::path& path) {
  const cv::Mat picture = picture_to_store(path);
  std::string name = object_name_from_file(path);
  if (is_taken(name)) name += " (mine)";
  fs::create_directories(USER_OBJ_DIR);
  name = free_name(name);

  std::vector<uchar> png;
  if (!cv::imencode(".png", picture, png)) throw std::runtime_error("Couldn't make a PNG of that picture.");
  write_new_file(USER_OBJ_DIR / utf8_path(name + ".png"), png);
  return name;
}

std::pair<std::string, std::string> import_pack(const fs::path& path) {
  const PackContents pack = open_pack(path);
  const std::string id = pack.info.contains("id") ? pack.info["id"].get<std::string>()
                                                  : file_stem(utf8(path.filename()));
  if (!safe_pack_id(id))
    throw std::runtime_error("The pack's id \"" + id + "\" can't be used as a file name.");
  platform::copy_file_over(path, PACK_DIR / utf8_path(id + ".zdlpack"));
  const std::string name = pack.info.contains("name") ? pack.info["name"].get<std::string>() : id;
  return {name, id};
}

}  // namespace zandolo
