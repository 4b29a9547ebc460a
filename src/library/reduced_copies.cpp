#include "library/reduced_copies.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "library/files.h"
#include "library/picture_decode.h"
#include "library/text.h"
#include "platform/platform.h"

namespace zandolo {
namespace {

fs::path copies_dir() { return DATA / "cache" / "pictures"; }

// FNV-1a: stable across runs and builds, so a copy made by one run serves the next.
struct Hash {
  std::uint64_t h = 0xcbf29ce484222325ull;
  void add(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  }
  template <class T>
  void add(const T& v) { add(&v, sizeof v); }
  std::string hex() const {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
  }
};

// Copies of one source share the part before the dash.
std::string source_key(const fs::path& source) {
  Hash h;
  const std::string text = utf8(source);
  h.add(text.data(), text.size());
  return h.hex() + "-";
}

std::string copy_name(const fs::path& source, const platform::FileStamp& stamp) {
  Hash h;
  h.add(stamp.volume), h.add(stamp.file), h.add(stamp.size), h.add(stamp.modified);
  return source_key(source) + h.hex() + ".png";
}

std::atomic<unsigned> g_temp_count{0};

// A name for a copy being written that no other writer, in this program or another one
// running at the same time, uses.
std::string temp_name() {
  static const unsigned run = std::random_device{}();
  return "copy-" + std::to_string(run) + "-" + std::to_string(++g_temp_count) + ".part";
}

}  // namespace

cv::Mat reduced_copy(const fs::path& source, const platform::FileStamp& stamp) {
  try {
    const cv::Mat copy = decode_picture(read_bytes(copies_dir() / copy_name(source, stamp), PICTURE_MAX_FILE_BYTES));
    if (copy.type() == CV_8UC4) return copy;
  } catch (const std::exception&) {
    // No copy, or one that cannot be read: the picture is reduced again.
  }
  return {};
}

void keep_reduced_copy(const fs::path& source, const platform::FileStamp& stamp, const cv::Mat& reduced) {
  try {
    const fs::path dir = copies_dir();
    fs::create_directories(dir);
    std::vector<uchar> png;
    if (!cv::imencode(".png", reduced, png)) return;
    // A name of its own per writer, so two keeping the same copy never mix their bytes.
    const fs::path temp = dir / temp_name();
    {
      std::ofstream out(temp, std::ios::binary);
      out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
      if (!out.flush()) {
        out.close();
        std::error_code ec;
        fs::remove(temp, ec);
        return;
      }
    }
    const std::string name = copy_name(source, stamp), key = source_key(source);
    platform::replace_file(temp, dir / name);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      const std::string other = utf8(e.path().filename());
      if (other.starts_with(key) && other != name) fs::remove(e.path(), ec);
    }
  } catch (const std::exception&) {
    // The copy only saves time.
  }
}

}  // namespace zandolo
