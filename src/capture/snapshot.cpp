#include "capture/snapshot.h"

#include <fstream>
#include <stdexcept>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "platform/utf8_path.h"

namespace zandolo {

namespace {

// Clipped to 0..255, then truncated toward zero; NaN counts as 0.
uchar to_byte(float v) { return v >= 255.f ? 255 : v > 0.f ? static_cast<uchar>(v) : 0; }

}  // namespace

cv::Mat snapshot_bgra(const LayerPair& layers) {
  CV_Assert(layers.rgb.type() == CV_32FC3 && layers.al.type() == CV_32FC1 && layers.rgb.size() == layers.al.size());
  cv::Mat bgra(layers.rgb.size(), CV_8UC4);
  for (int y = 0; y < bgra.rows; ++y) {
    const cv::Vec3f* c = layers.rgb.ptr<cv::Vec3f>(y);
    const float* a = layers.al.ptr<float>(y);
    cv::Vec4b* out = bgra.ptr<cv::Vec4b>(y);
    for (int x = 0; x < bgra.cols; ++x) {
      out[x] = {to_byte(c[x][0]), to_byte(c[x][1]), to_byte(c[x][2]), to_byte(a[x] * 255.f)};
    }
  }
  return bgra;
}

fs::path snapshot_path(std::time_t when) {
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &when);
#else
  localtime_r(&when, &local);
#endif
  char name[64];
  std::strftime(name, sizeof name, "snapshot_%Y%m%d_%H%M%S.png", &local);
  return SNAP_DIR / name;
}

fs::path save_snapshot(const LayerPair& layers) {
  fs::create_directories(SNAP_DIR);
  std::vector<uchar> png;
  if (!cv::imencode(".png", snapshot_bgra(layers), png)) throw std::runtime_error("PNG encoding failed");
  const fs::path p = snapshot_path(std::time(nullptr));
  // Written through a stream rather than imwrite, which takes no wide paths on Windows.
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  f.close();
  if (!f) throw std::runtime_error("Can't write " + utf8(p));
  return p;
}

}  // namespace zandolo
