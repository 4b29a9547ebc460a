#include "library/path_fit.h"

#include <stdexcept>

#include "library/file_names.h"
#include "library/text.h"

namespace zandolo {
namespace {

// The length of the UTF-8 sequence that starts with `lead`; 1 for a stray byte.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// The sequences of 4 bytes are the characters beyond U+FFFF: two UTF-16 units each.
std::size_t units_of(std::size_t sequence) { return sequence == 4 ? 2 : 1; }

std::size_t folder_units(const fs::path& folder) {
#ifdef _WIN32
  return folder.native().size();
#else
  return utf16_units(utf8(folder));
#endif
}

}  // namespace

std::size_t utf16_units(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t n = sequence_length(static_cast<unsigned char>(utf8[i]));
    units += units_of(n);
    i += n;
  }
  return units;
}

std::string fit_name(std::string_view name, std::string_view tail, const fs::path& folder,
                     std::optional<std::size_t> path_limit) {
  std::string cut = cut_utf8(name, FILE_NAME_MAX_BYTES > tail.size() ? FILE_NAME_MAX_BYTES - tail.size() : 0);
  if (path_limit) {
    // The folder, one separator, then the file name.
    const std::size_t used = folder_units(folder) + 1 + utf16_units(tail);
    const std::size_t room = *path_limit > used ? *path_limit - used : 0;
    std::size_t units = 0, end = 0;
    while (end < cut.size()) {
      const std::size_t n = sequence_length(static_cast<unsigned char>(cut[end]));
      if (units + units_of(n) > room) break;
      units += units_of(n);
      end += n;
    }
    cut.resize(end);
  }
  while (cut.ends_with(' ')) cut.pop_back();
  if (cut.empty() && !name.empty()) {
    throw std::runtime_error("The folder " + utf8(folder) +
                             " has too long a path: a file in it would pass the path length Windows allows.");
  }
  return cut;
}

}  // namespace zandolo
