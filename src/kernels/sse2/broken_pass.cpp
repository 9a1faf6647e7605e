// The first pass of the kernel for broken runs with SSE2 alone: the steps of
// the SSE4 pass (src/kernels/sse4/broken_pass.cpp; src/kernels/broken_pass.h
// says why they are right), 8 entries a vector in 16-bit lanes, with SSE2's
// operations for those it lacks: blends as masks, byte shifts across two
// vectors as two shifts and an or, the test for (0, K) as two signed
// compares (every product is within 256). The compaction and the list of
// long scans are in plain code, as SSE2 has no variable shuffle. And the
// segment product of this level and the SSE4 one.

#include <cstddef>
#include <cstdint>

#include "kernels/block.h"
#include "kernels/sse2/lanes.h"
#include "kernels/sse2/sse2.h"

#if SUBARRAY_PRODUCT_TARGET_X86_64
#include <emmintrin.h>

namespace subarray_product::kernels::sse2 {
namespace {

// Lanes in (0, K), as all-ones.
__m128i below(__m128i p, __m128i zero, __m128i k) {
  return _mm_and_si128(_mm_cmpgt_epi16(p, zero), _mm_cmpgt_epi16(k, p));
}

// The 16-bit lanes from lane kLanes of `here` on, then those of `next`.
template <int kLanes>
__m128i shifted(__m128i next, __m128i here) {
  return _mm_or_si128(_mm_srli_si128(here, 2 * kLanes), _mm_slli_si128(next, 16 - 2 * kLanes));
}

}  // namespace

std::uint64_t broken_pass(const std::int32_t* a, std::size_t size, std::int32_t K,
                          detail::Compressed& run, detail::BrokenWork& work) {
  detail::pad(run);
  std::int32_t* const v = run.v;
  std::int32_t* const q = run.q;
  const __m128i one = _mm_set1_epi32(1);
  const __m128i not_two = _mm_set1_epi32(~2);
  const __m128i zero = _mm_setzero_si128();
  // The stretch (src/kernels/block.h) a window of eight vectors at a time;
  // a last partial window goes in whole. Then compressed in plain code.
  static_assert(detail::kBrokenWindow == 32);
  std::size_t negatives = 0;
  std::size_t j = 0;
  for (; j + detail::kBrokenWindow <= size; j += detail::kBrokenWindow) {
    __m128i x[8];
    __m128i not_positive[8];
    __m128i units = zero;  // lanes that are neither 1 nor -1
    for (std::size_t k = 0; k < 8; ++k) {
      x[k] = load(a + j + 4 * k);
      not_positive[k] = _mm_cmpgt_epi32(one, x[k]);
      units = _mm_or_si128(units, _mm_and_si128(_mm_add_epi32(x[k], one), not_two));
    }
    const std::uint32_t window_breaks =
        sign_bits(not_positive[0], not_positive[1], not_positive[2], not_positive[3]) |
        sign_bits(not_positive[4], not_positive[5], not_positive[6], not_positive[7]) << 16;
    const std::uint32_t below_zero =
        sign_bits(x[0], x[1], x[2], x[3]) | sign_bits(x[4], x[5], x[6], x[7]) << 16;
    negatives += static_cast<std::size_t>(detail::bit_count(below_zero));
    const bool all_units = _mm_movemask_epi8(_mm_cmpeq_epi32(units, zero)) == 0xFFFF;
    if (static_cast<std::size_t>(detail::bit_count(window_breaks)) > detail::kMaxBrokenBreaks ||
        (j != 0 && all_units) || negatives * detail::kBrokenNegatives > j + detail::kBrokenWindow) {
      break;
    }
  }
  // The last partial window (only if the loop ran to the end).
  const std::size_t n = j + detail::kBrokenWindow > size ? size : j;
  work.taken = n;
  if (n == 0) return 0;
  const std::size_t end = detail::compress_plain(a, n, run);
  // 1s after the end (the next eight entries are read past it).
  for (std::size_t k = 0; k < 16; k += 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v + end + k), one);
  }
  run.end = end;

  // As in the SSE4 pass: 8 entries a vector, in 16-bit lanes, each step's
  // entries and positions loaded once.
  const __m128i one16 = _mm_set1_epi16(1);
  const __m128i k = _mm_set1_epi16(static_cast<std::int16_t>(K));
  const __m128i minus_k = _mm_set1_epi16(static_cast<std::int16_t>(-K));
  const __m128i k_less_one = _mm_set1_epi16(static_cast<std::int16_t>(K - 1));
  const __m128i whole = _mm_set1_epi16(static_cast<std::int16_t>(n));
  const __m128i lane = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
  __m128i sum = zero;          // 32-bit lanes
  __m128i zero_starts = zero;  // 16-bit lanes, at most n in all
  std::size_t longs = 0;
  work.breaks[(end - detail::kPad) / 64] = 0;
  work.breaks[(end - detail::kPad) / 64 + 1] = 0;
  auto* const breaks = reinterpret_cast<std::uint8_t*>(work.breaks);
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
    const __m128i p2 = _mm_mullo_epi16(p1, shifted<1>(v_next, v_here));
    const __m128i p3 = _mm_mullo_epi16(clamp(p2, k, minus_k), shifted<2>(v_next, v_here));
    const __m128i p4 = _mm_mullo_epi16(clamp(p3, k, minus_k), shifted<3>(v_next, v_here));
    const __m128i below1 = below(p1, zero, k);
    const __m128i below2 = _mm_and_si128(below1, below(p2, zero, k));
    const __m128i below3 = _mm_and_si128(below2, below(p3, zero, k));
    // The first product not in (0, K) decides (the masks are nested).
    __m128i first = pick(p1, below1, p2);
    first = pick(first, below2, p3);
    first = pick(first, below3, p4);
    __m128i stop = q_here;
    const __m128i gap = _mm_sub_epi16(stop, shifted<7>(q_here, q_before));
    stop = pick(stop, below1, shifted<1>(q_next, q_here));
    stop = pick(stop, below2, shifted<2>(q_next, q_here));
    stop = pick(stop, below3, shifted<3>(q_next, q_here));
    v_here = v_next;
    q_before = q_here;
    q_here = q_next;
    const __m128i ended = _mm_and_si128(live, _mm_cmpgt_epi16(first, k_less_one));
    const __m128i zeroed = _mm_and_si128(live, _mm_cmpeq_epi16(first, zero));
    stop = pick(stop, zeroed, whole);
    const __m128i decided = _mm_or_si128(ended, zeroed);
    sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_and_si128(decided, gap), stop));
    zero_starts = _mm_add_epi16(zero_starts, _mm_and_si128(zeroed, gap));
    // The long ones, in order, without a branch on each.
    const unsigned lengthy = entry_bits(_mm_andnot_si128(decided, live));
    if (lengthy == 0) continue;
    for (unsigned l = 0; l < 8; ++l) {
      work.longs[longs] = static_cast<std::int32_t>(r + l);
      longs += lengthy >> l & 1u;
    }
  }
  work.long_count = longs;
  return pass_totals(zero_starts, sum, work);
}

