#include "library/error_log.h"

#include <fstream>
#include <iterator>

#include "library/file_names.h"
#include "platform/platform.h"

namespace zandolo {
namespace {

std::string entry_for(const std::string& text, std::time_t when) {
  const std::tm local = platform::local_time(when);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "[%Y-%m-%d %H:%M:%S] ", &local);
  std::string entry = stamp + text;
  // Room for the line break; an entry alone never fills the whole log.
  entry = cut_utf8(entry, ERROR_LOG_MAX_BYTES / 2 - 1);
  return entry + "\n";
}

// The newest entries of `log` that take at most `keep` bytes; entries start at a line that
// starts with "[", after a line break.
std::string newest_entries(const std::string& log, std::size_t keep) {
  if (log.size() <= keep) return log;
  const std::size_t start = log.find("\n[", log.size() - keep);
  return start == std::string::npos ? std::string() : log.substr(start + 1);
}

}  // namespace

void append_error_log(const fs::path& file, const std::string& text, std::time_t when) try {
  const std::string entry = entry_for(text, when);
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec || size + entry.size() <= ERROR_LOG_MAX_BYTES) {
    std::ofstream(file, std::ios::binary | std::ios::app) << entry;
    return;
  }
  std::string log;
  {
    std::ifstream in(file, std::ios::binary);
    log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  fs::path part = file;
  part += ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << newest_entries(log, ERROR_LOG_MAX_BYTES / 2) << entry;
    if (!out) return;
  }
  platform::replace_file(part, file);
} catch (const std::exception&) {
  // The error was reported on the standard error stream already.
}

}  // namespace zandolo
