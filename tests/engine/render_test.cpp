// Engine::render: the object placed by the smoothed head pose, the last face kept while it is
// lost, new layer sizes, and a real photo on a shipped starter.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/affine.h"
#include "engine/engine.h"
#include "engine/landmarks.h"
#include "engine/placement.h"
#include "engine_test_support.h"
#include "library/registry.h"
#include "test_support.h"

// The largest single request to operator new while `watching`: every vector the engine makes
// goes through it.
namespace {
std::atomic<bool> watching{false};
std::atomic<std::size_t> largest_new{0};
}  // namespace

void* operator new(std::size_t n) {
  if (watching.load(std::memory_order_relaxed)) {
    std::size_t seen = largest_new.load();
    while (n > seen && !largest_new.compare_exchange_weak(seen, n)) {}
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace zandolo {
namespace {

using namespace engine_test;

TEST_F(EngineTest, ObjectAloneBeforeTheFirstFace) {
  Engine e;
  e.recenter();
  const LayerPair l = e.render(face.frame(), std::nullopt, params());
  ASSERT_EQ(l.al.size(), cv::Size(1280, 720));
  ASSERT_EQ(l.rgb.type(), CV_32FC3);
  EXPECT_EQ(l.al.at<float>(360, 640), 1.f);
  EXPECT_EQ(l.rgb.at<cv::Vec3f>(360, 640), cv::Vec3f(40, 80, 120));
  EXPECT_EQ(l.al.at<float>(110, 140), 1.f);
  EXPECT_EQ(l.al.at<float>(600, 1130), 1.f);
  cv::Mat covered;
  cv::findNonZero(l.al > 0, covered);
  const cv::Rect r = cv::boundingRect(covered);
  EXPECT_LE(std::abs(r.x - 136), 1);
  EXPECT_LE(std::abs(r.br().x - 1144), 1);
  EXPECT_LE(std::abs(r.y - 108), 1);
  EXPECT_LE(std::abs(r.br().y - 612), 1);
  EXPECT_FALSE(e.state());
  EXPECT_EQ(e.neutral()->yaw, 0);
  EXPECT_EQ(e.neutral()->pitch, 0);
  EXPECT_EQ(e.obj_name(), "Can");
}

// A hand-edited objects.json value the engine cannot use keeps its default: the frame is drawn
// as without it.
TEST_F(EngineTest, MetadataThatIsNoNumberTakesItsDefault) {
  const cv::Mat plain = Engine().render(face.frame(), std::nullopt, params()).rgb.clone();
  test::write_file(OBJ_DIR / "objects.json", R"({"Can": {"center_x": "middle", "feature_scale": 1e6}})");
  refresh_registry();
  Engine e;
  EXPECT_TRUE(same(e.render(face.frame(), std::nullopt, params()).rgb, plain));
}

TEST_F(EngineTest, FirstFaceTakesTheRawPoseThenSmooths) {
  Engine e;
  const Params p = params();  // smooth 55: each frame moves 49.4 % of the way
  const cv::Mat lm1 = face.landmarks();
  e.render(face.frame(), lm1, p);
  const Pose raw1 = Engine::pose(lm1);
  ASSERT_TRUE(e.state());
  EXPECT_EQ(e.state()->cx, raw1.cx);
  EXPECT_EQ(e.state()->d, raw1.d);
  EXPECT_EQ(e.state()->roll, raw1.roll);
  const FaceSpec f2 = face.moved({40, -10});
  e.render(f2.frame(), f2.landmarks(), p);
  const Pose raw2 = Engine::pose(f2.landmarks());
  EXPECT_NEAR(e.state()->cx, raw1.cx + (raw2.cx - raw1.cx) * 0.494, 1e-3);
  EXPECT_NEAR(e.state()->cy, raw1.cy + (raw2.cy - raw1.cy) * 0.494, 1e-3);
  e.recenter();
  EXPECT_EQ(e.neutral()->yaw, e.state()->yaw);
  EXPECT_EQ(e.neutral()->pitch, e.state()->pitch);
}

// The smoothed pose and the placement are kept in double: frame after frame they agree with a
// plain double-precision computation from the raw poses far beyond single precision.
TEST_F(EngineTest, PlacementMatchesAnIndependentDoubleComputation) {
  Engine e;
  Params p = params();  // smooth 55
  p.follow = 80;
  p.tilt = 120;
  p.turn = 90;
  p.bounce = 70;
  const double k = 1 - 0.55 * 0.92;
  const double W = 1280, H = 720, ow = 200, oh = 100, fw = 640, fh = 480;  // the Can, 640 x 480 frames
  auto values = [](const Pose& q) {
    return std::array<double, 7>{q.roll, q.yaw, q.pitch, q.cx, q.cy, q.d, q.mouth};
  };
  auto near = [](double got, double want) {
    return std::abs(got - want) <= 1e-12 * std::max(1.0, std::abs(want));
  };
  std::optional<std::array<double, 7>> st;
  Neutral neutral;
  const cv::Point2f moves[] = {{0, 0}, {37.3f, -11.9f}, {-52.6f, 23.1f}, {14.2f, 40.7f}, {3.3f, -7.7f}};
  for (int i = 0; i < 5; ++i) {
    FaceSpec f = face.moved(moves[i]);
    f.eye_l.y += 3.1f * i;  // rolls,
    f.lip_gap += 4.3f * i;  // talks
    f.nose.x += 2.7f * i;   // and turns
    const cv::Mat lm = f.landmarks();
    e.render(f.frame(), lm, p);
    const std::array<double, 7> raw = values(Engine::pose(lm));
    if (!st) st = raw;
    for (int j = 0; j < 7; ++j) (*st)[j] += (raw[j] - (*st)[j]) * k;
    if (i == 2) {
      e.recenter();
      neutral = {(*st)[1], (*st)[2]};
    }
    const auto [roll, yaw, pitch, cx, cy, d, mouth] = *st;
    const std::array<double, 7> got = values(*e.state());
    for (int j = 0; j < 7; ++j) EXPECT_PRED2(near, got[j], (*st)[j]) << "frame " << i << " value " << j;

    const double base = H * p.obj_size / 100 / oh;
    const double sy = 1 + p.bounce / 100.0 * std::min(std::max(0.0, mouth - 0.05), 0.6) * 0.35;
    const double sx = (1 - std::abs(yaw - neutral.yaw) * 0.12 * p.turn / 100) / std::sqrt(sy);
    const double ang = roll * p.tilt / 100;
    const double tx = W / 2 + (cx / fw - 0.5) * W * 0.7 * p.follow / 100;
    const double ty = H / 2 + (cy / fh - 0.5) * H * 0.6 * p.follow / 100;
    const Placement pl = place_object(*e.state(), *e.neutral(), {1280, 720}, {200, 100}, {640, 480}, 0.5, p);
    for (auto [what, got, want] : {std::tuple{"base", pl.base, base}, {"sy", pl.sy, sy}, {"sx", pl.sx, sx},
                                   {"ang", pl.ang, ang}, {"tx", pl.tx, tx}, {"ty", pl.ty, ty},
                                   {"pitch", pl.pitch, pitch - neutral.pitch}})
      EXPECT_PRED2(near, got, want) << what << " frame " << i;

    // The matrix handed to the warp stays 2 x 3 single precision.
    ASSERT_EQ(pl.Mo.type(), CV_32F);
    ASSERT_EQ(pl.Mo.size(), cv::Size(3, 2));
    const double a = std::cos(ang) * base * sx, b = -std::sin(ang) * base * sy;
    const double c = std::sin(ang) * base * sx, dd = std::cos(ang) * base * sy;
    const double ocx = 0.5 * ow, ocy = oh / 2;
    const double want_M[6] = {a, b, tx - a * ocx - b * ocy, c, dd, ty - c * ocx - dd * ocy};
    for (int j = 0; j < 6; ++j)
      EXPECT_FLOAT_EQ(pl.Mo.at<float>(j / 3, j % 3), static_cast<float>(want_M[j])) << j;
  }
}

TEST_F(EngineTest, LostFaceReusesTheLastFaceAndItsFrame) {
  Engine e;
  Params p = params();
  p.smooth = 0;
  cv::Mat frame = face.frame();
  const LayerPair seen = e.render(frame, face.landmarks(), p);
  const cv::Mat seen_rgb = seen.rgb.clone(), seen_al = seen.al.clone();
  // Eyes and mouth are on the object: opaque pixels of other colours than the object's.
  EXPECT_GT(foreign_pixels(seen, {40, 80, 120}), 500);
  frame.setTo(0);  // the capture reuses its buffer
  const LayerPair lost = e.render(frame, std::nullopt, p);
  EXPECT_TRUE(same(lost.rgb, seen_rgb));
  EXPECT_TRUE(same(lost.al, seen_al));
  EXPECT_TRUE(same(seen.rgb, seen_rgb));  // the earlier pair is still as it was returned
}

// A handed-over frame is kept without a copy only when no other cv::Mat shares its pixels;
// either way a later write through any other handle leaves the kept face alone.
TEST_F(EngineTest, HandedOverFrameIsKeptOnlyWhenNobodyElseSharesIt) {
  Params p = params();
  p.smooth = 0;
  Engine by_copy;
  by_copy.render(face.frame(), face.landmarks(), p);
  const LayerPair want = by_copy.render(cv::Mat(), std::nullopt, p);

  Engine sole;
  sole.render(face.frame(), face.landmarks(), p);
  const LayerPair got = sole.render(cv::Mat(face.frame().size(), CV_8UC3, cv::Scalar(0, 0, 255)), std::nullopt, p);
  EXPECT_TRUE(same(got.rgb, want.rgb));

  Engine shared_frame;
  cv::Mat mine = face.frame(), theirs = mine;
  shared_frame.render(std::move(mine), face.landmarks(), p);
  theirs.setTo(0);
  const LayerPair lost = shared_frame.render(theirs, std::nullopt, p);
  EXPECT_TRUE(same(lost.rgb, want.rgb));
  EXPECT_TRUE(same(lost.al, want.al));
}

TEST_F(EngineTest, NewSizeNextFrameAndNothingLeftOverFromEarlierFrames) {
  Engine e;
  Params p = params();
  p.smooth = 0;
  p.follow = 100;
  p.obj_size = 150;  // wider than the output
  const LayerPair held = e.render(face.frame(), face.landmarks(), p);
  const cv::Mat held_rgb = held.rgb.clone();
  for (int i = 0; i < 3; ++i) e.render(face.frame(), face.moved({-150.f + 100 * i, 30}).landmarks(), p);
  p.resolution = "1920 x 1080";
  EXPECT_EQ(e.render(face.frame(), face.landmarks(), p).al.size(), cv::Size(1920, 1080));
  p.resolution = "720 x 1280 (vertical)";
  EXPECT_EQ(e.render(face.frame(), face.landmarks(), p).rgb.size(), cv::Size(720, 1280));
  p.resolution = "800 x 600";  // unknown: 1280 x 720
  p.obj_size = 30;
  const FaceSpec last = face.moved({60, 20});
  const LayerPair got = e.render(last.frame(), last.landmarks(), p);
  ASSERT_EQ(got.al.size(), cv::Size(1280, 720));
  Engine fresh;
  const LayerPair want = fresh.render(last.frame(), last.landmarks(), p);
  EXPECT_TRUE(same(got.rgb, want.rgb));
  EXPECT_TRUE(same(got.al, want.al));
  EXPECT_TRUE(same(held.rgb, held_rgb));
}

TEST_F(EngineTest, PairKnowsWhereItWasDrawn) {
  Engine e;
  Params p = params();
  p.background = "Magenta";
  for (const FaceSpec& f : {face, face.moved({-200, 40}), face.moved({150, -60})}) {
    const LayerPair l = e.render(f.frame(), f.landmarks(), p);
    ASSERT_TRUE(l.drawn);
    cv::Mat covered;
    cv::findNonZero(l.al != 0, covered);
    const cv::Rect r = cv::boundingRect(covered);
    EXPECT_EQ(r & *l.drawn, r);
    EXPECT_TRUE(same(Engine::finish(l, p.background), Engine::finish(l.rgb, l.al, p.background)));
  }
}

// ---- A real photo on a shipped object ---------------------------------------------------------

// The astronaut photo with landmarks placed by hand on her face: each eye ring round her iris,
// the lip ring round her teeth.
struct Astronaut {
  cv::Mat frame;
  FaceSpec face;
};

Astronaut astronaut() {
  fs::path photo = test::data_dir() / "astronaut.png";
  if (!fs::exists(photo)) photo = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
  Astronaut a{cv::imread(photo.string(), cv::IMREAD_COLOR), {}};
  FaceSpec& f = a.face;
  f.eye_r = {203.8f, 100.8f};
  f.eye_l = {246.3f, 103.3f};
  f.eye = {16, 6};
  f.brow_r = {203, 90};
  f.brow_l = {246.5f, 90.5f};
  f.brow_w = 24;
  f.mouth = {224.5f, 145.5f};
  f.lips = {42, 14};
  f.lip_gap = 7;
  f.nose = {222.5f, 126.3f};
  f.cheek_r = {182.5f, 122.5f};
  f.cheek_l = {272.5f, 122.5f};
  f.skin = {{{202.5f, 120}, {247.5f, 122}, {200, 113}, {250, 115}, {223, 115}}};
  return a;
}

// The starters as shipped: pictures and metadata.
void use_shipped_starters() {
  for (const fs::directory_entry& f : fs::directory_iterator(test::program_dir() / "objects"))
    fs::copy_file(f.path(), OBJ_DIR / f.path().filename(), fs::copy_options::overwrite_existing);
  refresh_registry();
}

// The astronaut on the potato, placed by the potato's shipped metadata: the potato lies where
// its centre column puts it, her irises land on its eye targets and her teeth on its mouth
// target.
TEST_F(EngineTest, PictureOfAFaceOnThePotato) {
  const Astronaut a = astronaut();
  ASSERT_FALSE(a.frame.empty());
  use_shipped_starters();
  const json meta = json::parse(test::read_file(test::program_dir() / "objects" / "objects.json"))["Potato"];
  const cv::Mat potato = cv::imread((OBJ_DIR / "Potato.png").string(), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(potato.type(), CV_8UC4);
  const double ow = potato.cols, oh = potato.rows;
  const cv::Mat lm = a.face.landmarks();

  // With the usual settings, for a look: her mouth is open, so the potato bounces.
  Engine e;
  Params p = params("Potato");
  const LayerPair look = e.render(a.frame, lm, p);
  ASSERT_TRUE(cv::imwrite((test::out_dir() / "engine_astronaut_potato.png").string(),
                          Engine::finish(look, p.background)));
  EXPECT_GT(Engine::pose(lm).mouth, 0.1);

  // Recentred, without brows, tint and feather: each feature's landmark mean lands on its
  // target unshifted, and the middle of each feature is the camera picture itself.
  p.brows = false;
  p.tint = 0;
  p.feather = 0;
  e.recenter();
  const LayerPair l = e.render(a.frame, lm, p);
  const cv::Mat out = Engine::finish(l, p.background);
  const Pose st = *e.state();
  const Placement pl = place_object(st, *e.neutral(), out.size(), potato.size(), a.frame.size(),
                                    meta["center_x"].get<double>(), p);
  EXPECT_GT(pl.sy, 1);
  EXPECT_EQ(pl.yaw, 0);
  EXPECT_EQ(pl.pitch, 0);

  // The potato: its alpha warped by the placement over the rectangle it reaches, and nothing
  // else (the features lie on it).
  cv::Mat potato_alpha;
  cv::extractChannel(potato, potato_alpha, 3);
  potato_alpha.convertTo(potato_alpha, CV_32F, 1 / 255.0);
  const cv::Rect r = warp_bounds(pl.Mo, potato.size(), out.size());
  cv::Mat shifted = pl.Mo.clone(), want_al = cv::Mat::zeros(out.size(), CV_32F);
  shifted.at<float>(0, 2) -= static_cast<float>(r.x);
  shifted.at<float>(1, 2) -= static_cast<float>(r.y);
  cv::warpAffine(potato_alpha, want_al(r), shifted, r.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  EXPECT_LT(cv::norm(l.al, want_al, cv::NORM_INF), 1e-5);

  // The features: around each target the output is the camera frame moved by that feature's
  // placement, in a window of a few output pixels; an eye gap 0.005 off already fails.
  const double gap = meta["eye_gap"].get<double>() * ow;
  const double s = gap * pl.base / st.d * meta["feature_scale"].get<double>();
  const double ey = meta["eye_y"].get<double>() * oh, my = meta["mouth_y"].get<double>() * oh;
  struct Target {
    const char* what;
    cv::Point2f c;
    double ux, uy;
    bool dark;  // iris, else teeth
  };
  const Target targets[] = {{"left eye", mean_of(lm, EYE_R), pl.ocx - gap / 2, ey, true},
                            {"right eye", mean_of(lm, EYE_L), pl.ocx + gap / 2, ey, true},
                            {"mouth", mean_of(lm, MOUTH), pl.ocx, my, false}};
  for (const Target& t : targets) {
    const cv::Mat P = apply(pl.Mo, (cv::Mat_<float>(1, 2) << t.ux, t.uy));
    const float px = P.at<float>(0, 0), py = P.at<float>(0, 1);
    const cv::Mat Mq = affine(px, py, pl.ang - st.roll, s * pl.sx, s * pl.sy, t.c.x, t.c.y);
    cv::Mat want;
    cv::warpAffine(a.frame, want, Mq, out.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    const cv::Rect win(cvRound(px) - 4, cvRound(py) - 4, 9, 9);
    cv::Mat diff;
    cv::absdiff(out(win), want(win), diff);
    // Only the warp's sampling origin differs (the patch's corner against the frame's).
    EXPECT_LE(cv::norm(diff, cv::NORM_INF), 3) << t.what;
    EXPECT_LE(cv::norm(diff, cv::NORM_L1) / diff.total() / 3, 1.5) << t.what;
    cv::Mat sum;
    out(win).convertTo(sum, CV_32F);
    cv::transform(sum, sum, cv::Matx13f(1, 1, 1));
    double lo, hi;
    cv::minMaxLoc(sum, &lo, &hi);
    if (t.dark)
      EXPECT_LT(lo, 250) << t.what;  // the potato is about 505
    else
      EXPECT_GT(hi, 600) << t.what;
  }
}

// Hand-edited settings keep their values, but the work they cause stays within what they can
// change: any int in any numeric key renders a real face at the output size, with finite
// layers and no allocation beyond one output layer; where a bound is exact (a feather radius
// past flat, an object squashed past nothing, no tint below 0, smoothing beyond its ends) the
// layers equal those at a value inside it.
TEST_F(EngineTest, SettingsFarOutsideTheirRangesCostNoMoreThanInside) {
  const Astronaut a = astronaut();
  ASSERT_FALSE(a.frame.empty());
  use_shipped_starters();
  const cv::Mat lm1 = a.face.landmarks(), lm2 = a.face.moved({6, -4}).landmarks();
  constexpr int LO = std::numeric_limits<int>::min(), HI = std::numeric_limits<int>::max();
  // Each value, with a value inside the bound that must give the very same layers, if any.
  using Value = std::pair<int, std::optional<int>>;
  struct Key {
    const char* name;
    int Params::*field;
    std::vector<Value> values;
  };
  const std::optional<int> none;
  const Key keys[] = {
      {"camera", &Params::camera, {{LO, 0}, {HI, 0}}},
      {"obj_size", &Params::obj_size, {{LO, none}, {0, none}, {HI, none}}},
      {"eye_size", &Params::eye_size, {{LO, none}, {0, none}, {HI, none}}},
      {"mouth_size", &Params::mouth_size, {{LO, none}, {HI, none}}},
      {"eye_gap", &Params::eye_gap, {{LO, none}, {-100, none}, {HI, none}}},
      {"eye_y", &Params::eye_y, {{LO, none}, {HI, none}}},
      {"mouth_y", &Params::mouth_y, {{LO, none}, {HI, none}}},
      {"feather", &Params::feather, {{LO, -1'000'000}, {HI, 1'000'000}}},
      {"tint", &Params::tint, {{LO, 0}, {HI, none}}},
      {"follow", &Params::follow, {{LO, none}, {HI, none}}},
      {"tilt", &Params::tilt, {{LO, none}, {HI, none}}},
      {"turn", &Params::turn, {{LO, none}, {HI, none}}},
      {"bounce", &Params::bounce, {{LO, -1'000'000}, {HI, none}}},
      {"smooth", &Params::smooth, {{LO, 0}, {HI, 100}}},
  };
  // Two frames, so that the smoothing has something to do.
  auto render = [&](const Params& p) {
    Engine e;
    e.render(a.frame, lm1, p);
    return e.render(a.frame, lm2, p);
  };
  const std::size_t one_layer = 1280 * 720 * 3 * sizeof(float);
  for (const Key& k : keys)
    for (const auto& [value, same_as] : k.values) {
      const std::string what = std::string(k.name) + " " + std::to_string(value);
      Params p = params("Potato");
      p.*k.field = value;
      largest_new = 0;
      watching = true;
      const LayerPair l = render(p);
      watching = false;
      EXPECT_LE(largest_new.load(), one_layer) << what;
      ASSERT_EQ(l.rgb.size(), cv::Size(1280, 720)) << what;
      ASSERT_EQ(l.al.size(), cv::Size(1280, 720)) << what;
      EXPECT_TRUE(cv::checkRange(l.rgb)) << what;
      EXPECT_TRUE(cv::checkRange(l.al, true, nullptr, 0, 1.0001)) << what;
      ASSERT_TRUE(l.drawn) << what;
      EXPECT_EQ(*l.drawn & cv::Rect(0, 0, 1280, 720), *l.drawn) << what;
      if (same_as) {
        Params q = p;
        q.*k.field = *same_as;
        const LayerPair want = render(q);
        EXPECT_TRUE(same(l.rgb, want.rgb) && same(l.al, want.al)) << what << " against " << *same_as;
      }
    }
}

}  // namespace
}  // namespace zandolo
