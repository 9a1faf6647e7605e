// Internal to the counting library: the CPU features its kernels need, asked
// once per process by each dispatcher (src/positive_block.cpp,
// src/signed_block.cpp) and by the tests that call every kernel directly.

#ifndef SUBARRAY_PRODUCT_CPU_FEATURES_H
#define SUBARRAY_PRODUCT_CPU_FEATURES_H

namespace subarray_product::detail {

// AVX2 and POPCNT.
bool cpu_has_avx2();
// AVX-512 F, BW, VL and DQ (DQ for the 64-bit multiply), and POPCNT.
bool cpu_has_avx512();

}  // namespace subarray_product::detail

#endif  // SUBARRAY_PRODUCT_CPU_FEATURES_H
