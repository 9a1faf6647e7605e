// The positive-run kernel with AVX2: the steps of the portable kernel
// (src/kernels/portable/positive_run.cpp, which says why they are right),
// 8 elements a vector, for K <= 16.

#include <array>
#include <cstddef>
#include <cstdint>

#include "kernels/avx2/avx2.h"
#include "kernels/avx2/compress.h"
#include "kernels/block.h"

#if SUBARRAY_PRODUCT_TARGET_X86_64
#include <immintrin.h>

namespace subarray_product::kernels::avx2 {
namespace {

using detail::compress_rest;
using detail::kPad;
using detail::leading_ones;
using detail::pad;

__attribute__((target("avx2"), always_inline)) inline __m256i load8(const std::int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"), always_inline)) inline void store8(std::int32_t* p, __m256i x) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x);
}

// x where `take` is set (all-ones lanes), else `keep`.
__attribute__((target("avx2"), always_inline)) inline __m256i pick(__m256i keep, __m256i take,
                                                                   __m256i x) {
  return _mm256_blendv_epi8(keep, x, take);
}

}  // namespace

// The AVX-512 kernel's steps in 8 lanes. Compaction: the lanes that are not 1
// form an 8-bit mask, whose table entry permutes them to the front; the whole
// vector is stored at `end` and `end` advances by the mask's popcount, so the
// next store overwrites the lanes past the kept ones (a store reaches at most
// 8 entries past `end`, within kSlack); the last size mod 8 elements go one at
// a time. The window: the
// products stay within K^2 <= 256, so 16-bit multiplies (upper halves zero)
// give them exactly; and an element's count gap c + gap (gap - 1) / 2 is
// gap (2c + gap - 1) / 2, whose product is even (gap or gap - 1 is), in one
// 32-bit multiply below 2^26. The fourth product is left out: four elements
// >= 2 multiply to >= 16 >= K, so it is below K only when v[r - 3] is
// padding, and then q[r - 4] = q[r - 3] = -1 already.
__attribute__((target("avx2,popcnt"))) std::uint64_t positive_run(const std::int32_t* a,
                                                                  std::size_t size, std::int32_t K,
                                                                  detail::Compressed& out) {
  pad(out);
  std::int32_t* const v = out.v;
  std::int32_t* const q = out.q;
  const __m256i one = _mm256_set1_epi32(1);
  __m256i first = _mm256_setzero_si256();  // the next element's position
  std::size_t end = kPad;
  std::size_t j = 0;
  for (; j + 8 <= size; j += 8) {
    end = compress8(load8(a + j), first, v, q, end);
  }
  end = compress_rest(a, j, size, out, end);
  store8(v + end + 1, _mm256_setzero_si256());
  store8(q + end + 1, _mm256_setzero_si256());
  out.end = end;

  const __m256i k = _mm256_set1_epi32(K);
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i sum = _mm256_setzero_si256();
  for (std::size_t r = kPad; r < end; r += 8) {
    const __m256i live =
        _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<std::int32_t>(end - r)), lane);
    const __m256i s1 = _mm256_min_epu32(load8(v + r), k);
    const __m256i s2 = _mm256_mullo_epi16(s1, _mm256_min_epu32(load8(v + r - 1), k));
    const __m256i s3 =
        _mm256_mullo_epi16(_mm256_min_epu32(s2, k), _mm256_min_epu32(load8(v + r - 2), k));
    const __m256i here = load8(q + r);
    __m256i base = here;
    base = pick(base, _mm256_cmpgt_epi32(k, s1), load8(q + r - 1));
    base = pick(base, _mm256_cmpgt_epi32(k, s2), load8(q + r - 2));
    base = pick(base, _mm256_cmpgt_epi32(k, s3), load8(q + r - 3));
    const __m256i c = _mm256_sub_epi32(here, base);
    const __m256i gap = _mm256_sub_epi32(load8(q + r + 1), here);
    const __m256i twice = _mm256_mullo_epi32(
        gap, _mm256_sub_epi32(_mm256_add_epi32(_mm256_add_epi32(c, c), gap), one));
    sum = _mm256_add_epi32(sum, _mm256_and_si256(live, _mm256_srli_epi32(twice, 1)));
  }
  alignas(32) std::uint32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sum);
  std::uint64_t total = leading_ones(out);
  for (const std::uint32_t x : lanes) total += x;
  return total;
}

}  // namespace subarray_product::kernels::avx2
#endif
