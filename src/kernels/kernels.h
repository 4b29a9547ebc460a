// The vector kernels the engine, the capture and the network layers run, one table of them per
// instruction set: the plain set, built for any processor, and the 256-bit set (AVX2 and FMA).
// Every wide kernel sits beside its plain twin in the file that declares both, takes the same
// arguments and gives the same values unless its header says otherwise. The whole set is chosen
// once, from what the processor runs; callers go through kernels() and never ask again.
#pragma once

#include <span>

#include "kernels/area_passes.h"
#include "kernels/blur_passes.h"
#include "kernels/column_split.h"
#include "kernels/compose_row.h"
#include "kernels/mirror_row.h"
#include "kernels/pointwise_product.h"
#include "kernels/skin_tint.h"
#include "kernels/stencil_row.h"
#include "kernels/warp_rows.h"

namespace zandolo {

struct KernelSet {
  const char* name;  // "plain" or "avx2", for benches and test names

  // compose_row.h
  decltype(&compose_row_plain) compose_row;

  // stencil_row.h
  decltype(&stencil_row_plain) stencil_row;
  // column_split.h
  decltype(&column_split_plain) column_split;
  // pointwise_product.h
  decltype(&pointwise_product_plain) pointwise_product;

  // warp_rows.h
  decltype(&warp_row_8u_onto_empty_plain) warp_row_8u_onto_empty;
  decltype(&warp_row_32f_blended_plain) warp_row_32f_blended;

  // blur_passes.h
  decltype(&blur_row_plain) blur_row;
  decltype(&blur_column_plain) blur_column;

  // area_passes.h
  decltype(&area_rows_plain) area_rows;
  decltype(&area_blend_plain) area_blend;

  // mirror_row.h
  decltype(&mirror_row_plain) mirror_row;

  // skin_tint.h
  decltype(&skin_distance_row_plain) skin_distance_row;
  decltype(&tint_row_plain) tint_row;
};

// Set to anything but "" or "0", this environment variable makes kernels() the plain set whatever
// the processor runs: for the tests, and for telling a wide kernel's fault from any other.
inline constexpr const char* PLAIN_KERNELS_VARIABLE = "ZANDOLO_PLAIN_KERNELS";

// The set the program runs: the widest this build has and the processor and system run, unless
// PLAIN_KERNELS_VARIABLE says plain. Chosen on the first call, which main makes at start-up, and
// the same for the rest of the run. Any thread; never fails.
const KernelSet& kernels();

// Every set this build has that the processor runs, the plain one first, whatever
// PLAIN_KERNELS_VARIABLE says: the kernels' tests hold each of them to one reference.
std::span<const KernelSet* const> runnable_kernel_sets();

}  // namespace zandolo
