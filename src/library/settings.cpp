#include "library/settings.h"

#include <string_view>

#include "library/files.h"
#include "platform/platform.h"

namespace zandolo {
namespace {

// The settings file's content as a JSON object; nullopt when it is not a settings file.
// Throws when there is no such file or it cannot be read.
std::optional<json> read_settings_file() { return parse_object(read_bytes(SETTINGS, SETTINGS_MAX_FILE_BYTES)); }

// A regular file at SETTINGS that gives no settings: one the user may still want back.
bool unreadable_file_there() {
  std::error_code ec;
  if (!fs::is_regular_file(SETTINGS, ec)) return false;
  try {
    return !read_settings_file();
  } catch (const std::exception&) {
    return true;
  }
}

}  // namespace

fs::path unreadable_settings_copy(int n) {
  fs::path p = SETTINGS;
  p += n == 1 ? std::string(".unreadable") : ".unreadable-" + std::to_string(n);
  return p;
}

json load_settings() {
  json record = DEFAULTS();
  try {
    if (auto file = read_settings_file()) {
      for (auto& [key, value] : file->items()) record[key] = value;
    }
  } catch (const std::exception&) {
    // A missing, unreadable or oversized file gives the defaults.
  }
  return record;
}

void save_settings(const json& record) {
  // Written beside the file and renamed over it, so a failed write leaves the old file whole.
  fs::path tmp = SETTINGS;
  tmp += ".tmp";
  std::error_code ec;
  try {
    platform::write_whole_file(tmp, settings_text(record));
    if (unreadable_file_there()) {
      // Nothing the user had is destroyed: the file that could not be read goes aside, the
      // oldest kept copy making room.
      fs::remove(unreadable_settings_copy(UNREADABLE_SETTINGS_KEPT), ec);
      for (int n = UNREADABLE_SETTINGS_KEPT - 1; n >= 1; --n) {
        const fs::path older = unreadable_settings_copy(n);
        if (fs::exists(older, ec)) platform::replace_file(older, unreadable_settings_copy(n + 1));
      }
      platform::replace_file(SETTINGS, unreadable_settings_copy(1));
    }
    platform::replace_file(tmp, SETTINGS);
    return;
  } catch (const std::exception&) {
  }
  fs::remove(tmp, ec);
}

}  // namespace zandolo
