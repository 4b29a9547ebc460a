// TfliteModel: its input and outputs as declared, and the real face networks on photos.
#include "net/tflite_model.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "face_networks.h"
#include "tflite_graphs.h"

namespace zandolo {
namespace {

using namespace tflite_test;

TEST(TfliteModel, RefusesInputOfAnotherShapeOrType) {
  Graph g = reshape_graph({1, 4, 4, 6}, {1, 48, 2});
  TfliteModel model(g.bytes());
  for (const cv::Mat& wrong : {cv::Mat(4, 5, CV_32FC(6)), cv::Mat(4, 4, CV_32FC3), cv::Mat(4, 4, CV_8UC(6))})
    EXPECT_THROW(model.forward(wrong), std::runtime_error);
  std::vector<float> zeros(4 * 4 * 6);
  EXPECT_NO_THROW(model.forward(cv::Mat(4, 4, CV_32FC(6), zeros.data())));
}

TEST(RealNetworks, LoadWithTheirDeclaredShapes) {
  TfliteModel detector(bundle().face_detector);
  EXPECT_EQ(detector.input().shape, (Shape{1, 128, 128, 3}));
  ASSERT_EQ(detector.outputs().size(), 2u);
  EXPECT_EQ(detector.outputs()[0].name, "regressors");
  EXPECT_EQ(detector.outputs()[0].shape, (Shape{1, 896, 16}));
  EXPECT_EQ(detector.outputs()[1].name, "classificators");
  EXPECT_EQ(detector.outputs()[1].shape, (Shape{1, 896, 1}));

  TfliteModel landmarks(bundle().face_landmarks);
  EXPECT_EQ(landmarks.input().shape, (Shape{1, 192, 192, 3}));
  ASSERT_EQ(landmarks.outputs().size(), 2u);
  EXPECT_EQ(landmarks.outputs()[0].shape, (Shape{1, 1, 1, 1404}));
  EXPECT_EQ(landmarks.outputs()[1].shape, (Shape{1, 1, 1, 1}));
}

// The 896 anchors of the short-range detector: 16 x 16 cells with 2 anchors, then 8 x 8 with 6,
// row by row. The centre of anchor i in [0, 1] input coordinates.
cv::Point2f anchor_centre(int i) {
  if (i < 512) return {((i / 2) % 16 + 0.5f) / 16, ((i / 2) / 16 + 0.5f) / 16};
  i = (i - 512) / 6;
  return {(i % 8 + 0.5f) / 8, (i / 8 + 0.5f) / 8};
}

TEST(RealNetworks, DetectorFindsTheFaceAndNothingInAFacelessPhoto) {
  TfliteModel detector(bundle().face_detector);
  cv::Mat astronaut = photo("astronaut.png");
  // The face, about a third of a 300 x 300 square cut around it, as a detector input sees it.
  cv::Rect square(95, 0, 300, 300);
  auto outs = detector.forward(network_input(detector, astronaut(square), -1, 1));
  const float* score = outs[1].ptr<float>();
  const float* box = outs[0].ptr<float>();
  int best = static_cast<int>(std::max_element(score, score + 896) - score);
  EXPECT_GT(1 / (1 + std::exp(-score[best])), 0.5f);
  // Box centre = anchor centre + offset in input pixels; the face centre is near (226, 124) in
  // the photo, the face about 90 pixels wide.
  cv::Point2f c = anchor_centre(best) * 128.f + cv::Point2f(box[16 * best], box[16 * best + 1]);
  cv::Point2f face((226 - square.x) * 128.f / square.width, (124 - square.y) * 128.f / square.height);
  EXPECT_LT(cv::norm(c - face), 4) << c << " vs " << face;
  EXPECT_NEAR(box[16 * best + 2], 128.f * 90 / 300, 6);

  auto none = detector.forward(network_input(detector, photo("coffee.png"), -1, 1));
  const float* s = none[1].ptr<float>();
  EXPECT_LT(*std::max_element(s, s + 896), 0.f);  // no anchor above a probability of 0.5
}

TEST(RealNetworks, LandmarksFollowTheFace) {
  TfliteModel landmarks(bundle().face_landmarks);
  const float size = static_cast<float>(landmarks.input().shape[1]);
  auto outs = landmarks.forward(network_input(landmarks, photo("astronaut.png")(kFace), 0, 1));
  EXPECT_GT(outs[1].at<float>(0), 0.f);  // the face flag is a logit
  const float* p = outs[0].ptr<float>();
  // Points read off the photo: nose tip, outer eye corners.
  for (auto [i, at] : {std::pair{1, cv::Point2f(224, 128)}, {33, cv::Point2f(193, 100)}, {263, cv::Point2f(261, 102)}}) {
    cv::Point2f got(kFace.x + p[3 * i] * kFace.width / size, kFace.y + p[3 * i + 1] * kFace.height / size);
    EXPECT_LT(cv::norm(got - at), 8) << "landmark " << i << " at " << got;
  }

  auto none = landmarks.forward(network_input(landmarks, photo("coffee.png"), 0, 1));
  EXPECT_LT(none[1].at<float>(0), 0.f);
}

}  // namespace
}  // namespace zandolo
