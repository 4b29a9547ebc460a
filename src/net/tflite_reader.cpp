/*
 * Parses a .tflite FlatBuffer into a Model: each tensor's name, shape, type and constant bytes,
 * the first subgraph's inputs and outputs, and its operators with the builtin options the builder
 * reads. Bytes wraps the file and turns every read into a bounds check that throws through fail.
 * Table sits on Bytes: it checks a table's vtable once, then resolves scalars, offsets, vectors
 * and nested tables from it. read_model walks buffers, operator codes, the first subgraph's
 * tensors, then its operators, because tensors index buffers and operators index codes and
 * tensors. type_size, op_name and shape_text also serve the builder's error texts.
 */
#include "net/tflite_reader.h"

#include <array>
#include <cstring>
#include <stdexcept>

namespace zandolo::tflite {
namespace {

// Every reading error in this file goes through here, so the thrown text starts with the same
// prefix.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("not a valid .tflite network: " + what);
}

// A view of the file with bounds-checked little-endian reads. Positions are 64-bit so that an
// offset read from the file can never wrap around.
class Bytes {
 public:
  explicit Bytes(std::span<const uint8_t> b) : b_(b) {}
  uint64_t size() const { return b_.size(); }

  void need(uint64_t pos, uint64_t len, const char* what) const {
    // Compared as len > size - pos, after pos > size, so that neither side can wrap: with size
    // 100, pos 90 and len 2^64 - 5, pos + len would wrap to 85 and pass, while here it fails.
    if (pos > size() || len > size() - pos)
      fail(std::string(what) + " at byte " + std::to_string(pos) + " runs past the end of the file (" +
           std::to_string(size()) + " bytes)");
  }
  template <typename T>
  T get(uint64_t pos, const char* what) const {
    need(pos, sizeof(T), what);
    T v;
    // Copied rather than cast, since a position taken from the file need not be aligned for T.
    std::memcpy(&v, b_.data() + pos, sizeof(T));
    return v;
  }
  // No check of its own: each caller has passed the same range through need() first, either
  // directly or through vec().
  std::span<const uint8_t> span(uint64_t pos, uint64_t len) const { return b_.subspan(pos, len); }
  // Follows the unsigned offset stored at `pos` to the object it points at.
  uint64_t follow(uint64_t pos, const char* what) const {
    // The stored offset is an unsigned 32-bit value, so the target only moves forward. Only the
    // target's start is checked here; whoever reads the object checks its bytes.
    uint64_t target = pos + get<uint32_t>(pos, what);
    need(target, 0, what);
    return target;
  }

 private:
  std::span<const uint8_t> b_;
};

// One table: its position and its vtable, checked on construction.
class Table {
 public:
  Table(const Bytes& b, uint64_t pos, const char* what) : b_(&b), pos_(pos), what_(what) {
    // A table opens with a signed 32-bit offset back to its vtable. With pos 8 and a stored 20, vt
    // is -12 and fails here instead of wrapping to a huge position.
    int64_t vt = static_cast<int64_t>(pos) - b.get<int32_t>(pos, what);
    if (vt < 0) fail(std::string(what) + ": vtable before the start of the file");
    vt_ = static_cast<uint64_t>(vt);
    vt_size_ = b.get<uint16_t>(vt_, what);
    table_size_ = b.get<uint16_t>(vt_ + 2, what);
    // A vtable starts with its own size and the table's size, then one 16-bit entry per field, so
    // an odd size or one below 4 cannot be laid out.
    if (vt_size_ < 4 || vt_size_ % 2) fail(std::string(what) + ": bad vtable size");
    // Both ranges are checked once here, so field() only has to compare against table_size_.
    b.need(vt_, vt_size_, what);
    b.need(pos_, table_size_, what);
  }

  // Position of field `slot`, or 0 when the table leaves it out (it then takes its default).
  uint64_t field(int slot, uint64_t len) const {
    // Entries follow the two size words: slot 3 sits at byte 10 of the vtable. A shorter vtable
    // means the field is absent.
    uint64_t entry = 4 + 2 * static_cast<uint64_t>(slot);
    if (entry + 2 > vt_size_) return 0;
    uint16_t off = b_->get<uint16_t>(vt_ + entry, what_);
    if (off == 0) return 0;
    // Rejects a field whose bytes would reach past the table's declared size.
    if (off + len > table_size_) fail(std::string(what_) + ": field outside its table");
    return pos_ + off;
  }
  template <typename T>
  T scalar(int slot, T fallback) const {
    uint64_t at = field(slot, sizeof(T));
    return at ? b_->get<T>(at, what_) : fallback;
  }
  // Position of the object that field `slot` points to, or 0 when left out.
  uint64_t ref(int slot) const {
    uint64_t at = field(slot, 4);
    return at ? b_->follow(at, what_) : 0;
  }
  Table table(int slot, const char* what) const {
    uint64_t at = ref(slot);
    if (!at) fail(std::string(what) + " is missing");
    return Table(*b_, at, what);
  }

