#include "engine/engine.h"

#include <stdexcept>
#include <utility>

#include "engine/layer_pool.h"
#include "engine/warp.h"
#include "library/pictures.h"
#include "library/registry.h"

namespace zandolo {

Engine::Engine() : neutral_(std::make_shared<const Neutral>()), pool_(std::make_unique<LayerPool>()) {}

Engine::~Engine() = default;

namespace {

// The first listed object whose picture is there; `fallback` when there is none.
std::string first_present(const Registry& reg, const std::string& fallback) {
  for (const auto& [name, entry] : reg) {
    if (!picture_gone(name, reg)) return name;
  }
  return fallback;
}

}  // namespace

void Engine::set_object(const std::string& requested) {
  // One snapshot for the lookup, the listing and the load, so one frame sees one registry.
  const std::shared_ptr<const Registry> reg = registry();
  std::string name = requested;
  if (!reg->contains(name) && !reg->empty()) name = reg->begin()->first;
  if (obj_name_ == name) return;
  // A picture deleted while the program runs: as for an object no longer listed, so the
  // camera goes on. Looked at only while another object is shown in its place.
  if (picture_gone(name, *reg)) {
    const std::string gone = name;
    name = first_present(*reg, gone);
    if (gone != gone_told_) {
      gone_told_ = gone;
      notice_ = "The picture of " + gone + " is gone from its folder, so " + name + " is shown instead.";
    }
    if (obj_name_ == name) return;
  }
  ObjectPicture pic = load_object(name, *reg);
  if (pic.bgra.type() != CV_8UC4) throw std::runtime_error("Can't open object " + name);
  std::vector<cv::Vec2i> spans = alpha_spans(pic.bgra);
  const auto it = reg->find(name);
  meta_ = it != reg->end() ? it->second.meta : DEFAULT_META();
  obj_name_ = name;
  obj_mean_ = pic.mean;
  obj_ = std::move(pic.bgra);
  obj_spans_ = std::move(spans);
}

std::optional<std::string> Engine::take_notice() { return std::exchange(notice_, std::nullopt); }

}  // namespace zandolo
