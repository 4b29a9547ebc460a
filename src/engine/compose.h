// Composing colour and alpha layers over a background colour into 8-bit pixels: each channel
// trunc(clamp(c·a + bg·(1 - a), 0, 255)), which where alpha is 0 is the background itself.
// Pure; any thread.
#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace zandolo {

// The named background colour (blue, green, red); an unknown name gives the first, the green
// screen.
cv::Vec3f background_colour(const std::string& name);

// Composes columns [x0, x1) of one row: colour C (3 floats a pixel) and alpha A into O
// (3 bytes a pixel), all three pointing at the row's first pixel.
void compose_row(const float* C, const float* A, uchar* O, int x0, int x1, const cv::Vec3f& bg);

// Sets columns [x0, x1) of a CV_8UC3 row to the background.
void fill_row(uchar* O, int x0, int x1, const cv::Vec3f& bg);

// Composes `area` of the layers (CV_32FC3, CV_32F) into the same area of `out` (CV_8UC3, the
// layers' size). `area` must lie inside them.
void compose_area(const cv::Mat& rgb, const cv::Mat& al, cv::Mat& out, cv::Rect area, const cv::Vec3f& bg);

// Sets every pixel of `out` (CV_8UC3) outside `keep` to the background.
void fill_outside(cv::Mat& out, cv::Rect keep, const cv::Vec3f& bg);

}  // namespace zandolo
