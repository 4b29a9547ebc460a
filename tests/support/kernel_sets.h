// Every kernel set this processor runs as a test parameter, named after the set: each kernel's
// test holds the plain twin and the wide one to the same reference.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "kernels/kernels.h"

namespace zandolo {

inline auto each_kernel_set() {
  const auto sets = runnable_kernel_sets();
  return ::testing::ValuesIn(sets.begin(), sets.end());
}

inline std::string kernel_set_name(const ::testing::TestParamInfo<const KernelSet*>& info) { return info.param->name; }

}  // namespace zandolo