  // A vector field: element count and the position of the first element.
  struct Vec {
    uint64_t count = 0, first = 0;
  };
  Vec vec(int slot, uint64_t elem_size, const char* what) const {
    uint64_t at = ref(slot);
    if (!at) return {};
    // A vector is a 32-bit count followed by its elements. The count is below 2^32 and elem_size
    // is at most 4, so n * elem_size cannot overflow before need() checks it.
    uint64_t n = b_->get<uint32_t>(at, what);
    b_->need(at + 4, n * elem_size, what);
    return {n, at + 4};
  }
  std::vector<int> ints(int slot, const char* what) const {
    Vec v = vec(slot, 4, what);
    std::vector<int> out(v.count);
    for (uint64_t i = 0; i < v.count; ++i) out[i] = b_->get<int32_t>(v.first + 4 * i, what);
    return out;
  }
  std::string str(int slot, const char* what) const {
    Vec v = vec(slot, 1, what);
    auto s = b_->span(v.first, v.count);
    return std::string(s.begin(), s.end());
  }
  std::vector<Table> tables(int slot, const char* what) const {
    Vec v = vec(slot, 4, what);
    std::vector<Table> out;
    out.reserve(v.count);
    // Each element is an offset relative to its own position. Every Table built here checks its
    // own vtable again.
    for (uint64_t i = 0; i < v.count; ++i) out.emplace_back(*b_, b_->follow(v.first + 4 * i, what), what);
    return out;
  }

 private:
  const Bytes* b_;
  uint64_t pos_, vt_;
  uint16_t vt_size_, table_size_;
  const char* what_;
};

// Builtin options tables by their union type code, read field by field.
enum OptionsType { kConv2d = 1, kDepthwiseConv2d = 2, kPool2d = 5, kConcatenation = 10, kAdd = 11, kReshape = 17 };

// Accepts only codes 0 through 5. Anything else is reported as a damaged file.
Activation activation(int8_t v) {
  if (v < 0 || v > 5) fail("unknown fused activation " + std::to_string(v));
  return static_cast<Activation>(v);
}
Padding padding(int8_t v) {
  if (v != 0 && v != 1) fail("unknown padding " + std::to_string(v));
  return static_cast<Padding>(v);
}

// Slots follow each options table's field order. A stride that is left out reads as 0, which the
// builder rejects, while a missing dilation reads as 1. Other option types leave o as Options()
// constructs it.
Options read_options(int type, const Table& t) {
  Options o;
  switch (type) {
    case kConv2d:
      o.padding = padding(t.scalar<int8_t>(0, 0));
      o.stride_w = t.scalar<int32_t>(1, 0);
      o.stride_h = t.scalar<int32_t>(2, 0);
      o.activation = activation(t.scalar<int8_t>(3, 0));
      o.dilation_w = t.scalar<int32_t>(4, 1);
      o.dilation_h = t.scalar<int32_t>(5, 1);
      break;
    case kDepthwiseConv2d:
      o.padding = padding(t.scalar<int8_t>(0, 0));
      o.stride_w = t.scalar<int32_t>(1, 0);
      o.stride_h = t.scalar<int32_t>(2, 0);
      o.depth_multiplier = t.scalar<int32_t>(3, 0);
      o.activation = activation(t.scalar<int8_t>(4, 0));
      o.dilation_w = t.scalar<int32_t>(5, 1);
      o.dilation_h = t.scalar<int32_t>(6, 1);
      break;
    case kPool2d:
      o.padding = padding(t.scalar<int8_t>(0, 0));
      o.stride_w = t.scalar<int32_t>(1, 0);
      o.stride_h = t.scalar<int32_t>(2, 0);
      o.filter_w = t.scalar<int32_t>(3, 0);
      o.filter_h = t.scalar<int32_t>(4, 0);
      o.activation = activation(t.scalar<int8_t>(5, 0));
      break;
    case kConcatenation:
      o.axis = t.scalar<int32_t>(0, 0);
      o.activation = activation(t.scalar<int8_t>(1, 0));
      break;
    case kAdd:
      o.activation = activation(t.scalar<int8_t>(0, 0));
      break;
    case kReshape:
      o.new_shape = t.ints(0, "reshape options");
      break;
    default:
      break;  // options the builder does not read
  }
  return o;
}

// Larger tensors than this are no image network's; the bound keeps size arithmetic exact.
constexpr uint64_t kMaxElements = uint64_t{1} << 28;

// The bound is checked after every factor. n is at most 2^28 before multiplying by a dimension of
// at most 2^31, so the product stays under 2^59 and cannot wrap.
uint64_t element_count(const std::vector<int>& shape, const std::string& name) {
  uint64_t n = 1;
  for (int d : shape) {
    if (d < 0) fail("tensor '" + name + "' has a negative dimension");
    n *= static_cast<uint64_t>(d);
    if (n > kMaxElements) fail("tensor '" + name + "' is too large");
  }
  return n;
}

}  // namespace

