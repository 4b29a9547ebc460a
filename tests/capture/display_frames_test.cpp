// Frames made ready for the screen on the camera thread: the preview picture as the display
// timer scales it, and the full frame, both in the blit's layout.
#include "capture/display_frames.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "capture/display.h"

namespace zandolo {
namespace {

cv::Mat bgrx(const cv::Mat& bgr) {
  cv::Mat out;
  cv::cvtColor(bgr, out, cv::COLOR_BGR2BGRA);
  return out;
}

cv::Mat resized(const cv::Mat& full, cv::Size to) {
  cv::Mat out;
  cv::resize(full, out, to, 0, 0, cv::INTER_AREA);
  return out;
}

TEST(DisplayFrames, PreviewAndOutputInTheBlitsLayout) {
  const struct {
    cv::Size full, box, preview;
  } cases[] = {{{1280, 720}, {800, 450}, {800, 450}},
               {{720, 1280}, {800, 450}, {253, 450}},
               {{1920, 1080}, {400, 300}, {400, 225}}};  // a smaller area, as on a small screen
  for (const auto& c : cases) {
    auto full = std::make_shared<cv::Mat>(c.full, CV_8UC3);
    cv::randu(*full, 0, 256);
    const DisplayFrame d = display_frame(full, c.box, true);
    EXPECT_EQ(d.full, full);
    EXPECT_EQ(d.box, c.box);
    ASSERT_EQ(d.preview.size(), c.preview);
    ASSERT_EQ(d.preview.type(), DISPLAY_TYPE);
    EXPECT_EQ(cv::norm(d.preview, bgrx(resized(*full, c.preview)), cv::NORM_INF), 0);
    ASSERT_EQ(d.output.type(), DISPLAY_TYPE);
    EXPECT_TRUE(d.output.isContinuous());
    EXPECT_EQ(cv::norm(d.output, bgrx(*full), cv::NORM_INF), 0);
    EXPECT_TRUE(display_frame(full, c.box, false).output.empty());  // no output window open
  }
}

// Recycled arrays give the same pixels, and an array still held is never handed out again.
TEST(DisplayFrames, BuffersAreReusedOnlyOnceLetGo) {
  DisplayBuffers buffers;
  auto full = std::make_shared<cv::Mat>(720, 1280, CV_8UC3);
  cv::randu(*full, 0, 256);
  auto held = std::make_shared<const DisplayFrame>(display_frame(full, PREVIEW_AREA, true, &buffers));
  const uchar* held_pixels = held->output.data;
  const DisplayFrame fresh = display_frame(full, PREVIEW_AREA, true);
  for (int i = 0; i < 3; ++i) {
    const DisplayFrame d = display_frame(full, PREVIEW_AREA, true, &buffers);
    EXPECT_NE(d.output.data, held_pixels);
    EXPECT_EQ(cv::norm(d.output, fresh.output, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(d.preview, fresh.preview, cv::NORM_INF), 0);
  }
  held.reset();
  EXPECT_EQ(display_frame(full, PREVIEW_AREA, true, &buffers).output.data, held_pixels);
}

}  // namespace
}  // namespace zandolo
