// The camera thread's MJPG decoding: libjpeg-turbo's faster options against its accurate
// decode (what cv::imdecode and the V4L2 back end give), by speed and by pixel difference, on
// webcam-like frames (the astronaut's face at a desk's distance) encoded as JPEG at the
// qualities webcams use, at 1280 x 720 and 1920 x 1080. Times are medians of one core's
// decoding of each frame; differences are over every value of every frame.
// Usage: decode_bench
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "capture/camera_jpeg.h"

namespace fs = std::filesystem;
using namespace zandolo;
using Clock = std::chrono::steady_clock;

namespace {

// The median is taken over FRAMES x RUNS = 150 decodes per option.
constexpr int FRAMES = 30, RUNS = 5;

std::vector<cv::Mat> encoded_frames(cv::Size size, int quality) {
  const cv::Mat photo = cv::imread((fs::path(TEST_DATA_DIR) / "astronaut.png").string());
  if (photo.empty()) throw std::runtime_error("no astronaut.png in " TEST_DATA_DIR);
  std::vector<cv::Mat> out;
  // Scale grows with width: 2 at 1280 wide, 3 at 1920, so the face keeps its share of the frame.
  const double scale = 2.0 * size.width / 1280;
  for (int i = 0; i < FRAMES; ++i) {
    cv::Mat frame;
    // Centres the scaled photo, then shifts it by 3 * (i % 6) and 2 * (i % 4) pixels so the frames
    // differ.
    const cv::Matx23d m(scale, 0, (size.width - scale * photo.cols) / 2 + 3 * (i % 6), 0, scale,
                        (size.height - scale * photo.rows) / 2 + 2 * (i % 4));
    cv::warpAffine(photo, frame, m, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(200));
    std::vector<uchar> bytes;
    cv::imencode(".jpg", frame, bytes, {cv::IMWRITE_JPEG_QUALITY, quality});
    // Copies the bytes, since `bytes` dies with the loop body, as one single-channel row, the form
    // the decoders take.
    out.push_back(cv::Mat(bytes, true).reshape(1, 1));
  }
  return out;
}

// Times each frame's decode separately across all runs; with 150 timings it returns the one at
// index 75.
template <typename Fn>
double median_ms(const std::vector<cv::Mat>& frames, Fn&& decode) {
  std::vector<double> ms;
  for (int r = 0; r < RUNS; ++r) {
    for (const cv::Mat& f : frames) {
      const auto t = Clock::now();
      decode(f);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    }
  }
  std::nth_element(ms.begin(), ms.begin() + ms.size() / 2, ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main() {
  cv::setNumThreads(1);
  const struct {
    const char* name;
    JpegOptions how;
  } options[] = {{"accurate (today)", {false, false}},
                 {"fast upsampling", {true, false}},
                 {"fast integer DCT", {false, true}},
                 {"both", {true, true}}};
  try {
    for (cv::Size size : {cv::Size(1280, 720), cv::Size(1920, 1080)}) {
      for (int quality : {75, 90}) {
        const std::vector<cv::Mat> frames = encoded_frames(size, quality);
        std::vector<cv::Mat> accurate;
        // Reference pictures every option is compared with.
        for (const cv::Mat& f : frames) accurate.push_back(decode_jpeg(f, {}));
        std::printf("\n%d x %d, JPEG quality %d\n", size.width, size.height, quality);
        std::printf("  %-18s %8s %9s %9s %10s %9s\n", "decode", "ms", "max diff", "mean diff", "over 4 (%)", "PSNR dB");
        // `cv::imdecode` gets only a time, with no difference columns.
        std::printf("  %-18s %8.2f\n", "cv::imdecode",
                    median_ms(frames, [](const cv::Mat& f) { return cv::imdecode(f, cv::IMREAD_COLOR); }));
        for (const auto& o : options) {
          const double ms = median_ms(frames, [&](const cv::Mat& f) { return decode_jpeg(f, o.how); });
          double max_diff = 0, sum = 0, sq = 0, over = 0, n = 0;
          for (std::size_t i = 0; i < frames.size(); ++i) {
            cv::Mat d;
            // Decodes again, since the timed decodes' results are discarded.
            cv::absdiff(decode_jpeg(frames[i], o.how), accurate[i], d);
            double lo = 0, hi = 0;
            // Reshaping to one channel makes min and max span all three channels.
            cv::minMaxLoc(d.reshape(1), &lo, &hi);
            max_diff = std::max(max_diff, hi);
            // Sums the three channels, as the frames are BGR.
            sum += cv::sum(d)[0] + cv::sum(d)[1] + cv::sum(d)[2];
            cv::Mat d32;
            d.convertTo(d32, CV_32F);
            sq += cv::sum(d32.mul(d32))[0] + cv::sum(d32.mul(d32))[1] + cv::sum(d32.mul(d32))[2];
            // Counts channel values that differ from the reference by more than 4.
            over += cv::countNonZero(d.reshape(1) > 4);
            // Three values per pixel, so all means and the share over 4 are per channel value.
            n += static_cast<double>(d.total()) * 3;
          }
          // PSNR from the mean squared error: a mean of 1 gives 10 log10(65025), about 48.1 dB;
          // identical output gives infinity.
          const double psnr = sq > 0 ? 10 * std::log10(255.0 * 255.0 / (sq / n)) : INFINITY;
          std::printf("  %-18s %8.2f %9.0f %9.3f %10.3f %9.1f\n", o.name, ms, max_diff, sum / n, 100 * over / n, psnr);
        }
      }
    }
  } catch (const std::exception& e) {
    // Errors such as a missing test photo end the run with status 1.
    std::fprintf(stderr, "decode_bench: %s\n", e.what());
    return 1;
  }
}
