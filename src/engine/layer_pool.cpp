#include "engine/layer_pool.h"

#include <algorithm>

#include "engine/compose.h"

namespace zandolo {
namespace {

constexpr size_t MAX_SLOTS = 4;

void zero(LayerPool::Slot& s, int y, int x0, int x1) {
  if (x0 >= x1) return;
  s.rgb.row(y).colRange(x0, x1).setTo(cv::Scalar::all(0));
  s.al.row(y).colRange(x0, x1).setTo(cv::Scalar::all(0));
  fill_row(s.composed.ptr<uchar>(y), x0, x1, s.bg);
}

// Zeroes what earlier frames left, except inside `keep`, where only `dirty` is narrowed to it.
void clear_outside(LayerPool::Slot& s, cv::Rect keep) {
  for (int y = s.drawn.y; y < s.drawn.br().y; ++y) {
    cv::Vec2i& d = s.dirty[y];
    if (d[0] >= d[1]) continue;
    if (y < keep.y || y >= keep.br().y) {
      zero(s, y, d[0], d[1]);
      d = {0, 0};
      continue;
    }
    zero(s, y, d[0], std::min(d[1], keep.x));
    zero(s, y, std::max(d[0], keep.br().x), d[1]);
    d = {std::max(d[0], keep.x), std::min(d[1], keep.br().x)};
  }
}

}  // namespace

LayerPool::Slot& LayerPool::take(cv::Size size, cv::Rect overwrite, const cv::Vec3f& bg) {
  overwrite &= cv::Rect(0, 0, size.width, size.height);
  Slot* slot = nullptr;
  Slot* spare = nullptr;  // free, but of another size
  for (Slot& s : slots_) {
    // The pool's own reference is the only one: no published pair or picture still uses the
    // buffers.
    if (!sole_owner(s.rgb) || !sole_owner(s.al) || !sole_owner(s.composed)) continue;
    if (s.al.size() == size) {
      slot = &s;
      break;
    }
    spare = &s;
  }
  if (slot) {
    clear_outside(*slot, overwrite);
  } else {
    Slot fresh{cv::Mat::zeros(size, CV_32FC3), cv::Mat::zeros(size, CV_32F), {},
               std::vector<cv::Vec2i>(size.height, cv::Vec2i(0, 0)), cv::Mat(size, CV_8UC3), bg};
    fill_outside(fresh.composed, cv::Rect(), bg);
    if (spare) {
      slot = spare;
      *slot = std::move(fresh);
    } else if (slots_.size() < MAX_SLOTS) {
      slots_.push_back(std::move(fresh));
      slot = &slots_.back();
    } else {
      // Every slot is held or of another size: replace one; its holders keep their copy.
      slot = &slots_[next_++ % MAX_SLOTS];
      *slot = std::move(fresh);
    }
  }
  if (slot->bg != bg) {
    slot->bg = bg;
    fill_outside(slot->composed, cv::Rect(), bg);
  }
  slot->drawn = overwrite;
  return *slot;
}

bool sole_owner(const cv::Mat& m) { return m.u && CV_XADD(&m.u->refcount, 0) == 1; }

void LayerPool::widen(Slot& s, cv::Rect r) {
  r &= cv::Rect(0, 0, s.al.cols, s.al.rows);
  if (r.empty()) return;
  s.drawn |= r;
  for (int y = r.y; y < r.br().y; ++y) {
    cv::Vec2i& d = s.dirty[y];
    d = d[0] < d[1] ? cv::Vec2i(std::min(d[0], r.x), std::max(d[1], r.br().x)) : cv::Vec2i(r.x, r.br().x);
  }
}

}  // namespace zandolo
