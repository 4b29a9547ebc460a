/*
 * Checks the chunk framing of a PNG stream fed in pieces of any size. Eight header bytes are
 * gathered across calls: the first eight must be the signature, and each later eight give a
 * chunk's length and type. The chunk's data and CRC are then skipped unchecked. Walking stops for
 * good at IEND or at the first bad header.
 */
#include "library/png_chunks.h"

#include <algorithm>
#include <cstring>

namespace zandolo {
namespace {

constexpr unsigned char SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint32_t MAX_CHUNK_LENGTH = 0x7FFFFFFF;
constexpr std::uint64_t CRC_BYTES = 4;

bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool PngChunkWalk::feed(std::string_view bytes) {
  while (!bad_ && !ended_ && !bytes.empty()) {
    if (skip_ > 0) {
      const std::uint64_t n = std::min<std::uint64_t>(skip_, bytes.size());
      skip_ -= n;
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    // A header may be split between calls, and have_ counts the bytes gathered so far.
    const int take = std::min<int>(8 - have_, static_cast<int>(bytes.size()));
    std::memcpy(head_ + have_, bytes.data(), static_cast<std::size_t>(take));
    have_ += take;
    bytes.remove_prefix(static_cast<std::size_t>(take));
    if (have_ < 8) break;
    have_ = 0;
    if (!signature_done_) {
      bad_ = std::memcmp(head_, SIGNATURE, 8) != 0;
      signature_done_ = true;
      continue;
    }
    const std::uint32_t length = (std::uint32_t{head_[0]} << 24) | (std::uint32_t{head_[1]} << 16) |
                                 (std::uint32_t{head_[2]} << 8) | head_[3];
    // A length must stay within 2^31 - 1, and a type must be four ASCII letters.
    bad_ = length > MAX_CHUNK_LENGTH || !std::all_of(head_ + 4, head_ + 8, is_letter);
    ended_ = std::memcmp(head_ + 4, "IEND", 4) == 0;
    skip_ = length + CRC_BYTES;
  }
  // The result is true even when input ends mid-chunk; only a bad header makes it false.
  return !bad_;
}

}  // namespace zandolo
