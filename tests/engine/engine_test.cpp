// The engine object: which object it loads, and when.
#include "engine/engine.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "engine_test_support.h"

namespace zandolo {
namespace {

using namespace engine_test;

TEST_F(EngineTest, UnknownNameFallsBackToTheFirstAndLoadsOnce) {
  Engine e;
  e.set_object("Potato");
  EXPECT_EQ(e.obj_name(), "Can");
  test::write_file(OBJ_DIR / "Can.png", "no picture any more");
  EXPECT_NO_THROW(e.set_object("Potato"));  // nothing read: the file is spoilt
  EXPECT_NO_THROW(e.set_object("Can"));
  e.set_object("Egg");
  EXPECT_EQ(e.obj_name(), "Egg");
  EXPECT_THROW(e.set_object("Can"), std::runtime_error);  // no cache: read from disk again
  EXPECT_EQ(e.obj_name(), "Egg");
  EXPECT_FALSE(e.take_notice());
}

// A picture deleted while the program runs counts as an object no longer listed: the first
// listed object whose picture is there takes its place, said once, and nothing fails.
TEST_F(EngineTest, DeletedPictureFallsBackToTheFirstThereAndSaysSoOnce) {
  put("Fig", solid({50, 50}, cv::Scalar(1, 2, 3, 255)));
  refresh_registry();
  Engine e;
  e.set_object("Fig");
  fs::remove(OBJ_DIR / "Fig.png");
  fs::remove(OBJ_DIR / "Can.png");  // the first listed is gone too
  EXPECT_NO_THROW(e.render(face.frame(), std::nullopt, params("Can")));
  EXPECT_EQ(e.obj_name(), "Egg");
  EXPECT_EQ(e.take_notice(), "The picture of Can is gone from its folder, so Egg is shown instead.");
  EXPECT_NO_THROW(e.render(face.frame(), std::nullopt, params("Can")));
  EXPECT_FALSE(e.take_notice());
  e.set_object("Fig");
  EXPECT_EQ(e.obj_name(), "Egg");
  EXPECT_EQ(e.take_notice(), "The picture of Fig is gone from its folder, so Egg is shown instead.");
  put("Can", solid({20, 10}, cv::Scalar(40, 80, 120, 255)));  // back again
  e.set_object("Can");
  EXPECT_EQ(e.obj_name(), "Can");
}

TEST_F(EngineTest, FailedLoadKeepsTheEarlierObject) {
  test::write_file(OBJ_DIR / "Bad.png", "not a picture");
  refresh_registry();
  Engine e;
  const LayerPair before = e.render(face.frame(), std::nullopt, params("Can"));
  const cv::Mat kept = before.rgb.clone();
  try {
    e.render(face.frame(), std::nullopt, params("Bad"));
    ADD_FAILURE();
  } catch (const std::runtime_error& err) {
    EXPECT_EQ(std::string(err.what()), "Can't open object Bad");
  }
  EXPECT_EQ(e.obj_name(), "Can");
  EXPECT_TRUE(same(e.render(face.frame(), std::nullopt, params("Can")).rgb, kept));
}

TEST_F(EngineTest, EmptyRegistryHasNoObjects) {
  configure(tmp.path() / "empty", tmp.path() / "data2");
  refresh_registry();
  Engine e;
  try {
    e.set_object("Can");
    ADD_FAILURE();
  } catch (const std::runtime_error& err) {
    EXPECT_EQ(std::string(err.what()), "No objects available.");
  }
  EXPECT_FALSE(e.obj_name());
}

}  // namespace
}  // namespace zandolo
