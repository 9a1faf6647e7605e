// The crossing of the few-breaks kernel's list groups
// (src/kernels/sse4/signed_segments.cpp, which the AVX-512 implementation
// runs with it) in vectors of eight elements: a group's tests at the
// elements of a segment are independent of one another (its product times
// each prefix's product), so eight take one multiply and one compare, and a
// group's end is the first set bit of a mask. One element at a time, every
// group ended on a branch that mispredicted, about 16 elements into its
// segment on 1..20 with one in twenty negated (docs/measurements.md).

#include <cstddef>
#include <cstdint>

#include "kernels/avx512/avx512.h"
#include "kernels/block.h"

#if SUBARRAY_PRODUCT_TARGET_X86_64
#include <immintrin.h>

// GCC 12's AVX-512 intrinsics start from an "undefined" register, which
// -Wmaybe-uninitialized takes for a read of an uninitialised variable (GCC
// bug 105593). Nothing here reads one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace subarray_product::kernels::avx512 {
namespace {

// The products of the prefixes of at[0..min(left, 8)), each times `carry`
// (all lanes the product before them), which becomes the last one's:
// inside the vector by three multiplies by itself shifted up 1, 2 and 4
// lanes (ones shifted in), then one by the carry.
__attribute__((target("avx512f,avx512vl,avx512dq"), always_inline)) inline __m512i prefix_products(
    const std::int32_t* at, std::size_t left, __m512i& carry) {
  const __m512i ones = _mm512_set1_epi64(1);
  const auto valid = static_cast<__mmask8>(left >= 8 ? 0xFF : (1u << left) - 1);
  // Lanes past the segment take 1, so they repeat its last product.
  __m512i x = _mm512_cvtepu32_epi64(_mm256_mask_loadu_epi32(_mm256_set1_epi32(1), valid, at));
  x = _mm512_mullo_epi64(x, _mm512_alignr_epi64(x, ones, 7));
  x = _mm512_mullo_epi64(x, _mm512_alignr_epi64(x, ones, 6));
  x = _mm512_mullo_epi64(x, _mm512_alignr_epi64(x, ones, 4));
  x = _mm512_mullo_epi64(x, carry);
  carry = _mm512_permutexvar_epi64(_mm512_set1_epi64(7), x);
  return x;
}

}  // namespace

__attribute__((target("avx512f,avx512vl,avx512dq,bmi"))) detail::Crossed cross_exactly(
    detail::ListGroups& list, const std::int32_t* a, std::size_t from, std::size_t to,
    std::size_t n, std::int64_t K, std::uint64_t* prefix) {
  detail::Crossed crossed;
  const std::size_t length = to - from;
  const __m512i k = _mm512_set1_epi64(K);
  // The prefixes' products, made eight at a time as far as a group needs
  // them: where products wrap around, the groups end a few elements after.
  __m512i carry = _mm512_set1_epi64(1);
  std::size_t made = 0;
  std::size_t kept = 0;
  for (std::size_t g = 0; g < list.size; ++g) {
    const std::uint64_t p = list.products[g];
    const std::uint64_t m = list.scans[g];
    const __m512i factor = _mm512_set1_epi64(static_cast<long long>(p));
    std::size_t j = 0;
    unsigned ends = 0;  // where the group ends in the vector at j
    for (; j < length; j += 8) {
      __m512i products;
      if (j == made) {
        products = prefix_products(a + from + j, length - j, carry);
        _mm512_storeu_si512(prefix + j, products);
        made += 8;
      } else {
        products = _mm512_loadu_si512(prefix + j);
      }
      // Lanes past the segment repeat its last product: they end only
      // where that lane does.
      const __m512i q = _mm512_mullo_epi64(factor, products);
      ends = _mm512_cmpge_epi64_mask(q, k) | _mm512_testn_epi64_mask(q, q);
      if (ends != 0) break;
    }
    j = ends == 0 ? length : j + static_cast<std::size_t>(__builtin_ctz(ends));
    detail::finish_crossed_group(list, kept, p, m, j, length, prefix, from, n, crossed);
  }
  list.size = kept;
  return crossed;
}

}  // namespace subarray_product::kernels::avx512
#endif
