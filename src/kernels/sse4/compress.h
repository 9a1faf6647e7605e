// The x86-64-v2 family's compaction of the elements other than 1, which its
// positive-run kernel and its broken-run pass share (src/kernels/sse4/).

#ifndef SUBARRAY_PRODUCT_KERNELS_SSE4_COMPRESS_H
#define SUBARRAY_PRODUCT_KERNELS_SSE4_COMPRESS_H

#include <cstddef>
#include <cstdint>

#include "kernels/lane_compaction.h"
#include "kernels/target.h"

#if SUBARRAY_PRODUCT_TARGET_X86_64
#include <immintrin.h>

namespace subarray_product::kernels::sse4 {

// The 4 elements x at positions `position` (advanced by 4): those other
// than 1, with their positions, stored at v + end and q + end in order, by
// the pshufb that the 4-bit mask of kept lanes picks. Whole vectors: the
// next store overwrites the lanes past the kept ones, so the arrays need 4
// entries of room past the end. Returns the new end.
__attribute__((target("ssse3,sse4.1,popcnt"), always_inline)) inline std::size_t compress4(
    __m128i x, __m128i& position, std::int32_t* v, std::int32_t* q, std::size_t end) {
  const auto ones = static_cast<unsigned>(
      _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(x, _mm_set1_epi32(1)))));
  const unsigned keep = ~ones & 0xFu;
  const __m128i order =
      _mm_load_si128(reinterpret_cast<const __m128i*>(kLaneCompaction.shuffle[keep]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(v + end), _mm_shuffle_epi8(x, order));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(q + end), _mm_shuffle_epi8(position, order));
  position = _mm_add_epi32(position, _mm_set1_epi32(4));
  return end + static_cast<std::size_t>(__builtin_popcount(keep));
}

}  // namespace subarray_product::kernels::sse4
#endif

#endif  // SUBARRAY_PRODUCT_KERNELS_SSE4_COMPRESS_H
