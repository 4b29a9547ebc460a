// Which vector kernels run. Every kernel with a 256-bit (AVX2) version has a plain twin beside it
// that builds and runs everywhere and gives the same values; the wide one runs only where
// wide_kernels() says so. Any thread.
#pragma once

// 1 where this compiler builds the 256-bit kernels: x86-64 GCC or Clang, MinGW-w64 included,
// each kernel marked with a target attribute so the rest of the program stays plain x86-64.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZANDOLO_WIDE_KERNELS 1
#else
#define ZANDOLO_WIDE_KERNELS 0
#endif

namespace zandolo::platform {

// Set to anything but "" or "0", this environment variable keeps the 256-bit kernels off so their
// plain twins run: for the tests, and for telling a kernel's fault from any other.
inline constexpr const char* PLAIN_KERNELS_VARIABLE = "ZANDOLO_PLAIN_KERNELS";

// True when the 256-bit kernels are built in, the processor and the system run AVX2 and FMA, and
// PLAIN_KERNELS_VARIABLE does not switch them off. Decided on the first call.
bool wide_kernels();

}  // namespace zandolo::platform
