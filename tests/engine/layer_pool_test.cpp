// Recycled layers: what earlier frames drew never shows through.
#include "engine/layer_pool.h"

#include <utility>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "engine/engine.h"
#include "engine_test_support.h"

namespace zandolo {
namespace {

using namespace engine_test;

// Recycled layers and their composed picture are cleared only where earlier frames drew; an
// object with clear corners that moves, turns and shrinks, over a background that changes, must
// still leave nothing behind. A picture someone holds is never drawn over.
TEST_F(EngineTest, RecycledLayersEqualFreshOnesForAnObjectWithClearCorners) {
  cv::Mat disc = solid({160, 120}, cv::Scalar(0, 0, 0, 0));
  cv::ellipse(disc, {80, 60}, {78, 58}, 0, 0, 360, cv::Scalar(30, 160, 90, 255), cv::FILLED);
  put("Disc", disc);
  refresh_registry();
  Engine e;
  Params p = params("Disc");
  p.smooth = 0;
  p.follow = 100;
  const std::pair<cv::Point2f, int> moves[] = {{{0, 0}, 70}, {{-90, 25}, 90}, {{-60, 30}, 40},
                                               {{120, -40}, 70}, {{125, -38}, 20}, {{0, 0}, 60}};
  const char* backgrounds[] = {"Green screen", "Green screen", "Magenta", "Magenta", "Magenta", "Unknown"};
  int turn = 0;
  cv::Mat held, held_copy;
  for (const auto& [shift, size] : moves) {
    FaceSpec f = face.moved(shift);
    f.eye_l.y += 12 * turn;  // a tilted head turns the object
    p.obj_size = size;
    p.background = backgrounds[turn++];
    const LayerPair got = e.render(f.frame(), f.landmarks(), p);
    const LayerPair want = Engine().render(f.frame(), f.landmarks(), p);
    EXPECT_TRUE(same(got.rgb, want.rgb)) << shift;
    EXPECT_TRUE(same(got.al, want.al)) << shift;
    const cv::Mat picture = Engine::finish(got, p.background);
    EXPECT_TRUE(same(picture, Engine::finish(got.rgb, got.al, p.background))) << shift;
    EXPECT_TRUE(same(Engine::finish(got, "Blue screen"), Engine::finish(got.rgb, got.al, "Blue screen"))) << shift;
    if (turn == 3) {
      held = picture;
      held_copy = picture.clone();
    }
  }
  EXPECT_TRUE(same(held, held_copy));
}

}  // namespace
}  // namespace zandolo