// Returns 0 for any other type code. read_model then rejects a tensor that carries bytes of such a
// type.
size_t type_size(int type) {
  switch (static_cast<TensorType>(type)) {
    case TensorType::Float32: case TensorType::Int32: return 4;
    case TensorType::Float16: return 2;
    case TensorType::UInt8: case TensorType::Int8: return 1;
    case TensorType::Int64: return 8;
  }
  return 0;
}

Model read_model(std::span<const uint8_t> file) {
  Bytes b(file);
  // Bytes 0 to 3 hold the root offset and bytes 4 to 7 the file identifier, so eight bytes are the
  // least a valid file has.
  if (b.size() < 8 || std::memcmp(file.data() + 4, "TFL3", 4) != 0)
    fail("the file does not start with a TFLite header");
  Table root(b, b.follow(0, "root"), "model");

  // Buffers hold the constant tensors' bytes, inline or (large models) after the FlatBuffer.
  std::vector<std::span<const uint8_t>> buffers;
  // Each buffer has inline bytes in slot 0, and an offset and size in slots 1 and 2. An offset
  // above 1 selects the range it locates in the file; otherwise the inline vector is used, which
  // is empty when absent.
  for (const Table& t : root.tables(4, "buffer list")) {
    auto v = t.vec(0, 1, "buffer");
    uint64_t offset = t.scalar<uint64_t>(1, 0), size = t.scalar<uint64_t>(2, 0);
    if (offset > 1) {
      b.need(offset, size, "buffer");
      buffers.push_back(b.span(offset, size));
    } else {
      buffers.push_back(b.span(v.first, v.count));
    }
  }

  struct Code {
    int builtin;
    std::string custom;
  };
  std::vector<Code> codes;
  for (const Table& t : root.tables(1, "operator code list")) {
    // Old files keep the code in a byte; newer ones add a 32-bit field and keep the larger.
    int code = std::max<int>(t.scalar<int8_t>(0, 0), t.scalar<int32_t>(3, 0));
    codes.push_back({code, t.str(1, "custom code")});
  }

  auto subgraphs = root.tables(2, "subgraph list");
  if (subgraphs.empty()) fail("it has no subgraph");
  // Only the first subgraph is read; any further ones are ignored.
  const Table& g = subgraphs[0];

  Model m;
  for (const Table& t : g.tables(0, "tensor list")) {
    Tensor x;
    x.name = t.str(3, "tensor name");
    x.shape = t.ints(0, "tensor shape");
    x.type = t.scalar<int8_t>(1, 0);
    uint32_t buffer = t.scalar<uint32_t>(2, 0);
    // Buffer 0 is accepted even when the list is empty, and the tensor then has no data. Any other
    // out-of-range index fails.
    if (buffer >= buffers.size() && buffer != 0)
      fail("tensor '" + x.name + "' names buffer " + std::to_string(buffer) + " of " +
           std::to_string(buffers.size()));
    if (buffer < buffers.size()) x.data = buffers[buffer];
    uint64_t n = element_count(x.shape, x.name);
    // A tensor with empty data skips this check and is later treated as computed rather than
    // constant. n * type_size is at most 2^28 * 8, so the product is exact.
    if (!x.data.empty() && (type_size(x.type) == 0 || x.data.size() != n * type_size(x.type)))
      fail("tensor '" + x.name + "' holds " + std::to_string(x.data.size()) +
           " bytes, which does not match its shape and type");
    m.tensors.push_back(std::move(x));
  }

  // -1 passes only where optional is set, for operator inputs, marking a left-out input such as a
  // bias. The builder tests for it with inputs[2] >= 0.
  auto check_indices = [&](const std::vector<int>& idx, bool optional, const char* what) {
    for (int i : idx)
      if (!(i >= 0 && static_cast<size_t>(i) < m.tensors.size()) && !(optional && i == -1))
        fail(std::string(what) + " names tensor " + std::to_string(i) + " of " +
             std::to_string(m.tensors.size()));
    return idx;
  };
  m.inputs = check_indices(g.ints(1, "subgraph inputs"), false, "the network input list");
  m.outputs = check_indices(g.ints(2, "subgraph outputs"), false, "the network output list");

  for (const Table& t : g.tables(3, "operator list")) {
    Operator op;
    uint32_t index = t.scalar<uint32_t>(0, 0);
    if (index >= codes.size())
      fail("an operator names code " + std::to_string(index) + " of " + std::to_string(codes.size()));
    op.code = codes[index].builtin;
    op.custom_code = codes[index].custom;
    op.inputs = check_indices(t.ints(1, "operator inputs"), true, "an operator");
    op.outputs = check_indices(t.ints(2, "operator outputs"), false, "an operator");
    // The union's type byte in slot 3 decides how the table in slot 4 is read. With no table,
    // op.options keeps its defaults.
    int type = t.scalar<uint8_t>(3, 0);
    if (uint64_t at = t.ref(4)) op.options = read_options(type, Table(b, at, "operator options"));
    m.operators.push_back(std::move(op));
  }
  return m;
}

