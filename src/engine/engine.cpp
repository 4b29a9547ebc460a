#include "engine/engine.h"

#include <stdexcept>

#include "engine/layer_pool.h"
#include "engine/warp.h"
#include "library/pictures.h"
#include "library/registry.h"

namespace zandolo {

Engine::Engine() : neutral_(std::make_shared<const Neutral>()), pool_(std::make_unique<LayerPool>()) {}

Engine::~Engine() = default;

void Engine::set_object(const std::string& requested) {
  // One snapshot for the lookup, the listing and the load, so one frame sees one registry.
  const std::shared_ptr<const Registry> reg = registry();
  std::string name = requested;
  if (!reg->contains(name) && !reg->empty()) name = reg->begin()->first;
  if (obj_name_ == name) return;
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

}  // namespace zandolo
