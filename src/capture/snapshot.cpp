#include "capture/snapshot.h"

#include <atomic>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "library/text.h"
#include "platform/platform.h"

namespace zandolo {

namespace {

// "snapshot_..._N.png" beside `first`, "snapshot_....png".
fs::path numbered(const fs::path& first, int n) {
  fs::path name = first.stem();
  name += "_";
  name += std::to_string(n);  // not "_" + ...: GCC 12 warns wrongly of overlapping copies there
  name += first.extension();
  return first.parent_path() / name;
}

// A name no other snapshot, running now in this or another copy of the program, writes to.
std::string temporary_name() {
  static std::atomic<unsigned> count{0};
  std::random_device random;
  return ".snapshot-" + std::to_string(random()) + "-" + std::to_string(++count) + ".part";
}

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
  const std::tm local = platform::local_time(when);
  char name[64];
  std::strftime(name, sizeof name, "snapshot_%Y%m%d_%H%M%S.png", &local);
  return SNAP_DIR / name;
}

fs::path save_snapshot(const LayerPair& layers, std::time_t when) {
  const auto fail = [](const std::string& why) {
    return std::runtime_error("Couldn't save the snapshot in " + utf8(SNAP_DIR) + ": " + why + ".");
  };
  std::error_code ec;
  fs::create_directories(SNAP_DIR, ec);
  if (ec) throw fail(platform::error_text(ec));
  std::vector<uchar> png;
  if (!cv::imencode(".png", snapshot_bgra(layers), png)) throw fail("the picture could not be made into a PNG");

  const fs::path temporary = SNAP_DIR / temporary_name();
  try {
    // Not imwrite, which takes no wide paths on Windows and gives no reason for a failure.
    platform::write_whole_file(temporary, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  } catch (const fs::filesystem_error& e) {
    throw fail(platform::error_text(e.code()));
  }
  const fs::path first = snapshot_path(when);
  try {
    for (int n = 1;; ++n) {
      const fs::path p = n == 1 ? first : numbered(first, n);
      if (platform::rename_unless_taken(temporary, p)) return p;
    }
  } catch (const fs::filesystem_error& e) {
    fs::remove(temporary, ec);
    throw fail(platform::error_text(e.code()));
  }
}

}  // namespace zandolo