std::string op_name(const Operator& op) {
  static constexpr std::array<const char*, 100> kNames = {
      "ADD", "AVERAGE_POOL_2D", "CONCATENATION", "CONV_2D", "DEPTHWISE_CONV_2D", "DEPTH_TO_SPACE",
      "DEQUANTIZE", "EMBEDDING_LOOKUP", "FLOOR", "FULLY_CONNECTED", "HASHTABLE_LOOKUP",
      "L2_NORMALIZATION", "L2_POOL_2D", "LOCAL_RESPONSE_NORMALIZATION", "LOGISTIC",
      "LSH_PROJECTION", "LSTM", "MAX_POOL_2D", "MUL", "RELU", "RELU_N1_TO_1", "RELU6", "RESHAPE",
      "RESIZE_BILINEAR", "RNN", "SOFTMAX", "SPACE_TO_DEPTH", "SVDF", "TANH", "CONCAT_EMBEDDINGS",
      "SKIP_GRAM", "CALL", "CUSTOM", "EMBEDDING_LOOKUP_SPARSE", "PAD", "UNIDIRECTIONAL_SEQUENCE_RNN",
      "GATHER", "BATCH_TO_SPACE_ND", "SPACE_TO_BATCH_ND", "TRANSPOSE", "MEAN", "SUB", "DIV",
      "SQUEEZE", "UNIDIRECTIONAL_SEQUENCE_LSTM", "STRIDED_SLICE", "BIDIRECTIONAL_SEQUENCE_RNN",
      "EXP", "TOPK_V2", "SPLIT", "LOG_SOFTMAX", "DELEGATE", "BIDIRECTIONAL_SEQUENCE_LSTM", "CAST",
      "PRELU", "MAXIMUM", "ARG_MAX", "MINIMUM", "LESS", "NEG", "PADV2", "GREATER",
      "GREATER_EQUAL", "LESS_EQUAL", "SELECT", "SLICE", "SIN", "TRANSPOSE_CONV",
      "SPARSE_TO_DENSE", "TILE", "EXPAND_DIMS", "EQUAL", "NOT_EQUAL", "LOG", "SUM", "SQRT",
      "RSQRT", "SHAPE", "POW", "ARG_MIN", "FAKE_QUANT", "REDUCE_PROD", "REDUCE_MAX", "PACK",
      "LOGICAL_OR", "ONE_HOT", "LOGICAL_AND", "LOGICAL_NOT", "UNPACK", "REDUCE_MIN", "FLOOR_DIV",
      "REDUCE_ANY", "SQUARE", "ZEROS_LIKE", "FILL", "FLOOR_MOD", "RANGE",
      "RESIZE_NEAREST_NEIGHBOR", "LEAKY_RELU", "SQUARED_DIFFERENCE"};
  // Code 32 is a custom operation, so its own name is added.
  if (op.code == 32) return "CUSTOM (" + op.custom_code + ")";
  // Codes index the table directly; a code outside it is reported by its number.
  if (op.code >= 0 && op.code < static_cast<int>(kNames.size())) return kNames[op.code];
  return "operation code " + std::to_string(op.code);
}

// For example, {1, 2, 3} gives "[1, 2, 3]" and an empty shape gives "[]".
std::string shape_text(const std::vector<int>& shape) {
  std::string r = "[";
  for (size_t i = 0; i < shape.size(); ++i) r += (i ? ", " : "") + std::to_string(shape[i]);
  return r + "]";
}

}  // namespace zandolo::tflite
