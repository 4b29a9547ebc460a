#include "library/file_names.h"

#include <algorithm>
#include <array>

#include "platform/path_text.h"

namespace zandolo {
namespace {

// Names Windows opens as devices, whatever the case and extension.
constexpr std::array<std::string_view, 32> DEVICE_NAMES{
    "CON",  "PRN",  "AUX",  "NUL",  "CONIN$", "CONOUT$",
    "COM0", "COM1", "COM2", "COM3", "COM4",   "COM5",   "COM6", "COM7", "COM8", "COM9",
    "LPT0", "LPT1", "LPT2", "LPT3", "LPT4",   "LPT5",   "LPT6", "LPT7", "LPT8", "LPT9",
    // with a superscript one, two or three
    "COM\xC2\xB9", "COM\xC2\xB2", "COM\xC2\xB3", "LPT\xC2\xB9", "LPT\xC2\xB2", "LPT\xC2\xB3"};

constexpr std::string_view FORBIDDEN = "\\/:*?\"<>|";

bool is_device_name(std::string_view file_name) {
  // Windows looks at what stands before the first dot, without the spaces that end it.
  std::string_view base = file_name.substr(0, file_name.find('.'));
  while (base.ends_with(' ')) base.remove_suffix(1);
  std::string upper(base);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  return std::find(DEVICE_NAMES.begin(), DEVICE_NAMES.end(), upper) != DEVICE_NAMES.end();
}

}  // namespace

NameProblem file_name_problem(std::string_view file_name) {
  if (std::any_of(file_name.begin(), file_name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
    return NameProblem::control_character;
  if (file_name.find_first_of(FORBIDDEN) != std::string_view::npos) return NameProblem::forbidden_character;
  if (is_device_name(file_name)) return NameProblem::device_name;
  if (file_name.size() > FILE_NAME_MAX_BYTES) return NameProblem::too_long;
  return NameProblem::none;
}

std::optional<std::string> unopenable_name_text([[maybe_unused]] const std::filesystem::path& p) {
#ifdef _WIN32
  const std::string name = utf8(p.filename());
  if (is_device_name(name))
    return "\"" + name + "\" is a name Windows keeps for a device, so it opens no file of that name.";
  if (name.ends_with('.') || name.ends_with(' '))
    return "Windows finds no file named \"" + name + "\": it drops a dot or a space at the end of a name.";
#endif
  return std::nullopt;
}

std::string cut_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t end = max_bytes;
  // A continuation byte (10xxxxxx) at the cut means a character would be split: step back to its start.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

}  // namespace zandolo
