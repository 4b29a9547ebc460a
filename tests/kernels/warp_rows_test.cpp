// Every warp row, wide and plain, against OpenCV: warpAffine (INTER_LINEAR, border 0) of the same
// inverse map, then the blend formula, bit for bit. The source is cut out of a larger picture
// full of opaque pixels, so a window that reads past the source's edge shows; each destination
// row is a buffer of its own, so a read or write past its end shows under the sanitizers.
#include "kernels/warp_rows.h"

#include <cmath>
#include <numbers>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "kernel_sets.h"

namespace zandolo {
namespace {

template <typename T>
using RowKernel = void (*)(const WarpSource<T>&, const WarpRowTaps&, int, int, float*, float*);

// The inverse map (destination to source): turned by `angle`, one destination pixel spanning
// `scale` source pixels, destination pixel (0, 0) landing on source point (x0, y0).
struct MapCase {
  const char* what;
  double angle, scale, x0, y0;
};
const MapCase MAPS[] = {
    {"enlarged past every edge", 0.1, 0.37, -6.3, -4.1},
    {"shrunk and turned", -0.7, 1.6, -20, 25},
    {"upside down", std::numbers::pi, 0.8, 52, 40},
    {"a quarter turn", std::numbers::pi / 2, 0.9, -3, 1},
    {"whole pixels", 0, 1, -11, -7},
    {"beside the source", 0.2, 0.5, 80, 10},
};
constexpr int SRC_W = 45, SRC_H = 37, DST_W = 101, DST_H = 70;

cv::Matx23d inverse_map(const MapCase& m) {
  const double c = std::cos(m.angle) * m.scale, s = std::sin(m.angle) * m.scale;
  return {c, -s, m.x0, s, c, m.y0};
}

// The source, a SRC_W x SRC_H window of a larger opaque picture, with a clear band.
template <typename T>
cv::Mat source(cv::Mat& whole) {
  const int type = std::is_same_v<T, float> ? CV_32FC4 : CV_8UC4;
  whole.create(SRC_H + 6, SRC_W + 10, type);
  whole.setTo(std::is_same_v<T, float> ? cv::Scalar(200, 100, 50, 1) : cv::Scalar(200, 100, 50, 255));
  cv::Mat src = whole(cv::Rect(4, 3, SRC_W, SRC_H));
  cv::RNG rng(11);
  if constexpr (std::is_same_v<T, float>) {
    std::vector<cv::Mat> ch(4);
    for (int k = 0; k < 4; ++k) {
      ch[k].create(SRC_H, SRC_W, CV_32F);
      rng.fill(ch[k], cv::RNG::UNIFORM, 0, k < 3 ? 255 : 1);
    }
    cv::merge(ch, src);
  } else {
    rng.fill(src, cv::RNG::UNIFORM, 0, 256);
  }
  src.rowRange(10, 14).setTo(cv::Scalar::all(0));
  return src;
}

// Runs `row` over [x, end) of every destination row of one map and compares with warpAffine and
// the formula; the layers start from old values that the formula blends over or ignores.
template <typename T>
void check(RowKernel<T> row, bool onto_empty, int x, int end, const std::string& what) {
  cv::Mat whole;
  const cv::Mat src = source<T>(whole);
  cv::Mat srcf;
  src.convertTo(srcf, CV_32F);
  const float alpha_div = std::is_same_v<T, float> ? 1.f : 255.f;
  const WarpSource<T> ws{src.ptr<T>(), src.step / sizeof(T), src.cols, src.rows};
  cv::RNG rng(5);
  for (const MapCase& m : MAPS) {
    const cv::Matx23d inv = inverse_map(m);
    cv::Mat warped;
    cv::warpAffine(srcf, warped, cv::Mat(inv), {DST_W, DST_H}, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_CONSTANT, cv::Scalar::all(0));
    std::vector<int> adelta(DST_W), bdelta(DST_W);
    for (int i = 0; i < DST_W; ++i) {
      adelta[i] = cvRound(inv(0, 0) * i * 1024);
      bdelta[i] = cvRound(inv(1, 0) * i * 1024);
    }
    for (int y = 0; y < DST_H; ++y) {
      const WarpRowTaps taps{cvRound((inv(0, 1) * y + inv(0, 2)) * 1024) + 16,
                             cvRound((inv(1, 1) * y + inv(1, 2)) * 1024) + 16, adelta.data(), bdelta.data()};
      std::vector<float> D(3 * DST_W), A(DST_W);
      for (float& v : D) v = rng.uniform(0.f, 255.f);
      for (float& v : A) v = rng.uniform(0.f, 1.f);
      const std::vector<float> oldD = D, oldA = A;
      row(ws, taps, x, end, D.data(), A.data());
      for (int i = 0; i < DST_W; ++i) {
        float wantA = oldA[i], wantD[3] = {oldD[3 * i], oldD[3 * i + 1], oldD[3 * i + 2]};
        if (i >= x && i < end) {
          const cv::Vec4f p = warped.at<cv::Vec4f>(y, i);
          const float a = p[3] / alpha_div, keep = 1.f - a;
          for (int k = 0; k < 3; ++k) {
            const float c = p[k] * a;
            if (onto_empty) {
              wantD[k] = c;
            } else {
              const float under = wantD[k] * keep;
              wantD[k] = c + under;
            }
          }
          if (onto_empty) {
            wantA = a;
          } else {
            const float under = wantA * keep;
            wantA = a + under;
          }
        }
        for (int k = 0; k < 3; ++k)
          ASSERT_EQ(D[3 * i + k], wantD[k]) << what << ", " << m.what << ": row " << y << " pixel " << i << " channel " << k;
        ASSERT_EQ(A[i], wantA) << what << ", " << m.what << ": row " << y << " pixel " << i << " alpha";
      }
    }
  }
}

// Whole rows, and stretches that start and end off the vector blocks, down to a single pixel.
struct Stretch {
  int x, end;
};
const Stretch STRETCHES[] = {{0, DST_W}, {3, 90}, {17, 25}, {40, 41}, {60, 60}};

class WarpRows : public ::testing::TestWithParam<const KernelSet*> {};

TEST_P(WarpRows, EightBitOntoEmptyEqualsWarpAffine) {
  for (const Stretch& s : STRETCHES)
    check<unsigned char>(GetParam()->warp_row_8u_onto_empty, true, s.x, s.end,
                         "[" + std::to_string(s.x) + ", " + std::to_string(s.end) + ")");
}

TEST_P(WarpRows, FloatBlendedEqualsWarpAffineAndTheFormula) {
  for (const Stretch& s : STRETCHES)
    check<float>(GetParam()->warp_row_32f_blended, false, s.x, s.end,
                 "[" + std::to_string(s.x) + ", " + std::to_string(s.end) + ")");
}

INSTANTIATE_TEST_SUITE_P(Sets, WarpRows, each_kernel_set(), kernel_set_name);

TEST(WarpRowsPlainOnly, EightBitBlendedAndFloatOntoEmptyEqualWarpAffine) {
  for (const Stretch& s : STRETCHES) {
    const std::string what = "[" + std::to_string(s.x) + ", " + std::to_string(s.end) + ")";
    check<unsigned char>(warp_row_8u_blended_plain, false, s.x, s.end, what);
    check<float>(warp_row_32f_onto_empty_plain, true, s.x, s.end, what);
  }
}

}  // namespace
}  // namespace zandolo
