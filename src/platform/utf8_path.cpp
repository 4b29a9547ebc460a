/*
 * Converts paths to and from UTF-8 text by copying bytes through std::u8string both ways.
 */
#include "platform/utf8_path.h"

namespace zandolo {

std::string utf8(const std::filesystem::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

std::filesystem::path utf8_path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace zandolo
