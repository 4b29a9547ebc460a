// How the 256-bit kernels are built. Each is a function marked ZANDOLO_WIDE, which lets the
// compiler use AVX2 and FMA inside it alone: the rest of the program stays plain x86-64 and runs
// on any processor, and the kernel set that uses them is picked only where the processor has
// them (kernels.h). Wide kernels are written with the AVX2 intrinsics of <immintrin.h>.
#pragma once

// 1 where this compiler builds the 256-bit kernels: x86-64 GCC or Clang, MinGW-w64 included.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZANDOLO_WIDE_KERNELS 1
#define ZANDOLO_WIDE [[gnu::target("avx2,fma")]]
#include <immintrin.h>
#else
#define ZANDOLO_WIDE_KERNELS 0
#endif
