#include "platform/cpu.h"

#include <cstdlib>
#include <string_view>

namespace zandolo::platform {
namespace {

bool processor_runs_them() {
#if ZANDOLO_WIDE_KERNELS
  // The first call may come from a static initialiser, before the runtime has asked the processor.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

bool switched_off() {
  const char* value = std::getenv(PLAIN_KERNELS_VARIABLE);
  return value && std::string_view(value) != "" && std::string_view(value) != "0";
}

}  // namespace

bool wide_kernels() {
  static const bool on = !switched_off() && processor_runs_them();
  return on;
}

}  // namespace zandolo::platform
