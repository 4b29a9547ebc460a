#include "library/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace zandolo {

std::string lower(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

std::string file_stem(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return name;
  if (name.find_first_not_of('.') > dot) return name;  // only dots before it: no extension
  return name.substr(0, dot);
}

}  // namespace zandolo
