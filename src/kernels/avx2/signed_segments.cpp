// The crossing of the few-breaks kernel's list groups
// (src/kernels/sse4/signed_segments.cpp, which the AVX2 implementation runs
// with it) in vectors of four elements, as the AVX-512 family does
// (src/kernels/avx512/signed_segments.cpp says why).

#include <cstddef>
#include <cstdint>

#include "kernels/avx2/avx2.h"
#include "kernels/block.h"

#if SUBARRAY_PRODUCT_TARGET_X86_64
#include <immintrin.h>

namespace subarray_product::kernels::avx2 {

__attribute__((target("avx2,bmi"))) detail::Crossed cross_exactly(detail::ListGroups& list,
                                                                  const std::int32_t* a,
                                                                  std::size_t from, std::size_t to,
                                                                  std::size_t n, std::int64_t K,
                                                                  std::uint64_t* prefix) {
  detail::Crossed crossed;
  const std::size_t length = to - from;
  const __m256i below_k = _mm256_set1_epi64x(K - 1);
  const __m256i zero = _mm256_setzero_si256();
  // The prefixes' products, made four at a time as far as a group needs
  // them, in one chain of multiplies, and put together in registers: four
  // stores read back as one vector would stall on store forwarding
  // (1_20_neg20 1.3x the time).
  std::size_t made = 0;
  std::uint64_t last = 1;
  std::size_t kept = 0;
  for (std::size_t g = 0; g < list.size; ++g) {
    const std::uint64_t p = list.products[g];
    const std::uint64_t m = list.scans[g];
    // The low 64 bits of p times a lane x: the halves' low product plus
    // the cross products shifted up (the high halves' product only reaches
    // bit 64 and beyond).
    const __m256i low = _mm256_set1_epi64x(static_cast<long long>(p));
    const __m256i high = _mm256_srli_epi64(low, 32);
    std::size_t j = 0;
    unsigned ends = 0;  // where the group ends in the vector at j
    for (; j < length; j += 4) {
      __m256i x;
      const std::size_t left = length - j;
      if (j == made) {
        // Lanes past the segment repeat its last product: they end only
        // where that lane does.
        const std::uint64_t p0 = last * static_cast<std::uint64_t>(a[from + j]);
        const std::uint64_t p1 = left > 1 ? p0 * static_cast<std::uint64_t>(a[from + j + 1]) : p0;
        const std::uint64_t p2 = left > 2 ? p1 * static_cast<std::uint64_t>(a[from + j + 2]) : p1;
        last = left > 3 ? p2 * static_cast<std::uint64_t>(a[from + j + 3]) : p2;
        x = _mm256_set_epi64x(static_cast<long long>(last), static_cast<long long>(p2),
                              static_cast<long long>(p1), static_cast<long long>(p0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(prefix + j), x);
        made += 4;
      } else {
        x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prefix + j));
      }
      const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(high, x),
                                             _mm256_mul_epu32(low, _mm256_srli_epi64(x, 32)));
      const __m256i q = _mm256_add_epi64(_mm256_mul_epu32(low, x), _mm256_slli_epi64(cross, 32));
      const __m256i stops =
          _mm256_or_si256(_mm256_cmpgt_epi64(q, below_k), _mm256_cmpeq_epi64(q, zero));
      ends = static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(stops)));
      if (ends != 0) break;
    }
    j = ends == 0 ? length : j + static_cast<std::size_t>(__builtin_ctz(ends));
    detail::finish_crossed_group(list, kept, p, m, j, length, prefix, from, n, crossed);
  }
  list.size = kept;
  return crossed;
}

}  // namespace subarray_product::kernels::avx2
#endif
