/*
 * Builds the plain table and, when the build has wide kernels, the 256-bit one, then finds once
 * which of them the processor runs. It hands out the widest unless the environment variable asks
 * for plain. Both choices sit in function-local statics, so each is made on first use, once, under
 * the language's thread-safe initialisation.
 */
#include "kernels/kernels.h"

#include <cstdlib>
#include <string_view>

#include "kernels/wide.h"

namespace zandolo {
namespace {

constexpr KernelSet PLAIN{
    .name = "plain",
    .compose_row = compose_row_plain,
    .stencil_row = stencil_row_plain,
    .column_split = column_split_plain,
    .pointwise_product = pointwise_product_plain,
    .warp_row_8u_onto_empty = warp_row_8u_onto_empty_plain,
    .warp_row_32f_blended = warp_row_32f_blended_plain,
    .blur_row = blur_row_plain,
    .blur_column = blur_column_plain,
    .area_rows = area_rows_plain,
    .area_blend = area_blend_plain,
    .mirror_row = mirror_row_plain,
    .skin_distance_row = skin_distance_row_plain,
    .tint_row = tint_row_plain,
};

#if ZANDOLO_WIDE_KERNELS
constexpr KernelSet AVX2{
    .name = "avx2",
    .compose_row = compose_row_avx2,
    .stencil_row = stencil_row_avx2,
    .column_split = column_split_avx2,
    .pointwise_product = pointwise_product_avx2,
    .warp_row_8u_onto_empty = warp_row_8u_onto_empty_avx2,
    .warp_row_32f_blended = warp_row_32f_blended_avx2,
    .blur_row = blur_row_avx2,
    .blur_column = blur_column_avx2,
    .area_rows = area_rows_avx2,
    .area_blend = area_blend_avx2,
    .mirror_row = mirror_row_avx2,
    .skin_distance_row = skin_distance_row_avx2,
    .tint_row = tint_row_avx2,
};

bool processor_runs_avx2() {
  // The first call may come from a static initialiser, before the runtime has asked the processor.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
#endif

bool switched_off() {
  const char* value = std::getenv(PLAIN_KERNELS_VARIABLE);
  // Unset, empty or "0" leaves the wide kernels on; any other value, "false" included, switches
  // them off.
  return value && std::string_view(value) != "" && std::string_view(value) != "0";
}

struct Sets {
  const KernelSet* runnable[2];
  int count;
};

// Plain first, then each wider set in turn for as long as the processor runs it.
Sets find_runnable() {
  // The second slot stays null when only plain runs; count bounds every read.
  Sets s{{&PLAIN}, 1};
#if ZANDOLO_WIDE_KERNELS
  if (processor_runs_avx2()) s.runnable[s.count++] = &AVX2;
#endif
  return s;
}

const Sets& sets() {
  static const Sets s = find_runnable();
  return s;
}

}  // namespace

const KernelSet& kernels() {
  // find_runnable appends sets in widening order, so the last runnable one is the widest. The
  // variable is read only on this first call.
  static const KernelSet& chosen = switched_off() ? PLAIN : *sets().runnable[sets().count - 1];
  return chosen;
}

std::span<const KernelSet* const> runnable_kernel_sets() { return {sets().runnable, static_cast<size_t>(sets().count)}; }

}  // namespace zandolo
