// What the engine's tests share: a face drawn in a frame with its landmarks, comparisons of
// layers, and a fixture with a registry of two plain objects.
#pragma once

#include <array>
#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "config/config.h"
#include "config/params.h"
#include "engine/engine.h"
#include "library/registry.h"
#include "test_support.h"

namespace zandolo::engine_test {

// Where the parts of a face lie in a frame; the landmarks are laid out on ellipses around them.
struct FaceSpec {
  // Defaults suit the 640 x 480 frame(): eyes 80 apart on y 200, brows 22 above them, mouth 100
  // below their midpoint.
  cv::Point2f eye_r{280, 200}, eye_l{360, 200};
  cv::Size2f eye{30, 12};
  cv::Point2f brow_r{280, 178}, brow_l{360, 178};
  float brow_w = 40;
  cv::Point2f mouth{320, 300};
  cv::Size2f lips{64, 24};
  float lip_gap = 8;
  cv::Point2f nose{320, 250}, cheek_r{205, 240}, cheek_l{435, 240};
  std::array<cv::Point2f, 5> skin{{{275, 245}, {365, 245}, {260, 230}, {380, 230}, {320, 225}}};

  cv::Mat landmarks() const {
    cv::Mat lm(478, 2, CV_32F);
    // Rows that no group below names keep this fill point, (320, 250) with the defaults, so every
    // landmark lies inside the face.
    for (int i = 0; i < lm.rows; ++i) lm.at<cv::Point2f>(i) = (eye_r + eye_l + 2 * mouth) / 4;
    // Puts idx[k] at angle 2πk/n on an ellipse of full size `s` round `c`: the default eye's first
    // point is (295, 200).
    auto ring = [&](const auto& idx, cv::Point2f c, cv::Size2f s) {
      for (size_t k = 0; k < idx.size(); ++k) {
        const double t = 2 * CV_PI * k / idx.size();
        lm.at<cv::Point2f>(idx[k]) = c + cv::Point2f(s.width / 2 * std::cos(t), s.height / 2 * std::sin(t));
      }
    };
    ring(EYE_R, eye_r, eye);
    ring(EYE_L, eye_l, eye);
    ring(MOUTH, mouth, lips);
    // BROW_L needs at least as many entries as BROW_R. At k = 0, u = -0.5 and dy = 6, so the
    // default right brow starts at (260, 184).
    for (size_t k = 0; k < BROW_R.size(); ++k) {
      const float u = k / 9.f - 0.5f, dy = 4 * u * u * 6;  // an arch, highest in the middle
      lm.at<cv::Point2f>(BROW_R[k]) = brow_r + cv::Point2f(u * brow_w, dy);
      lm.at<cv::Point2f>(BROW_L[k]) = brow_l + cv::Point2f(u * brow_w, dy);
    }
    lm.at<cv::Point2f>(NOSE) = nose;
    lm.at<cv::Point2f>(CHEEK_R) = cheek_r;
    lm.at<cv::Point2f>(CHEEK_L) = cheek_l;
    // With lip_gap 8 the two lip points are (320, 296) and (320, 304).
    lm.at<cv::Point2f>(LIP_TOP) = mouth - cv::Point2f(0, lip_gap / 2);
    lm.at<cv::Point2f>(LIP_BOT) = mouth + cv::Point2f(0, lip_gap / 2);
    // SKIN_PTS may name at most the five points of `skin`.
    for (size_t k = 0; k < SKIN_PTS.size(); ++k) lm.at<cv::Point2f>(SKIN_PTS[k]) = skin[k];
    return lm;
  }

  // Works on a copy and moves points only; eye, lips, brow_w and lip_gap keep their sizes.
  FaceSpec moved(cv::Point2f by) const {
    FaceSpec f = *this;
    for (cv::Point2f* p : {&f.eye_r, &f.eye_l, &f.brow_r, &f.brow_l, &f.mouth, &f.nose, &f.cheek_r, &f.cheek_l})
      *p += by;
    for (cv::Point2f& p : f.skin) p += by;
    return f;
  }

  cv::Mat frame(cv::Size size = {640, 480}) const {
    cv::Mat f(size, CV_8UC3, cv::Scalar(90, 90, 90));
    // The skin ellipse is fixed at half-axes 120 x 150, 50 below the eyes' midpoint, whatever the
    // feature sizes.
    cv::ellipse(f, (eye_r + eye_l) / 2 + cv::Point2f(0, 50), cv::Size(120, 150), 0, 0, 360,
                cv::Scalar(120, 160, 210), cv::FILLED);
    for (cv::Point2f e : {eye_r, eye_l}) {
      cv::ellipse(f, e, cv::Size(eye.width / 2, eye.height / 2), 0, 0, 360, cv::Scalar(245, 245, 245), cv::FILLED);
      cv::circle(f, e, 5, cv::Scalar(60, 40, 20), cv::FILLED);
    }
    // Each brow is a level line from (b.x - 20, b.y + 3) to (b.x + 20, b.y + 3).
    for (cv::Point2f b : {brow_r, brow_l})
      cv::line(f, b - cv::Point2f(brow_w / 2, -3), b + cv::Point2f(brow_w / 2, 3), cv::Scalar(30, 40, 50), 4);
    cv::ellipse(f, mouth, cv::Size(lips.width / 2, lips.height / 2), 0, 0, 360, cv::Scalar(60, 50, 170), cv::FILLED);
    cv::line(f, mouth - cv::Point2f(lips.width / 2 - 4, 0), mouth + cv::Point2f(lips.width / 2 - 4, 0),
             cv::Scalar(20, 10, 40), 3);
    return f;
  }
};

inline cv::Mat solid(cv::Size size, cv::Scalar bgra) { return cv::Mat(size, CV_8UC4, bgra); }

inline bool same(const cv::Mat& a, const cv::Mat& b) {
  // NORM_INF is the largest element difference, so 0 means every channel of every pixel matches.
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Opaque pixels of the layers whose colour is not the object's own.
inline int foreign_pixels(const LayerPair& l, cv::Vec3f object) {
  // Pixels with alpha below 1 never count; a colour is foreign when it lies more than 1 away from
  // `object`.
  int n = 0;
  for (int y = 0; y < l.al.rows; ++y)
    for (int x = 0; x < l.al.cols; ++x)
      n += l.al.at<float>(y, x) == 1 && cv::norm(l.rgb.at<cv::Vec3f>(y, x) - object) > 1;
  return n;
}

// ---- The engine with a real registry --------------------------------------------------------

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    configure(tmp.path() / "app", tmp.path() / "data");
    fs::create_directories(OBJ_DIR);
    // 200 x 100, opaque: drawn alone at 1280 x 720 it covers x 136..1144, y 108..612.
    put("Can", solid({200, 100}, cv::Scalar(40, 80, 120, 255)));
    put("Egg", solid({100, 150}, cv::Scalar(200, 210, 220, 255)));
    // The registry is refreshed only after both pictures are written.
    refresh_registry();
  }
  // A failed ASSERT_TRUE returns from put alone, and SetUp goes on.
  void put(const std::string& name, const cv::Mat& bgra) {
    ASSERT_TRUE(cv::imwrite((OBJ_DIR / (name + ".png")).string(), bgra));
  }
  static Params params(const std::string& object = "Can") {
    Params p;
    p.object = object;
    return p;
  }
  // Exists before SetUp runs and is removed, pictures and all, after the test.
  test::TempDir tmp;
  FaceSpec face;
};

}  // namespace zandolo::engine_test
