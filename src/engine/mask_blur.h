// Gaussian blur of 8-bit single-channel masks giving exactly OpenCV's GaussianBlur result
// (its fixed-point kernel and rounding, default reflect-101 border), without its cost for
// wide kernels: a pixel costs at most 257 taps however wide the kernel, though making the
// kernel still takes time in proportion to its size. Pure; any thread.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace zandolo {

// OpenCV's 8-bit Gaussian kernel of odd size `n` with sigma derived from the size: weights
// in 1/256, summing to 256.
std::vector<int> gaussian_kernel_8u(int n);

// The same as cv::GaussianBlur(src, result, {ksize, ksize}, 0) for CV_8U `src` (not a view
// into a larger picture) and odd ksize >= 1. Returns a new CV_8U image.
cv::Mat gaussian_blur_8u(const cv::Mat& src, int ksize);

// A value no pixel of gaussian_blur_8u(mask, ksize) exceeds, for a mask of 0 and 255 only,
// found from which of its rows and columns hold any 255: a wide kernel spreads a small shape
// thin, and this tells so at the cost of one blurred row and column.
int gaussian_blur_8u_peak(const cv::Mat& mask, int ksize);

}  // namespace zandolo
