#include "library/imports.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "library/background.h"
#include "library/catalog.h"
#include "library/file_names.h"
#include "library/files.h"
#include "library/pack.h"
#include "library/path_fit.h"
#include "library/picture_decode.h"
#include "library/pictures.h"
#include "library/registry.h"
#include "library/text.h"
#include "platform/platform.h"

namespace zandolo {
namespace {

constexpr const char* NOT_A_PICTURE = "That file isn't a picture I can open.";
constexpr const char* NOTHING_TO_SHOW =
    "That picture is fully transparent: there is nothing of it to show. Pick a picture in which the object can be seen.";
constexpr std::string_view PICTURE_EXTENSION = ".png";
constexpr std::string_view PACK_EXTENSION = ".zdlpack";
// Where a pack is copied before it takes its id's place; no pack file by its extension.
constexpr const char* PACK_IMPORT_TEMP = "import.zdlpack.part";

// The picture as the 8-bit picture to store: BGRA, background removed when it had no alpha.
cv::Mat bgra_to_store(cv::Mat picture) {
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

cv::Mat picture_to_store(const fs::path& path) {
  // Before any open: a device name would open the device (reading a console waits forever).
  if (auto why = unopenable_name_text(path)) throw std::runtime_error(*why + " Rename the file, then add it again.");
  std::string bytes;
  try {
    bytes = read_bytes(path, PICTURE_MAX_FILE_BYTES);
  } catch (const std::exception&) {
    throw std::runtime_error(NOT_A_PICTURE);
  }
  const cv::Mat picture = decode_picture(bytes);  // a picture over the size limits throws its own text
  if (picture.empty()) throw std::runtime_error(NOT_A_PICTURE);
  cv::Mat stored = bgra_to_store(picture);
  // An object of nothing would show only floating eyes and a mouth.
  cv::Mat alpha;
  cv::extractChannel(stored, alpha, 3);
  if (cv::countNonZero(alpha) == 0) throw std::runtime_error(NOTHING_TO_SHOW);
  return stored;
}

bool is_taken(const std::string& name) {
  return std::find(STARTERS.begin(), STARTERS.end(), name) != STARTERS.end() || registry()->contains(name);
}

// `name` + `suffix`, the name cut as far as needed for the picture's file name, and its whole
// path where the system limits that, to fit.
std::string fitted(const std::string& name, const std::string& suffix) {
  return fit_name(name, suffix + std::string(PICTURE_EXTENSION), fs::absolute(USER_OBJ_DIR),
                  platform::path_length_limit()) +
         suffix;
}

// `name` + `tag` (" (mine)" or nothing), else the first with " 2", " 3", ... behind that names
// no device on Windows and no file that exists yet, so an import never replaces a picture.
std::string free_name(const std::string& name, const std::string& tag) {
  for (int n = 1;; ++n) {
    std::string suffix = tag;
    if (n > 1) suffix.append(" ").append(std::to_string(n));
    const std::string candidate = fitted(name, suffix);
    const std::string file = candidate + std::string(PICTURE_EXTENSION);
    std::error_code ec;
    if (file_name_problem(file) == NameProblem::none && !fs::exists(fs::symlink_status(USER_OBJ_DIR / utf8_path(file), ec)))
      return candidate;
  }
}

void write_new_file(const fs::path& p, const std::vector<uchar>& bytes) {
  try {
    platform::write_whole_file(p, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const fs::filesystem_error& e) {
    throw std::runtime_error("Couldn't save the picture as " + utf8(p) + ": " + platform::error_text(e.code()) + ".");
  }
}

// A pack id names a file directly inside PACK_DIR on every system, so a pack made anywhere
// imports everywhere.
void check_pack_id(const std::string& id) {
  const std::string quoted = "The pack's id \"" + id + "\"";
  if (id == "." || id == "..") throw std::runtime_error(quoted + " can't be used as a file name.");
  switch (file_name_problem(id + std::string(PACK_EXTENSION))) {
    case NameProblem::none:
      return;
    case NameProblem::forbidden_character:
      throw std::runtime_error(quoted + " can't be used as a file name.");
    case NameProblem::control_character:
      throw std::runtime_error("The pack's id holds a control character, so it can't be used as a file name.");
    case NameProblem::device_name:
      throw std::runtime_error(quoted + " is a device name on Windows, so it can't be used as a file name.");
    case NameProblem::too_long:
      throw std::runtime_error("The pack's id is too long to be used as a file name.");
  }
}

// Copies `from` to `to` through a file beside it that takes its place only when complete, so
// a copy that fails part-way leaves the earlier pack of the same id whole.
void replace_with_copy(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (fs::equivalent(from, to, ec))  // a file is not copied onto itself
    throw fs::filesystem_error("cannot copy file", from, to, std::make_error_code(std::errc::file_exists));
  const fs::path temp = to.parent_path() / PACK_IMPORT_TEMP;
  try {
    platform::copy_file_over(from, temp);
    platform::replace_file(temp, to);
  } catch (const fs::filesystem_error&) {
    fs::remove(temp, ec);
    throw;
  }
}

}  // namespace

std::string import_image(const fs::path& path) {
  // Stored no larger than the engine keeps it: a phone photo would otherwise make a file ten
  // times its size, decoded whole at every start and every choice.
  const cv::Mat picture = fit_for_engine(picture_to_store(path));
  const std::string name = fitted(object_name_from_file(path), "");
  fs::create_directories(USER_OBJ_DIR);
  const std::string stored = free_name(name, is_taken(name) ? " (mine)" : "");

  std::vector<uchar> png;
  if (!cv::imencode(".png", picture, png)) throw std::runtime_error("Couldn't make a PNG of that picture.");
  write_new_file(USER_OBJ_DIR / utf8_path(stored + std::string(PICTURE_EXTENSION)), png);
  return stored;
}

std::pair<std::string, std::string> import_pack(const fs::path& path) {
  const PackContents pack = open_pack(path);
  check_pack_pictures(pack);
  const std::string id = pack.info.contains("id") ? pack.info["id"].get<std::string>()
                                                  : file_stem(utf8(path.filename()));
  check_pack_id(id);
  replace_with_copy(path, PACK_DIR / utf8_path(id + std::string(PACK_EXTENSION)));
  const std::string name = pack.info.contains("name") ? pack.info["name"].get<std::string>() : id;
  return {name, id};
}

}  // namespace zandolo
