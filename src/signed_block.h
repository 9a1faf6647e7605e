// Internal to the counting library: a short stretch of elements of any sign,
// all the scans through it at once (src/signed_block.cpp).

#ifndef SUBARRAY_PRODUCT_SIGNED_BLOCK_H
#define SUBARRAY_PRODUCT_SIGNED_BLOCK_H

#include <cstddef>
#include <cstdint>

#include "cpu_features.h"

namespace subarray_product::detail {

// At most kSignedBlock elements per stretch.
inline constexpr std::size_t kSignedBlock = 128;

// What a stretch does beyond the scans carried into it.
struct SignedBlock {
  std::uint64_t runs = 0;        // runs counted in the stretch (saturating)
  std::uint64_t zero_scans = 0;  // scans whose product became 0 in it
  // The scans that start in the stretch and still run after it with a
  // nonzero product, by product: distinct products[k], each with scans[k]
  // scans, for k < survivors.
  std::size_t survivors = 0;
  std::uint64_t products[kSignedBlock];
  std::uint64_t scans[kSignedBlock];
};

// Takes the stretch a[0..n) (0 < n <= kSignedBlock) with K >= 2:
//
//   - the `groups` carried groups (scans[g] scans of product products[g],
//     nonzero and below K) step through it; those still running after it, with
//     a nonzero product, are moved to the front of the arrays in order with
//     their new products, and their number is returned; the others end, or join
//     out.zero_scans if their product became 0;
//   - every scan that starts in the stretch is followed the same way, and
//     those still running after it are grouped into out's survivors;
//   - out.runs and out.zero_scans grow by the runs counted by both (not by the
//     scans already at 0 before the stretch, which count n each).
using SignedKernel = std::size_t (*)(const std::int32_t* a, std::size_t n, std::int64_t K,
                                     std::uint64_t* products, std::uint64_t* scans,
                                     std::size_t groups, SignedBlock& out);

#if defined(__x86_64__)
// On a CPU with AVX-512 (F, BW, VL, DQ): eight scans a vector, in 64-bit lanes.
std::size_t signed_block_avx512(const std::int32_t* a, std::size_t n, std::int64_t K,
                                std::uint64_t* products, std::uint64_t* scans, std::size_t groups,
                                SignedBlock& out);

// On a CPU with AVX2: four scans a vector.
std::size_t signed_block_avx2(const std::int32_t* a, std::size_t n, std::int64_t K,
                              std::uint64_t* products, std::uint64_t* scans, std::size_t groups,
                              SignedBlock& out);
#endif

// The fastest kernel on this CPU (chosen from its features once), or null
// where the element-by-element steps are faster.
SignedKernel signed_kernel();

}  // namespace subarray_product::detail

#endif  // SUBARRAY_PRODUCT_SIGNED_BLOCK_H
