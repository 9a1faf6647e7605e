// The first pass of the kernel for broken runs with SSE4.1: the steps of the
// AVX2 pass (src/kernels/avx2/broken_pass.cpp; src/kernels/broken_pass.h
// says why they are right), 8 entries a vector in 16-bit lanes, after the
// positive-run kernel's compaction (src/kernels/sse4/compress.h). Without
// it this level took such stretches with the positive-run kernel and the
// element steps between its blocks: 1_4_neg40's count twice the AVX2
// level's time (docs/measurements.md).

#include <cstddef>
#include <cstdint>

#include "kernels/block.h"
#include "kernels/lane_compaction.h"
#include "kernels/sse2/lanes.h"
#include "kernels/sse4/compress.h"
#include "kernels/sse4/sse4.h"

#if SUBARRAY_PRODUCT_TARGET_X86_64
#include <immintrin.h>

namespace subarray_product::kernels::sse4 {
namespace {

using sse2::clamp;
using sse2::entry_bits;
using sse2::load;
using sse2::packed;
using sse2::pass_totals;
using sse2::sign_bits;

#define SUBARRAY_PRODUCT_SSE4 __attribute__((target("ssse3,sse4.1"), always_inline)) inline

// Lanes in (0, K), as all-ones: p - 1 below K - 1 unsigned, that is
// min(p - 1, K - 2) = p - 1.
SUBARRAY_PRODUCT_SSE4 __m128i below(__m128i p, __m128i one, __m128i k_less_two) {
  const __m128i less = _mm_sub_epi16(p, one);
  return _mm_cmpeq_epi16(_mm_min_epu16(less, k_less_two), less);
}

#undef SUBARRAY_PRODUCT_SSE4

}  // namespace

__attribute__((target("ssse3,sse4.1,popcnt"))) std::uint64_t broken_pass(const std::int32_t* a,
                                                                         std::size_t size,
                                                                         std::int32_t K,
                                                                         detail::Compressed& run,
                                                                         detail::BrokenWork& work) {
  detail::pad(run);
  std::int32_t* const v = run.v;
  std::int32_t* const q = run.q;
  const __m128i one = _mm_set1_epi32(1);
  const __m128i not_two = _mm_set1_epi32(~2);
  __m128i position = _mm_setr_epi32(0, 1, 2, 3);
  std::size_t end = detail::kPad;
  // The stretch (src/kernels/block.h) a window of eight vectors at a time,
  // tested before they are compressed; a last partial window goes in whole.
  static_assert(detail::kBrokenWindow == 32);
  std::size_t negatives = 0;
  std::size_t j = 0;
  for (; j + detail::kBrokenWindow <= size; j += detail::kBrokenWindow) {
    __m128i x[8];
    __m128i not_positive[8];
    __m128i units = _mm_setzero_si128();  // lanes that are neither 1 nor -1
    for (std::size_t k = 0; k < 8; ++k) {
      x[k] = load(a + j + 4 * k);
      not_positive[k] = _mm_cmpgt_epi32(one, x[k]);
      units = _mm_or_si128(units, _mm_and_si128(_mm_add_epi32(x[k], one), not_two));
    }
    const std::uint32_t window_breaks =
        sign_bits(not_positive[0], not_positive[1], not_positive[2], not_positive[3]) |
        sign_bits(not_positive[4], not_positive[5], not_positive[6], not_positive[7]) << 16;
    const std::uint32_t below =
        sign_bits(x[0], x[1], x[2], x[3]) | sign_bits(x[4], x[5], x[6], x[7]) << 16;
    negatives += static_cast<std::size_t>(__builtin_popcount(below));
    if (static_cast<std::size_t>(__builtin_popcount(window_breaks)) > detail::kMaxBrokenBreaks ||
        (j != 0 && _mm_testz_si128(units, units) != 0) ||
        negatives * detail::kBrokenNegatives > j + detail::kBrokenWindow) {
      break;
    }
    for (std::size_t k = 0; k < 8; ++k) end = compress4(x[k], position, v, q, end);
  }
  // The last partial window (only if the loop ran to the end).
  std::size_t n = j;
  if (j + detail::kBrokenWindow > size) {
    n = size;
    for (; j + 4 <= n; j += 4) end = compress4(load(a + j), position, v, q, end);
  }
  work.taken = n;
  if (n == 0) return 0;
  end = detail::compress_rest(a, j, n, run, end);
  // 1s after the end (the next eight entries are read past it).
  for (std::size_t k = 0; k < 16; k += 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v + end + k), one);
  }
  q[end] = static_cast<std::int32_t>(n);
  run.end = end;

  // 8 entries a vector, in 16-bit lanes: each factor clamped to [-K, K]
  // (K <= 16) keeps every product within 256, positions are below 2^12, and
  // each gap Q (at most 2^24) is summed in pairs into 32-bit lanes.
  const __m128i zero = _mm_setzero_si128();
  const __m128i one16 = _mm_set1_epi16(1);
  const __m128i k = _mm_set1_epi16(static_cast<std::int16_t>(K));
  const __m128i minus_k = _mm_set1_epi16(static_cast<std::int16_t>(-K));
  const __m128i k_less_two = _mm_set1_epi16(static_cast<std::int16_t>(K - 2));
  const __m128i k_less_one = _mm_set1_epi16(static_cast<std::int16_t>(K - 1));
  const __m128i whole = _mm_set1_epi16(static_cast<std::int16_t>(n));
  const __m128i lane = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
  const __m128i four = _mm_set1_epi32(4);
  __m128i sum = zero;          // 32-bit lanes
  __m128i zero_starts = zero;  // 16-bit lanes, at most n in all
  std::size_t longs = 0;
  // Never 0 with negative elements (see the listing below).
  const unsigned some_negative = negatives != 0 ? 1u : 0u;
  work.breaks[(end - detail::kPad) / 64] = 0;
  work.breaks[(end - detail::kPad) / 64 + 1] = 0;
  auto* const breaks = reinterpret_cast<std::uint8_t*>(work.breaks);
  // Each step's entries r .. r + 7 and the next eight are loaded once; the
  // entries 1, 2 and 3 on, and the positions one before, are byte shifts of
  // two of them (one pack and clamp a step instead of four: 1_20_neg256,
  // where nearly every element is an entry, took 0.95x the time).
  __m128i v_here = clamp(packed(v + detail::kPad), k, minus_k);
  __m128i q_before = _mm_set1_epi16(-1);  // q[kPad - 1] in its last lane
  __m128i q_here = packed(q + detail::kPad);
  for (std::size_t r = detail::kPad; r < end; r += 8) {
    const __m128i v_next = clamp(packed(v + r + 8), k, minus_k);
    const __m128i q_next = packed(q + r + 8);
    const __m128i live = _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<std::int16_t>(end - r)), lane);
    const __m128i p1 = v_here;
    breaks[(r - detail::kPad) / 8] =
        static_cast<std::uint8_t>(entry_bits(_mm_and_si128(live, _mm_cmpgt_epi16(one16, p1))));
    const __m128i p2 = _mm_mullo_epi16(p1, _mm_alignr_epi8(v_next, v_here, 2));
    const __m128i p3 = _mm_mullo_epi16(clamp(p2, k, minus_k), _mm_alignr_epi8(v_next, v_here, 4));
    const __m128i p4 = _mm_mullo_epi16(clamp(p3, k, minus_k), _mm_alignr_epi8(v_next, v_here, 6));
    const __m128i below1 = below(p1, one16, k_less_two);
    const __m128i below2 = _mm_and_si128(below1, below(p2, one16, k_less_two));
    const __m128i below3 = _mm_and_si128(below2, below(p3, one16, k_less_two));
    // The first product not in (0, K) decides (the masks are nested).
    __m128i first = _mm_blendv_epi8(p1, p2, below1);
    first = _mm_blendv_epi8(first, p3, below2);
    first = _mm_blendv_epi8(first, p4, below3);
    __m128i stop = q_here;
    const __m128i gap = _mm_sub_epi16(stop, _mm_alignr_epi8(q_here, q_before, 14));
    stop = _mm_blendv_epi8(stop, _mm_alignr_epi8(q_next, q_here, 2), below1);
    stop = _mm_blendv_epi8(stop, _mm_alignr_epi8(q_next, q_here, 4), below2);
    stop = _mm_blendv_epi8(stop, _mm_alignr_epi8(q_next, q_here, 6), below3);
    v_here = v_next;
    q_before = q_here;
    q_here = q_next;
    const __m128i ended = _mm_and_si128(live, _mm_cmpgt_epi16(first, k_less_one));
    const __m128i zeroed = _mm_and_si128(live, _mm_cmpeq_epi16(first, zero));
    stop = _mm_blendv_epi8(stop, whole, zeroed);
    const __m128i decided = _mm_or_si128(ended, zeroed);
    sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_and_si128(decided, gap), stop));
    zero_starts = _mm_add_epi16(zero_starts, _mm_and_si128(zeroed, gap));
    // The long ones, in order, four entries at a time through the
    // compaction table, without a loop over them (how many there are is
    // random), nor a branch on whether there are any but without negative
    // elements (as in the AVX2 pass: 1..4 with every 40th -1 0.92x the time
    // without it, negative 0.93x).
    const unsigned lengthy = entry_bits(_mm_andnot_si128(decided, live));
    if ((lengthy | some_negative) == 0) continue;
    const __m128i entry =
        _mm_add_epi32(_mm_set1_epi32(static_cast<std::int32_t>(r)), _mm_setr_epi32(0, 1, 2, 3));
    const unsigned low = lengthy & 0xFu;
    const unsigned high = lengthy >> 4;
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(work.longs + longs),
        _mm_shuffle_epi8(
            entry, _mm_load_si128(reinterpret_cast<const __m128i*>(kLaneCompaction.shuffle[low]))));
    longs += static_cast<std::size_t>(__builtin_popcount(low));
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(work.longs + longs),
        _mm_shuffle_epi8(
            _mm_add_epi32(entry, four),
            _mm_load_si128(reinterpret_cast<const __m128i*>(kLaneCompaction.shuffle[high]))));
    longs += static_cast<std::size_t>(__builtin_popcount(high));
  }
  work.long_count = longs;
  return pass_totals(zero_starts, sum, work);
}

}  // namespace subarray_product::kernels::sse4
#endif
