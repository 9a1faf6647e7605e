// The positive-run kernel with AVX-512: the steps of the portable kernel
// (src/kernels/portable/positive_run.cpp, which says why they are right),
// 16 elements a vector, for K <= 16.

#include <cstddef>
#include <cstdint>

#include "kernels/avx512/avx512.h"
#include "kernels/block.h"

#if SUBARRAY_PRODUCT_TARGET_X86_64
#include <immintrin.h>

namespace subarray_product::kernels::avx512 {
namespace {

using detail::kPad;
using detail::leading_ones;
using detail::pad;

// The zero-masked forms of these intrinsics: GCC 12 warns that the plain ones
// read an uninitialised vector (their unused merge source).
constexpr __mmask16 kAll = 0xFFFF;

__attribute__((target("avx512f"), always_inline)) inline __m512i min_epu32(__m512i a, __m512i b) {
  return _mm512_maskz_min_epu32(kAll, a, b);
}

}  // namespace

// 16 elements a vector: the non-1 elements compressed with vpcompressd, then
// 16 non-1 elements a vector through the clamped products; base is picked by
// masked moves in order (the masks are nested: s_k < K implies s_(k-1) < K).
// As in the AVX2 kernel, the products stay within K^2 <= 256, so 16-bit
// multiplies (upper halves zero) give them exactly; an element's count
// gap c + gap (gap - 1) / 2 is gap (2c + gap - 1) / 2, one 32-bit multiply
// below 2^26; and the fourth product is left out: four elements >= 2
// multiply to >= 16 >= K, so it is below K only when v[r - 3] is padding,
// and then q[r - 4] = q[r - 3] = -1 already. Every per-element sum is below
// 2^25 and the whole below kBlock (kBlock + 1) / 2 < 2^31, so 32-bit lanes
// hold it.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,popcnt"))) std::uint64_t positive_run(
    const std::int32_t* a, std::size_t size, std::int32_t K, detail::Compressed& out) {
  pad(out);
  std::int32_t* const v = out.v;
  std::int32_t* const q = out.q;
  const __m512i one = _mm512_set1_epi32(1);
  __m512i position = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  std::size_t end = kPad;
  for (std::size_t j = 0; j < size; j += 16) {
    const auto valid = static_cast<__mmask16>(
        size - j >= 16 ? 0xFFFFu : (1u << static_cast<unsigned>(size - j)) - 1u);
    const __m512i x = _mm512_maskz_loadu_epi32(valid, a + j);
    const __mmask16 keep = _mm512_mask_cmpneq_epi32_mask(valid, x, one);
    _mm512_storeu_si512(v + end, _mm512_maskz_compress_epi32(keep, x));
    _mm512_storeu_si512(q + end, _mm512_maskz_compress_epi32(keep, position));
    end += static_cast<std::size_t>(__builtin_popcount(keep));
    position = _mm512_add_epi32(position, _mm512_set1_epi32(16));
  }
  v[end] = 1;
  q[end] = static_cast<std::int32_t>(size);
  _mm512_storeu_si512(v + end + 1, _mm512_setzero_si512());
  _mm512_storeu_si512(q + end + 1, _mm512_setzero_si512());
  out.end = end;

  const __m512i k = _mm512_set1_epi32(K);
  __m512i sum = _mm512_setzero_si512();
  for (std::size_t r = kPad; r < end; r += 16) {
    const auto live = static_cast<__mmask16>(
        end - r >= 16 ? 0xFFFFu : (1u << static_cast<unsigned>(end - r)) - 1u);
    const __m512i s1 = min_epu32(_mm512_loadu_si512(v + r), k);
    const __m512i s2 = _mm512_mullo_epi16(s1, min_epu32(_mm512_loadu_si512(v + r - 1), k));
    const __m512i s3 =
        _mm512_mullo_epi16(min_epu32(s2, k), min_epu32(_mm512_loadu_si512(v + r - 2), k));
    const __m512i here = _mm512_loadu_si512(q + r);
    __m512i base = here;
    base =
        _mm512_mask_mov_epi32(base, _mm512_cmplt_epu32_mask(s1, k), _mm512_loadu_si512(q + r - 1));
    base =
        _mm512_mask_mov_epi32(base, _mm512_cmplt_epu32_mask(s2, k), _mm512_loadu_si512(q + r - 2));
    base =
        _mm512_mask_mov_epi32(base, _mm512_cmplt_epu32_mask(s3, k), _mm512_loadu_si512(q + r - 3));
    const __m512i c = _mm512_sub_epi32(here, base);
    const __m512i gap = _mm512_sub_epi32(_mm512_loadu_si512(q + r + 1), here);
    const __m512i twice = _mm512_mullo_epi32(
        gap, _mm512_sub_epi32(_mm512_add_epi32(_mm512_add_epi32(c, c), gap), one));
    sum = _mm512_mask_add_epi32(sum, live, sum, _mm512_maskz_srli_epi32(kAll, twice, 1));
  }
  alignas(64) std::uint32_t lanes[16];
  _mm512_store_si512(lanes, sum);
  std::uint64_t total = leading_ones(out);
  for (const std::uint32_t lane : lanes) total += lane;
  return total;
}

}  // namespace subarray_product::kernels::avx512
#endif
