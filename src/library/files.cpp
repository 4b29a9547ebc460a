#include "library/files.h"

#include <fstream>

#include "library/text.h"

namespace zandolo {

FileTooLarge::FileTooLarge(const fs::path& p, std::uintmax_t max_bytes)
    : std::runtime_error(utf8(p) + " is larger than " + std::to_string(max_bytes >> 20) + " MiB.") {}

std::string read_bytes(const fs::path& p, std::uintmax_t max_bytes) {
  // The type is tested before the open: opening a FIFO would wait for a writer.
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) throw std::runtime_error("Can't read " + utf8(p));
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("Can't read " + utf8(p));
  std::string out;
  char buf[1 << 16];
  while (in) {
    in.read(buf, sizeof buf);
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > max_bytes - out.size()) throw FileTooLarge(p, max_bytes);
    out.append(buf, got);
  }
  if (in.bad()) throw std::runtime_error("Can't read " + utf8(p));
  return out;
}

namespace {

// The value of `text`, parsed with deeper values refused as they start, before anything of
// them is built: copying and destroying JSON values recurses, so untrusted depth must never
// reach a value. A parse failure gives a discarded value.
json parse_limited(const std::string& text, bool& too_deep) {
  too_deep = false;
  const json::parser_callback_t refuse_deep = [&](int depth, json::parse_event_t event, json&) {
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= JSON_MAX_DEPTH)
      too_deep = true;
    return !too_deep;
  };
  return json::parse(text, refuse_deep, /*allow_exceptions=*/false);
}

}  // namespace

std::optional<json> parse_object(const std::string& text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  bool too_deep = false;
  json value = parse_limited(text, too_deep);
  if (too_deep || !value.is_object()) return std::nullopt;
  return value;
}

bool nested_too_deeply(const std::string& text) {
  bool too_deep = false;
  parse_limited(text, too_deep);
  return too_deep;
}

}  // namespace zandolo
