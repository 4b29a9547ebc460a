#include "library/pictures.h"

#include <algorithm>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "library/files.h"
#include "library/picture_decode.h"

namespace zandolo {
namespace {

constexpr int MAX_SIDE = 1400;

std::string source_bytes(const PictureSource& src) {
  if (const auto* packed = std::get_if<PackPicture>(&src)) return unpack_png(*packed);
  return read_bytes(std::get<fs::path>(src), PICTURE_MAX_FILE_BYTES);
}

}  // namespace

cv::Mat object_rgba(const std::string& name, const Registry& reg) {
  auto it = reg.find(name);
  if (it == reg.end()) throw std::runtime_error("Unknown object " + name);
  const std::string cant_open = "Can't open object " + name;
  cv::Mat picture;
  try {
    picture = decode_picture(source_bytes(it->second.src));
  } catch (const PictureTooLarge& e) {
    throw std::runtime_error(cant_open + ": it is " + std::to_string(e.width) + " x " +
                             std::to_string(e.height) + " pixels, too large to show.");
  } catch (const std::exception&) {
    throw std::runtime_error(cant_open);
  }
  if (picture.empty()) throw std::runtime_error(cant_open);
  switch (picture.channels()) {
    case 1:
      cv::cvtColor(picture, picture, cv::COLOR_GRAY2BGRA);
      break;
    case 3:
      cv::cvtColor(picture, picture, cv::COLOR_BGR2BGRA);
      break;
    case 4:
      break;
    default:
      throw std::runtime_error(cant_open);
  }
  return picture;
}

cv::Mat object_rgba(const std::string& name) { return object_rgba(name, *registry()); }

ObjectPicture load_object(const std::string& name, const Registry& reg) {
  std::string chosen = name;
  if (!reg.contains(chosen)) {
    if (reg.empty()) throw std::runtime_error("No objects available.");
    chosen = reg.begin()->first;  // the first listed name
  }
  cv::Mat picture = object_rgba(chosen, reg);
  const int h = picture.rows, w = picture.cols;
  if (std::max(h, w) > MAX_SIDE) {
    const double f = static_cast<double>(MAX_SIDE) / std::max(h, w);
    const int nw = static_cast<int>(w * f), nh = static_cast<int>(h * f);
    if (nw == 0 || nh == 0)
      throw std::runtime_error("Can't show object " + chosen + ": its picture (" + std::to_string(w) + " x " +
                               std::to_string(h) + " pixels) is too thin to scale down.");
    cv::resize(picture, picture, cv::Size(nw, nh), 0, 0, cv::INTER_AREA);
  }

  double sum[3] = {0, 0, 0}, weight = 0;
  for (int y = 0; y < picture.rows; ++y) {
    const cv::Vec4b* row = picture.ptr<cv::Vec4b>(y);
    for (int x = 0; x < picture.cols; ++x) {
      const double a = row[x][3] / 255.0;
      for (int c = 0; c < 3; ++c) sum[c] += row[x][c] * a;
      weight += a;
    }
  }
  const double d = std::max(1.0, weight);
  return {picture, cv::Vec3f(static_cast<float>(sum[0] / d), static_cast<float>(sum[1] / d),
                             static_cast<float>(sum[2] / d))};
}

ObjectPicture load_object(const std::string& name) { return load_object(name, *registry()); }

}  // namespace zandolo