// From 64 factors of 2 or more on, the product passes 2^63. Below that,
// eight products side by side in four vectors of doubles, eight entries a
// step; the last step takes the last eight entries, less those already
// taken (as 1), so that nothing is read past v + n; a run of fewer than 8
// is multiplied one entry at a time. The whole is exact where it is below
// 2^53, as every partial product then is; from 2^64 on the product passes
// 2^63; between, run_product decides.
std::uint64_t segment_product(const std::int32_t* v, std::size_t n) {
  if (n >= 64) return 0;
  double whole = 1;
  if (n < 8) {
    for (std::size_t r = 0; r < n; ++r) whole *= v[r];
  } else {
    __m128d chains[4] = {_mm_set1_pd(1), _mm_set1_pd(1), _mm_set1_pd(1), _mm_set1_pd(1)};
    const auto take = [&chains](__m128i low, __m128i high) {
      chains[0] = _mm_mul_pd(chains[0], _mm_cvtepi32_pd(low));
      chains[1] = _mm_mul_pd(chains[1], _mm_cvtepi32_pd(_mm_unpackhi_epi64(low, low)));
      chains[2] = _mm_mul_pd(chains[2], _mm_cvtepi32_pd(high));
      chains[3] = _mm_mul_pd(chains[3], _mm_cvtepi32_pd(_mm_unpackhi_epi64(high, high)));
    };
    std::size_t r = 0;
    for (; r + 8 <= n; r += 8) take(load(v + r), load(v + r + 4));
    if (r < n) {
      const __m128i one = _mm_set1_epi32(1);
      const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
      const auto taken = static_cast<int>(8 - (n - r));  // of the last eight
      take(pick(load(v + n - 8), _mm_cmpgt_epi32(_mm_set1_epi32(taken), lane), one),
           pick(load(v + n - 4), _mm_cmpgt_epi32(_mm_set1_epi32(taken - 4), lane), one));
    }
    const __m128d all =
        _mm_mul_pd(_mm_mul_pd(chains[0], chains[1]), _mm_mul_pd(chains[2], chains[3]));
    whole = _mm_cvtsd_f64(_mm_mul_sd(all, _mm_unpackhi_pd(all, all)));
  }
  if (whole < 0x1p53) return static_cast<std::uint64_t>(whole);
  // The double is within 2^-46 of the product (at most 64 roundings), and
  // most products past 2^53 are far past 2^63.
  return whole >= 0x1p64 ? 0 : detail::run_product(v, n);
}

}  // namespace subarray_product::kernels::sse2
#endif
