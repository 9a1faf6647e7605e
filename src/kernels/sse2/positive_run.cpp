// The positive-run kernel with SSE2 alone: the compaction in plain code, as
// the portable kernel (src/kernels/portable/positive_run.cpp, which says why
// the steps are right), since SSE2 has no variable shuffle; the window in 4
// lanes, as the SSE4 kernel, with SSE2's instructions, for K <= 16.

#include <cstddef>
#include <cstdint>

#include "kernels/block.h"
#include "kernels/sse2/sse2.h"

#if SUBARRAY_PRODUCT_TARGET_X86_64
#include <emmintrin.h>

namespace subarray_product::kernels::sse2 {
namespace {

using detail::compress_rest;
using detail::kPad;
using detail::leading_ones;
using detail::pad;

__m128i load4(const std::int32_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// min(x, k) for x >= 1 and 2 <= k <= 16, in 32-bit lanes.
__m128i clamp(__m128i x, __m128i k) {
  const __m128i above = _mm_cmpgt_epi32(x, k);
  return _mm_or_si128(_mm_and_si128(above, k), _mm_andnot_si128(above, x));
}

// x where `take` is set (all-ones lanes), else `keep`.
__m128i pick(__m128i keep, __m128i take, __m128i x) {
  return _mm_or_si128(_mm_and_si128(take, x), _mm_andnot_si128(take, keep));
}

}  // namespace

// The window as in the SSE4 kernel: the clamped products stay within K^2 <=
// 256 (16-bit multiplies, upper halves zero); an element's count gap (2c +
// gap - 1) / 2 has both factors below 2^15 (positions within a run of at
// most 4096), so one pmaddwd (the upper halves zero) gives their product.
std::uint64_t positive_run(const std::int32_t* a, std::size_t size, std::int32_t K,
                           detail::Compressed& out) {
  pad(out);
  std::int32_t* const v = out.v;
  std::int32_t* const q = out.q;
  const std::size_t end = compress_rest(a, 0, size, out, kPad);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(v + end + 1), _mm_setzero_si128());
  _mm_storeu_si128(reinterpret_cast<__m128i*>(q + end + 1), _mm_setzero_si128());
  out.end = end;

  const __m128i one = _mm_set1_epi32(1);
  const __m128i k = _mm_set1_epi32(K);
  const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
  __m128i sum = _mm_setzero_si128();
  for (std::size_t r = kPad; r < end; r += 4) {
    const __m128i live = _mm_cmpgt_epi32(_mm_set1_epi32(static_cast<std::int32_t>(end - r)), lane);
    const __m128i s1 = clamp(load4(v + r), k);
    const __m128i s2 = _mm_mullo_epi16(s1, clamp(load4(v + r - 1), k));
    const __m128i s3 = _mm_mullo_epi16(clamp(s2, k), clamp(load4(v + r - 2), k));
    const __m128i here = load4(q + r);
    __m128i base = here;
    base = pick(base, _mm_cmpgt_epi32(k, s1), load4(q + r - 1));
    base = pick(base, _mm_cmpgt_epi32(k, s2), load4(q + r - 2));
    base = pick(base, _mm_cmpgt_epi32(k, s3), load4(q + r - 3));
    const __m128i c = _mm_sub_epi32(here, base);
    const __m128i gap = _mm_sub_epi32(load4(q + r + 1), here);
    const __m128i twice =
        _mm_madd_epi16(gap, _mm_sub_epi32(_mm_add_epi32(_mm_add_epi32(c, c), gap), one));
    sum = _mm_add_epi32(sum, _mm_and_si128(live, _mm_srli_epi32(twice, 1)));
  }
  alignas(16) std::uint32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sum);
  std::uint64_t total = leading_ones(out);
  for (const std::uint32_t x : lanes) total += x;
  return total;
}

}  // namespace subarray_product::kernels::sse2
#endif
