// Fixtures shared by the object library's tests: a program folder and a data folder in a fresh
// temporary folder, real PNG files and real ZIP archives made with libzip.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sys/stat.h>
#include <zip.h>

#include "config/config.h"
#include "library/pack.h"
#include "test_support.h"
#include "zip_support.h"

namespace zandolo::test {

// APP and DATA point into a temporary folder for the life of the fixture.
struct Folders {
  TempDir tmp;
  fs::path app = tmp.path() / "app";
  fs::path data = tmp.path() / "appdata" / "Zandolo";
  Folders() { configure(app, data); }
};

inline std::string png_bytes(const cv::Mat& picture) {
  std::vector<uchar> buf;
  if (!cv::imencode(".png", picture, buf)) throw std::runtime_error("PNG encoding failed");
  return std::string(buf.begin(), buf.end());
}

inline void write_png(const fs::path& p, const cv::Mat& picture) { write_file(p, png_bytes(picture)); }

inline cv::Mat solid(int w, int h, cv::Scalar bgra = {10, 20, 30, 255}) {
  return cv::Mat(h, w, CV_8UC4, bgra);
}

// A phone photo of `side` x `side` pixels, 8-bit BGR: the rocket test photo scaled up, so it
// holds real detail, and compresses as a photo does.
inline cv::Mat photo(int side) {
  const cv::Mat rocket = cv::imread((data_dir() / "rocket.jpg").string(), cv::IMREAD_COLOR);
  if (rocket.empty()) throw std::runtime_error("rocket.jpg is missing; run scripts/make_test_photos.sh");
  cv::Mat big;
  cv::resize(rocket, big, {side, side}, 0, 0, cv::INTER_CUBIC);
  return big;
}

inline std::string jpeg_bytes(const cv::Mat& picture) {
  std::vector<uchar> buf;
  if (!cv::imencode(".jpg", picture, buf)) throw std::runtime_error("JPEG encoding failed");
  return std::string(buf.begin(), buf.end());
}

// A pack of `count` pictures, each `bytes`, deflated; one buffer serves them all, so a pack of
// hundreds of megabytes unpacked is made without holding them.
inline void write_pack_of_same(const fs::path& p, int count, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  zip_t* za = open_zip(p, ZIP_CREATE | ZIP_TRUNCATE);
  const std::string description = "{}";
  zip_file_add(za, "pack.json", zip_source_buffer(za, description.data(), description.size(), 0), 0);
  for (int i = 0; i < count; ++i) {
    const std::string name = "o" + std::to_string(i) + ".png";
    if (zip_file_add(za, name.c_str(), zip_source_buffer(za, bytes.data(), bytes.size(), 0), 0) < 0) {
      zip_discard(za);
      throw std::runtime_error("zip_file_add failed");
    }
  }
  if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
}

// A PNG signature and header chunk saying `side` x `side`, then zeros up to `size` bytes: a
// member whose header passes and whose picture never decodes.
inline std::string png_header_then_zeros(int side, std::size_t size) {
  std::string png = png_bytes(cv::Mat(1, 1, CV_8UC4, cv::Scalar(0, 0, 0, 255))).substr(0, 33);
  for (int i = 0; i < 4; ++i) png[16 + i] = png[20 + i] = static_cast<char>(side >> (24 - 8 * i));
  png.resize(size, '\0');
  return png;
}

// `depth` arrays nested in one another, closed or cut off: JSON that a recursive reader
// cannot survive.
inline std::string nested_arrays(int depth, bool closed = true) {
  return std::string(depth, '[') + (closed ? std::string(depth, ']') : "");
}

// Files that never end when read: a FIFO without a writer blocks its open, /dev/zero runs on.
// Windows keeps no FIFOs in folders and makes links only for administrators; there a folder
// of that name stands for what is no regular file.
inline void make_fifo(const fs::path& p) {
  fs::create_directories(p.parent_path());
#ifdef _WIN32
  fs::create_directory(p);
#else
  if (mkfifo(p.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
#endif
}
inline void link_to_dev_zero(const fs::path& p) {
  fs::create_directories(p.parent_path());
#ifdef _WIN32
  fs::create_directory(p);
#else
  fs::create_symlink("/dev/zero", p);
#endif
}

using Members = std::vector<std::pair<std::string, std::string>>;  // name, bytes

// A real ZIP archive holding `members` in this order, deflated unless `stored`.
inline void write_zip(const fs::path& p, const Members& members, bool stored = false) {
  fs::create_directories(p.parent_path());
  zip_t* za = open_zip(p, ZIP_CREATE | ZIP_TRUNCATE);
  for (const auto& [name, bytes] : members) {
    zip_source_t* src = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
    const zip_int64_t i = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (i < 0) {
      zip_source_free(src);
      zip_discard(za);
      throw std::runtime_error("zip_file_add failed");
    }
    zip_set_file_compression(za, i, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
}

// A pack file: pack.json first, then one PNG per object.
inline void write_pack(const fs::path& p, const json& description,
                       const std::vector<std::pair<std::string, cv::Mat>>& objects) {
  Members m{{"pack.json", description.dump()}};
  for (const auto& [name, picture] : objects) m.emplace_back(name + ".png", png_bytes(picture));
  write_zip(p, m);
}

// `bytes` as the one member of a pack file in memory, the way the registry holds a pack object.
inline PackPicture packed(const std::string& bytes) {
  TempDir t;
  write_zip(t.path() / "one.zip", {{"one.png", bytes}});
  return {std::make_shared<const std::string>(read_file(t.path() / "one.zip")), 0, bytes.size()};
}

}  // namespace zandolo::test
