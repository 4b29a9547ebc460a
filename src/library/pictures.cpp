/*
 * Turns a registered object's picture into 8-bit BGRA. A pack member is unpacked and decoded. A
 * picture file is served from its reduced copy when one is kept for its path and stamp; otherwise
 * it is decoded, reduced to engine_size, and the copy is kept whenever reducing changed the size.
 * load_object then falls back to the registry's first entry, reduces the picture and adds its
 * alpha-weighted mean colour, and every failure reaches the caller as a text for the user.
 */
#include "library/pictures.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "library/files.h"
#include "library/picture_decode.h"
#include "library/reduced_copies.h"

namespace zandolo {
namespace {

// The decoded picture as CV_8UC4; empty when it has another number of channels.
cv::Mat to_bgra(cv::Mat picture) {
  // decode_picture already widens gray with alpha to four channels, so any count other than 1, 3
  // or 4 gives an empty Mat, which object_rgba reports as unopenable.
  switch (picture.channels()) {
    case 1:
      cv::cvtColor(picture, picture, cv::COLOR_GRAY2BGRA);
      return picture;
    case 3:
      cv::cvtColor(picture, picture, cv::COLOR_BGR2BGRA);
      return picture;
    case 4:
      return picture;
    default:
      return {};
  }
}

// A picture file, from its reduced copy when it is larger than the engine uses. A file whose
// stamp cannot be had is read as it is.
cv::Mat file_picture(const fs::path& path) {
  std::optional<platform::FileStamp> stamp;
  try {
    stamp = platform::file_stamp(path);
  } catch (const std::exception&) {
    // Read below as it is, with no copy: the read says what is wrong with the file.
  }
  if (stamp) {
    if (cv::Mat copy = reduced_copy(path, *stamp); !copy.empty()) return copy;
  }
  const cv::Mat picture = to_bgra(decode_picture(read_bytes(path, PICTURE_MAX_FILE_BYTES)));
  if (picture.empty()) return picture;
  const cv::Mat reduced = fit_for_engine(picture);
  // A picture already within OBJECT_MAX_SIDE keeps no copy, and neither does a file without a
  // stamp.
  if (stamp && reduced.size() != picture.size()) keep_reduced_copy(path, *stamp, reduced);
  return reduced;
}

}  // namespace

cv::Size engine_size(cv::Size stored) {
  const int h = stored.height, w = stored.width;
  if (std::max(h, w) <= OBJECT_MAX_SIDE) return stored;
  // For 2800 x 1400, f is 0.5, giving 1400 x 700. For 5000 x 3, f is 0.28 and the short side
  // truncates from 0.84 to 0.
  const double f = static_cast<double>(OBJECT_MAX_SIDE) / std::max(h, w);
  return {static_cast<int>(w * f), static_cast<int>(h * f)};
}

cv::Mat fit_for_engine(const cv::Mat& picture) {
  const cv::Size size = engine_size(picture.size());
  // A side of 0 leaves the picture unreduced, which is why load_object checks engine_size before
  // calling this.
  if (size == picture.size() || size.width == 0 || size.height == 0) return picture;
  cv::Mat reduced;
  cv::resize(picture, reduced, size, 0, 0, cv::INTER_AREA);
  return reduced;
}

bool picture_gone(const std::string& name, const Registry& reg) {
  auto it = reg.find(name);
  if (it == reg.end()) return false;
  const auto* file = std::get_if<fs::path>(&it->second.src);
  std::error_code ec;
  // A file that cannot be looked at (ec set) may still be there.
  return file && !fs::exists(*file, ec) && !ec;
}

cv::Mat object_rgba(const std::string& name, const Registry& reg) {
  auto it = reg.find(name);
  if (it == reg.end()) throw std::runtime_error("Unknown object " + name);
  const std::string cant_open = "Can't open object " + name;
  cv::Mat picture;
  try {
    if (const auto* packed = std::get_if<PackPicture>(&it->second.src)) {
      picture = to_bgra(decode_picture(unpack_png(*packed)));
    } else {
      picture = file_picture(std::get<fs::path>(it->second.src));
    }
  } catch (const PictureTooLarge& e) {
    throw std::runtime_error(cant_open + ": it is " + std::to_string(e.width) + " x " +
                             std::to_string(e.height) + " pixels, too large to show.");
  } catch (const std::exception&) {
    // Read, unpack and decode failures all collapse to the bare text.
    throw std::runtime_error(cant_open);
  }
  if (picture.empty()) throw std::runtime_error(cant_open);
  return picture;
}

cv::Mat object_rgba(const std::string& name) { return object_rgba(name, *registry()); }

ObjectPicture load_object(const std::string& name, const Registry& reg) {
  std::string chosen = name;
  if (!reg.contains(chosen)) {
    if (reg.empty()) throw std::runtime_error("No objects available.");
    // The first entry in the registry's own order stands in for an unknown name.
    chosen = reg.begin()->first;  // the first listed name
  }
  cv::Mat picture = object_rgba(chosen, reg);
  const cv::Size size = engine_size(picture.size());
  if (size.width == 0 || size.height == 0)
    throw std::runtime_error("Can't show object " + chosen + ": its picture (" + std::to_string(picture.cols) +
                             " x " + std::to_string(picture.rows) + " pixels) is too thin to scale down.");
  picture = fit_for_engine(picture);

  // Each pixel's colour counts in proportion to its alpha: a pixel at 255 counts fully, a
  // transparent one not at all.
  double sum[3] = {0, 0, 0}, weight = 0;
  for (int y = 0; y < picture.rows; ++y) {
    const cv::Vec4b* row = picture.ptr<cv::Vec4b>(y);
    for (int x = 0; x < picture.cols; ++x) {
      const double a = row[x][3] / 255.0;
      for (int c = 0; c < 3; ++c) sum[c] += row[x][c] * a;
      weight += a;
    }
  }
  // The floor of 1 avoids dividing by zero, so a fully transparent picture gets a mean of 0, 0, 0.
  const double d = std::max(1.0, weight);
  return {picture, cv::Vec3f(static_cast<float>(sum[0] / d), static_cast<float>(sum[1] / d),
                             static_cast<float>(sum[2] / d))};
}

ObjectPicture load_object(const std::string& name) { return load_object(name, *registry()); }

}  // namespace zandolo
