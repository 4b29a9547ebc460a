#include "library/picture_decode.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <webp/decode.h>

namespace zandolo {
namespace {

std::uint32_t be(std::string_view b, std::size_t pos, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(b[pos + i]);
  return v;
}

std::uint32_t le(std::string_view b, std::size_t pos, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[pos + i]);
  return v;
}

cv::Size clamp_size(std::int64_t w, std::int64_t h) {
  // Sizes beyond int are over the limit anyway; keep them over it without overflow.
  const auto c = [](std::int64_t v) { return static_cast<int>(std::min<std::int64_t>(std::llabs(v), 1 << 30)); };
  return {c(w), c(h)};
}

cv::Size png_size(std::string_view b) {
  if (b.size() < 24 || b.substr(12, 4) != "IHDR") return {};
  return clamp_size(be(b, 16, 4), be(b, 20, 4));
}

unsigned byte_at(std::string_view b, std::size_t pos) { return static_cast<unsigned char>(b[pos]); }

bool is_jpeg_frame(unsigned marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Markers whose segment libjpeg reads past by its length: tables, application data, comments.
bool is_jpeg_segment(unsigned marker) {
  return marker == 0xC4 || marker == 0xCC || (marker >= 0xDB && marker <= 0xDD) ||
         (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
}

// The first frame header's size, found the way libjpeg finds it, so a file it decodes is
// measured by the frame it decodes: between segments any bytes other than 0xFF are skipped (it
// warns of "extraneous bytes"), then any run of 0xFF fill bytes; a 0x00 after them is stuffing
// and skipped as well. A segment length under 2 counts as 2, as libjpeg counts it. Anything
// libjpeg stops at before a frame (a second start, the end, scan data, an unknown marker)
// gives a zero size.
cv::Size jpeg_size(std::string_view b) {
  std::size_t pos = 2;  // after the start-of-image marker
  for (;;) {
    while (pos < b.size() && byte_at(b, pos) != 0xFF) ++pos;
    while (pos < b.size() && byte_at(b, pos) == 0xFF) ++pos;
    if (pos >= b.size()) return {};
    const unsigned marker = byte_at(b, pos++);
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no segment
    if (is_jpeg_frame(marker)) {
      if (pos + 7 > b.size()) return {};
      return clamp_size(be(b, pos + 5, 2), be(b, pos + 3, 2));
    }
    if (!is_jpeg_segment(marker) || pos + 2 > b.size()) return {};
    pos += std::max<std::size_t>(be(b, pos, 2), 2);
  }
}

cv::Size webp_size(std::string_view b) {
  if (b.size() < 30) return {};
  const std::string_view chunk = b.substr(12, 4);
  if (chunk == "VP8 ") {
    if (be(b, 23, 3) != 0x9D012A) return {};
    return clamp_size(le(b, 26, 2) & 0x3FFF, le(b, 28, 2) & 0x3FFF);
  }
  if (chunk == "VP8L") {
    if (static_cast<unsigned char>(b[20]) != 0x2F) return {};
    const std::uint32_t bits = le(b, 21, 4);
    return clamp_size((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
  }
  if (chunk == "VP8X") return clamp_size(le(b, 24, 3) + 1, le(b, 27, 3) + 1);
  return {};
}

cv::Size bmp_size(std::string_view b) {
  if (b.size() < 26) return {};
  if (le(b, 14, 4) == 12) return clamp_size(le(b, 18, 2), le(b, 20, 2));  // OS/2 core header
  return clamp_size(static_cast<std::int32_t>(le(b, 18, 4)), static_cast<std::int32_t>(le(b, 22, 4)));
}

constexpr std::size_t WEBP_HEADER_BYTES = 32;

// Whether OpenCV hands the bytes to the decoder of the format header_size recognised. It asks
// its decoders in turn whether the first bytes are theirs: PNG, JPEG and BMP are told by
// their signatures, met before any other decoder could claim them; its WebP decoder takes a
// file only when libwebp reads the first 32 bytes as a WebP header. A "WebP" that libwebp
// refuses would go on to decoders that look further in (DICOM at byte 128, GDAL's DTED at 140),
// which abort on hostile files.
bool opencv_takes_as_itself(std::string_view b) {
  if (!b.starts_with("RIFF")) return true;
  WebPBitstreamFeatures features;
  return b.size() >= WEBP_HEADER_BYTES &&
         WebPGetFeatures(reinterpret_cast<const std::uint8_t*>(b.data()), WEBP_HEADER_BYTES, &features) == VP8_STATUS_OK;
}

}  // namespace

std::optional<cv::Size> header_size(std::string_view b) {
  if (b.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return png_size(b);
  if (b.starts_with("\xFF\xD8\xFF")) return jpeg_size(b);
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return webp_size(b);
  if (b.starts_with("BM")) return bmp_size(b);
  return std::nullopt;
}

PictureTooLarge::PictureTooLarge(int w, int h)
    : std::runtime_error("That picture is too large (" + std::to_string(w) + " x " + std::to_string(h) +
                         " pixels); a picture may have at most " + std::to_string(PICTURE_MAX_SIDE) +
                         " pixels on a side and " + std::to_string(PICTURE_MAX_PIXELS / 1'000'000) +
                         " megapixels."),
      width(w), height(h) {}

void check_picture_size(cv::Size size) {
  if (size.width > PICTURE_MAX_SIDE || size.height > PICTURE_MAX_SIDE ||
      static_cast<long long>(size.width) * size.height > PICTURE_MAX_PIXELS)
    throw PictureTooLarge(size.width, size.height);
}

cv::Mat decode_picture(const std::string& bytes) {
  // Only the formats whose size is read first: OpenCV's others (TIFF, PPM, JPEG 2000, ...)
  // would be decoded unchecked, and a TIFF of a few megabytes unpacks to gigabytes.
  const std::optional<cv::Size> size = header_size(bytes);
  if (!size || size->width <= 0 || size->height <= 0) return {};
  if (!opencv_takes_as_itself(bytes)) return {};
  check_picture_size(*size);
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return {};
  cv::Mat picture;
  try {
    const cv::Mat buf(1, static_cast<int>(bytes.size()), CV_8U, const_cast<char*>(bytes.data()));
    picture = cv::imdecode(buf, cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception&) {
    return {};
  }
  if (picture.empty()) return {};
  if (picture.depth() == CV_16U) picture.convertTo(picture, CV_8U, 1.0 / 257.0);
  else if (picture.depth() != CV_8U) return {};
  if (picture.channels() == 2) {  // gray with alpha
    cv::Mat ch[2];
    cv::split(picture, ch);
    cv::merge(std::vector<cv::Mat>{ch[0], ch[0], ch[0], ch[1]}, picture);
  }
  return picture;
}

}  // namespace zandolo
