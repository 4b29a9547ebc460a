#include "library/settings.h"

#include <fstream>

#include "library/files.h"
#include "platform/platform.h"

namespace zandolo {

json load_settings() {
  json record = DEFAULTS();
  try {
    if (auto file = parse_object(read_bytes(SETTINGS, SETTINGS_MAX_FILE_BYTES))) {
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
    const std::string text = settings_text(record);
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << text;
      out.close();
      if (!out) throw std::runtime_error("settings not written");
    }
    platform::replace_file(tmp, SETTINGS);
    return;
  } catch (const std::exception&) {
  }
  fs::remove(tmp, ec);
}

}  // namespace zandolo
