// The AVX2 family's compaction of the elements other than 1, which its
// positive-run kernel and its broken-run pass share (src/kernels/avx2/).

#ifndef SUBARRAY_PRODUCT_KERNELS_AVX2_COMPRESS_H
#define SUBARRAY_PRODUCT_KERNELS_AVX2_COMPRESS_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "kernels/target.h"

#if SUBARRAY_PRODUCT_TARGET_X86_64
#include <immintrin.h>

namespace subarray_product::kernels::avx2 {

// For each 8-bit mask of kept lanes, the vpermd indices that bring those
// lanes to the front in order, one byte per index.
constexpr std::array<std::uint64_t, 256> make_compress_table() {
  std::array<std::uint64_t, 256> table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    std::uint64_t indices = 0;
    unsigned out = 0;
    for (unsigned lane = 0; lane < 8; ++lane) {
      if ((mask >> lane & 1u) != 0) indices |= std::uint64_t{lane} << (8 * out++);
    }
    table[mask] = indices;
  }
  return table;
}
alignas(64) inline constexpr std::array<std::uint64_t, 256> kCompress = make_compress_table();

// The lanes of the 8 elements x that are set in `keep`, with their
// positions, stored at v + end and q + end in order, whole vectors (the next
// store overwrites the lanes past the kept ones, so the arrays need 8 entries
// of room past the end); returns the new end. `first` holds the position of
// x's first lane in every lane (advanced by 8): the kept lanes' positions are
// first plus the permutation's own indices, an add rather than a second
// permute.
__attribute__((target("avx2,popcnt"), always_inline)) inline std::size_t compress_lanes(
    __m256i x, unsigned keep, __m256i& first, std::int32_t* v, std::int32_t* q, std::size_t end) {
  const __m256i order =
      _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(kCompress[keep])));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + end), _mm256_permutevar8x32_epi32(x, order));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + end), _mm256_add_epi32(first, order));
  first = _mm256_add_epi32(first, _mm256_set1_epi32(8));
  return end + static_cast<std::size_t>(__builtin_popcount(keep));
}

// The 8 elements x, those other than 1 kept, as compress_lanes does.
__attribute__((target("avx2,popcnt"), always_inline)) inline std::size_t compress8(
    __m256i x, __m256i& first, std::int32_t* v, std::int32_t* q, std::size_t end) {
  const __m256i one = _mm256_set1_epi32(1);
  const auto ones =
      static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(x, one))));
  return compress_lanes(x, ~ones & 0xFFu, first, v, q, end);
}

}  // namespace subarray_product::kernels::avx2
#endif

#endif  // SUBARRAY_PRODUCT_KERNELS_AVX2_COMPRESS_H
