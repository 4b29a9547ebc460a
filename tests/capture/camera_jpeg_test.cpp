// The camera thread's own MJPG decoding, against OpenCV's decoding of the same JPEGs.
#include "capture/camera_jpeg.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "capture_video.h"

namespace zandolo {
namespace {

cv::Mat jpeg_of(const cv::Mat& picture, int quality = 90) {
  std::vector<uchar> bytes;
  cv::imencode(".jpg", picture, bytes, {cv::IMWRITE_JPEG_QUALITY, quality});
  return cv::Mat(bytes, true).reshape(1, 1);
}

TEST(CameraJpeg, DecodesCameraFramesAsOpenCVWithinALevelOrSo) {
  const cv::Mat jpeg = jpeg_of(test::face_frame(0));
  EXPECT_TRUE(is_raw_frame(jpeg));
  EXPECT_FALSE(is_raw_frame(test::face_frame(0)));
  const cv::Mat want = cv::imdecode(jpeg, cv::IMREAD_COLOR);
  // The accurate options give OpenCV's own result; the camera's differ by a few levels at most.
  EXPECT_EQ(cv::norm(decode_jpeg(jpeg, {}), want, cv::NORM_INF), 0);
  const cv::Mat fast = decode_jpeg(jpeg);
  ASSERT_EQ(fast.size(), test::CAMERA_SIZE);
  ASSERT_EQ(fast.type(), CV_8UC3);
  EXPECT_LE(cv::norm(fast, want, cv::NORM_INF), 8);
  EXPECT_LT(cv::norm(fast, want, cv::NORM_L1) / (fast.total() * 3), 1.0);
  // Mirrored while decoding: the decoded picture flipped.
  cv::Mat flipped;
  cv::flip(fast, flipped, 1);
  EXPECT_EQ(cv::norm(decode_jpeg(jpeg, CAMERA_JPEG, true), flipped, cv::NORM_INF), 0);
}

TEST(CameraJpeg, DamagedDataGivesNothingOrAPicture) {
  const cv::Mat jpeg = jpeg_of(test::face_frame(0));
  EXPECT_TRUE(decode_jpeg(cv::Mat()).empty());
  EXPECT_TRUE(decode_jpeg(cv::Mat(1, 100, CV_8UC1, cv::Scalar(7))).empty());  // no JPEG at all
  EXPECT_TRUE(decode_jpeg(jpeg.colRange(0, 100).clone()).empty());           // headers cut short
  // Cut in the middle of the picture: the rest is filled in, as cameras' broken frames are.
  const cv::Mat half = decode_jpeg(jpeg.colRange(0, jpeg.cols / 2).clone());
  EXPECT_EQ(half.size(), test::CAMERA_SIZE);
  cv::Mat flipped = jpeg.clone();
  for (int i = 600; i < flipped.cols; i += 97) flipped.at<uchar>(0, i) ^= 0x5a;  // damaged bits
  EXPECT_NO_THROW(decode_jpeg(flipped));
}

}  // namespace
}  // namespace zandolo
