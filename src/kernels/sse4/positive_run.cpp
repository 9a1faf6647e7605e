// The positive-run kernel with SSE4.1: the steps of the AVX2 kernel
// (src/kernels/avx2/positive_run.cpp) in 4 lanes, the compaction by pshufb
// (SSSE3), for K <= 16.

#include <array>
#include <cstddef>
#include <cstdint>

#include "kernels/block.h"
#include "kernels/sse4/compress.h"
#include "kernels/sse4/sse4.h"

#if SUBARRAY_PRODUCT_TARGET_X86_64
#include <immintrin.h>

namespace subarray_product::kernels::sse4 {
namespace {

using detail::compress_rest;
using detail::kPad;
using detail::leading_ones;
using detail::pad;

__attribute__((target("sse4.1"), always_inline)) inline __m128i load4(const std::int32_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("sse4.1"), always_inline)) inline void store4(std::int32_t* p, __m128i x) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
}

}  // namespace

// As the AVX2 kernel, in 4 lanes: the 4-bit mask of the lanes that are not 1
// picks a pshufb permutation that brings them to the front, the vector is
// stored at `end` and `end` advances by the mask's popcount (a store reaches
// at most 4 entries past `end`, within kSlack). The window's products stay
// within K^2 <= 256, in 16-bit multiplies.
__attribute__((target("ssse3,sse4.1,popcnt"))) std::uint64_t positive_run(const std::int32_t* a,
                                                                          std::size_t size,
                                                                          std::int32_t K,
                                                                          detail::Compressed& out) {
  pad(out);
  std::int32_t* const v = out.v;
  std::int32_t* const q = out.q;
  const __m128i one = _mm_set1_epi32(1);
  __m128i position = _mm_setr_epi32(0, 1, 2, 3);
  std::size_t end = kPad;
  std::size_t j = 0;
  for (; j + 4 <= size; j += 4) end = compress4(load4(a + j), position, v, q, end);
  end = compress_rest(a, j, size, out, end);
  store4(v + end + 1, _mm_setzero_si128());
  store4(q + end + 1, _mm_setzero_si128());
  out.end = end;

  const __m128i k = _mm_set1_epi32(K);
  const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
  __m128i sum = _mm_setzero_si128();
  for (std::size_t r = kPad; r < end; r += 4) {
    const __m128i live = _mm_cmpgt_epi32(_mm_set1_epi32(static_cast<std::int32_t>(end - r)), lane);
    const __m128i s1 = _mm_min_epu32(load4(v + r), k);
    const __m128i s2 = _mm_mullo_epi16(s1, _mm_min_epu32(load4(v + r - 1), k));
    const __m128i s3 = _mm_mullo_epi16(_mm_min_epu32(s2, k), _mm_min_epu32(load4(v + r - 2), k));
    const __m128i here = load4(q + r);
    __m128i base = here;
    base = _mm_blendv_epi8(base, load4(q + r - 1), _mm_cmpgt_epi32(k, s1));
    base = _mm_blendv_epi8(base, load4(q + r - 2), _mm_cmpgt_epi32(k, s2));
    base = _mm_blendv_epi8(base, load4(q + r - 3), _mm_cmpgt_epi32(k, s3));
    const __m128i c = _mm_sub_epi32(here, base);
    const __m128i gap = _mm_sub_epi32(load4(q + r + 1), here);
    const __m128i twice =
        _mm_mullo_epi32(gap, _mm_sub_epi32(_mm_add_epi32(_mm_add_epi32(c, c), gap), one));
    sum = _mm_add_epi32(sum, _mm_and_si128(live, _mm_srli_epi32(twice, 1)));
  }
  alignas(16) std::uint32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sum);
  std::uint64_t total = leading_ones(out);
  for (const std::uint32_t x : lanes) total += x;
  return total;
}

}  // namespace subarray_product::kernels::sse4
#endif
