// The positive-run kernel with SSE2 alone: the compaction in plain code, as
// the portable kernel (src/kernels/portable/positive_run.cpp, which says why
// the steps are right), since SSE2 has no variable shuffle; the window in 4
// lanes, for K <= 16.

#include <cstddef>
#include <cstdint>

#include "kernels/block.h"
#include "kernels/sse2/lanes.h"
#include "kernels/sse2/sse2.h"

#if SUBARRAY_PRODUCT_TARGET_X86_64
#include <emmintrin.h>

namespace subarray_product::kernels::sse2 {
namespace {

using detail::compress_plain;
using detail::kPad;
using detail::leading_ones;
using detail::pad;

}  // namespace

// The window as in the portable kernel, four elements a step, its products
// in floats (exact for the comparisons with K, as it says): SSE2 has no
// 32-bit integer minimum to clamp the factors to K (against clamped
// products in 16-bit multiplies, 0.8x the time on twos, 0.77x on 1_20). An
// element's count gap (2c + gap - 1) / 2 has both factors below 2^15
// (positions within a run of at most 4096), so one pmaddwd (the upper
// halves zero) gives their product.
std::uint64_t positive_run(const std::int32_t* a, std::size_t size, std::int32_t K,
                           detail::Compressed& out) {
  pad(out);
  std::int32_t* const v = out.v;
  std::int32_t* const q = out.q;
  const std::size_t end = compress_plain(a, size, out);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(v + end + 1), _mm_setzero_si128());
  _mm_storeu_si128(reinterpret_cast<__m128i*>(q + end + 1), _mm_setzero_si128());
  out.end = end;

  const __m128i one = _mm_set1_epi32(1);
  const __m128 kf = _mm_set1_ps(static_cast<float>(K));
  const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
  __m128i sum = _mm_setzero_si128();
  for (std::size_t r = kPad; r < end; r += 4) {
    const __m128i live = _mm_cmpgt_epi32(_mm_set1_epi32(static_cast<std::int32_t>(end - r)), lane);
    const __m128 s1 = _mm_cvtepi32_ps(load(v + r));
    const __m128 s2 = _mm_mul_ps(s1, _mm_cvtepi32_ps(load(v + r - 1)));
    const __m128 s3 = _mm_mul_ps(s2, _mm_cvtepi32_ps(load(v + r - 2)));
    const __m128i here = load(q + r);
    __m128i base = here;
    base = pick(base, _mm_castps_si128(_mm_cmplt_ps(s1, kf)), load(q + r - 1));
    base = pick(base, _mm_castps_si128(_mm_cmplt_ps(s2, kf)), load(q + r - 2));
    base = pick(base, _mm_castps_si128(_mm_cmplt_ps(s3, kf)), load(q + r - 3));
    const __m128i c = _mm_sub_epi32(here, base);
    const __m128i gap = _mm_sub_epi32(load(q + r + 1), here);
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
