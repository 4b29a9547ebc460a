#include "platform/path_text.h"

namespace zandolo {

std::string utf8(const std::filesystem::path& p) {
  // In the platform's own form: a path Tk's file dialog gave reads C:/x/y.png on Windows.
  std::filesystem::path preferred = p;
  preferred.make_preferred();
  const std::u8string s = preferred.u8string();
  return std::string(s.begin(), s.end());
}

std::filesystem::path utf8_path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace zandolo
