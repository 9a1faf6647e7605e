// The table of implementations, the one place that asks the CPU for its
// features, and the one choice of the best implementation it runs.

#include "implementation.h"

#include <iterator>
#include <span>
#include <string_view>

#include "kernels/avx2/avx2.h"
#include "kernels/avx512/avx512.h"
#include "kernels/neon/neon.h"
#include "kernels/sse2/sse2.h"
#include "kernels/sse4/sse4.h"
#include "kernels/target.h"

namespace subarray_product::detail {
namespace {

bool always() { return true; }

#if SUBARRAY_PRODUCT_TARGET_X86_64
// What the AVX-512 kernels use: F, BW, VL and DQ (the 64-bit multiply) for
// the counting, VBMI and VBMI2 (byte permutes and compress) with BMI1 and
// BMI2 for the reader.
bool cpu_has_avx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
         __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("popcnt");
}

// AVX2 with BMI1 and POPCNT (not BMI2, whose pdep and pext are slow on the
// first AMD CPUs with AVX2).
bool cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("popcnt");
}

// x86-64-v2: SSSE3 (pshufb, palignr) and SSE4.1 for the reader, the
// positive-run kernel and the broken-run pass, SSE4.2 (the 64-bit compare)
// for the reader and the signed-stretch kernel, POPCNT for all of them.
bool cpu_has_sse4() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") &&
         __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("popcnt");
}
#endif

constexpr Implementation kImplementations[] = {
#if SUBARRAY_PRODUCT_TARGET_X86_64
    {"avx512", cpu_has_avx512, kernels::avx512::read, kernels::avx512::positive_run,
     kernels::avx512::signed_stretch,
     kernels::sse4::signed_segments<kernels::avx512::cross_exactly>, kernels::avx512::broken_pass,
     kernels::avx512::segment_product, true, 32},
    {"avx2", cpu_has_avx2, kernels::avx2::read, kernels::avx2::positive_run,
     kernels::avx2::signed_stretch, kernels::sse4::signed_segments<kernels::avx2::cross_exactly>,
     kernels::avx2::broken_pass, kernels::avx2::segment_product, true, 32},
    {"sse4", cpu_has_sse4, kernels::sse4::read, kernels::sse4::positive_run,
     kernels::sse4::signed_stretch, kernels::sse4::signed_segments<kernels::sse4::cross_exactly>,
     kernels::sse4::broken_pass, kernels::sse2::segment_product, false, 8},
    // Every x86-64 has SSE2.
    {"sse2", always, kernels::sse2::read, kernels::sse2::positive_run, signed_stretch_portable,
     nullptr, kernels::sse2::broken_pass, kernels::sse2::segment_product, false, 8},
#endif
#if SUBARRAY_PRODUCT_TARGET_NEON
    // NEON is part of every 64-bit Arm CPU.
    {"neon", always, kernels::neon::read, kernels::neon::positive_run, nullptr, nullptr, nullptr,
     nullptr, false, 0},
#endif
    {"portable", always, nullptr, positive_run_portable, signed_stretch_portable, nullptr, nullptr,
     nullptr, false, 8},
};

}  // namespace

std::span<const Implementation> implementations() { return kImplementations; }

const Implementation& best_implementation() {
  static const Implementation& chosen = []() -> const Implementation& {
    for (const Implementation& implementation : kImplementations) {
      if (implementation.supported()) return implementation;
    }
    return kImplementations[std::size(kImplementations) - 1];
  }();
  return chosen;
}

const Implementation* find_implementation(std::string_view name) {
  for (const Implementation& implementation : kImplementations) {
    if (name == implementation.name && implementation.supported()) return &implementation;
  }
  return nullptr;
}

}  // namespace subarray_product::detail
