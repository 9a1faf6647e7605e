// SSE2 helpers that the SSE2, SSE4 and AVX2 kernels share: plain SSE2, so
// that every x86-64 target can inline them (src/kernels/sse2/,
// src/kernels/sse4/, src/kernels/avx2/).

#ifndef SUBARRAY_PRODUCT_KERNELS_SSE2_LANES_H
#define SUBARRAY_PRODUCT_KERNELS_SSE2_LANES_H

#include <cstdint>

#include "kernels/block.h"
#include "kernels/target.h"

#if SUBARRAY_PRODUCT_TARGET_X86_64
#include <emmintrin.h>

namespace subarray_product::kernels::sse2 {

[[gnu::always_inline]] inline __m128i load(const std::int32_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// x where `take` is set (all-ones lanes), else `keep`.
[[gnu::always_inline]] inline __m128i pick(__m128i keep, __m128i take, __m128i x) {
  return _mm_or_si128(_mm_and_si128(take, x), _mm_andnot_si128(take, keep));
}

// The 8 entries from p on, in 16-bit lanes (saturating, which changes no
// value clamped to [-K, K] and no position), in order.
[[gnu::always_inline]] inline __m128i packed(const std::int32_t* p) {
  return _mm_packs_epi32(load(p), load(p + 4));
}

// 16-bit lanes x clamped to [-K, K].
[[gnu::always_inline]] inline __m128i clamp(__m128i x, __m128i k, __m128i minus_k) {
  return _mm_max_epi16(_mm_min_epi16(x, k), minus_k);
}

// A mask of 16-bit lanes as 8 bits.
[[gnu::always_inline]] inline unsigned entry_bits(__m128i mask) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(mask, mask))) & 0xFFu;
}

// The sign bits of four vectors of 32-bit lanes as 16 bits, in order.
[[gnu::always_inline]] inline unsigned sign_bits(__m128i x0, __m128i x1, __m128i x2, __m128i x3) {
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(x0, x1), _mm_packs_epi32(x2, x3))));
}

// The end of a vector first pass for broken runs: its starts at 0, in
// 16-bit lanes, summed into work.zero_starts, and its sum of gaps times
// ends, in 32-bit lanes, returned. Both totals are at most kBlock and
// kBlock^2, within their lanes however the lanes are added.
[[gnu::always_inline]] inline std::uint64_t pass_totals(__m128i zero_starts, __m128i sum,
                                                        detail::BrokenWork& work) {
  alignas(16) std::uint32_t lanes[4];
  // zero_starts summed in pairs, into 32-bit lanes.
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes),
                  _mm_madd_epi16(zero_starts, _mm_set1_epi16(1)));
  work.zero_starts = 0;
  for (const std::uint32_t x : lanes) work.zero_starts += x;
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sum);
  std::uint64_t total = 0;
  for (const std::uint32_t x : lanes) total += x;
  return total;
}

}  // namespace subarray_product::kernels::sse2
#endif

#endif  // SUBARRAY_PRODUCT_KERNELS_SSE2_LANES_H
