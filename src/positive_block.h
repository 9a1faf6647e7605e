// Internal to the counting library: the in-run part of a run of positive
// elements, in kernels for several instruction sets (src/positive_block.cpp).

#ifndef SUBARRAY_PRODUCT_POSITIVE_BLOCK_H
#define SUBARRAY_PRODUCT_POSITIVE_BLOCK_H

#include <cstddef>
#include <cstdint>

#include "cpu_features.h"

namespace subarray_product::detail {

// At most kBlock elements per run.
inline constexpr std::size_t kBlock = 4096;
// Entries before the compressed elements, standing for the run's start:
// value 1, position -1.
inline constexpr std::size_t kPad = 4;
// Room after them for whole-vector stores and loads.
inline constexpr std::size_t kSlack = 32;

// The non-1 elements of a run, in order: v[r] its value, q[r] its position
// in the run, for kPad <= r < end; v[end] = 1 and q[end] = the run's size.
struct Compressed {
  std::int32_t v[kPad + kBlock + kSlack];
  std::int32_t q[kPad + kBlock + kSlack];
  std::size_t end;
};

// Fills `out` from a[0..size) (0 < size <= kBlock, every element >= 1) and
// returns, summed over the elements j of the run, the number of scans that
// start in the run at or before j and still run after j (their product so
// far below K).
using PositiveKernel = std::uint64_t (*)(const std::int32_t* a, std::size_t size, std::int32_t K,
                                         Compressed& out);

// Any K >= 2.
std::uint64_t positive_run_scalar(const std::int32_t* a, std::size_t size, std::int32_t K,
                                  Compressed& out);
#if defined(__x86_64__)
// 2 <= K <= 16, on a CPU with AVX-512 (F, BW, VL, DQ).
std::uint64_t positive_run_avx512(const std::int32_t* a, std::size_t size, std::int32_t K,
                                  Compressed& out);
// 2 <= K <= 16, on a CPU with AVX2 and POPCNT.
std::uint64_t positive_run_avx2(const std::int32_t* a, std::size_t size, std::int32_t K,
                                Compressed& out);
#endif

// The fastest kernel for K on this CPU (chosen from its features once).
PositiveKernel positive_kernel(std::int32_t K);

}  // namespace subarray_product::detail

#endif  // SUBARRAY_PRODUCT_POSITIVE_BLOCK_H
