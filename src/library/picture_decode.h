// Decoding picture files from memory, with a look at the header first: OpenCV's own limit lets
// a small file ask for gigabytes. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <opencv2/core.hpp>

namespace zandolo {

// The largest picture decoded. Every picture is decoded whole, at import and for its picker
// tile at every start, and that costs time and memory in proportion to its pixels: 16
// megapixels (4000 x 4000, or any 12- or 16-megapixel camera's photo) keep both the import and
// the tile of a picture within about a second and a few hundred megabytes.
inline constexpr int PICTURE_MAX_SIDE = 20000;                 // pixels
inline constexpr long long PICTURE_MAX_PIXELS = 16'000'000;   // width x height

// The largest picture file read: a picture at the pixel limit with four bytes a pixel stored
// without compression, and room for the file's own headers.
inline constexpr std::uintmax_t PICTURE_MAX_FILE_BYTES = PICTURE_MAX_PIXELS * 4 + (16 << 20);

// Width and height from a PNG, JPEG, WebP or BMP header. nullopt for other formats; a zero
// size for one of these formats whose header is damaged.
std::optional<cv::Size> header_size(std::string_view bytes);

// Thrown for a picture whose header asks for more than the limits above; its text is for the user.
struct PictureTooLarge : std::runtime_error {
  PictureTooLarge(int width, int height);
  int width, height;
};

// Throws PictureTooLarge when a picture of `size` is over the limits above.
void check_picture_size(cv::Size size);

// The picture in `bytes` as OpenCV decodes it unchanged (channels as stored), with 16-bit
// samples scaled to 8 bits and gray with alpha turned into BGRA. An empty Mat when it is no
// PNG, JPEG, WebP or BMP, does not decode or has samples of another kind. Throws
// PictureTooLarge before decoding a picture over the limits.
cv::Mat decode_picture(const std::string& bytes);

}  // namespace zandolo
