// The first pass of the kernel for broken runs with AVX2: the steps of the
// plain pass (src/kernels/broken_pass.h, which says why they are right), 16
// entries a vector in 16-bit lanes, after the positive-run kernel's
// compaction (src/kernels/avx2/positive_run.cpp). The compiler does not
// vectorise the plain pass (the list of long scans), which measured 4 to 6
// times slower than the base on the classes it takes.

#include "kernels/broken_pass.h"

#include <cstddef>
#include <cstdint>

#include "kernels/avx2/avx2.h"
#include "kernels/avx2/compress.h"
#include "kernels/block.h"

#if SUBARRAY_PRODUCT_TARGET_X86_64
#include <immintrin.h>

namespace subarray_product::kernels::avx2 {
namespace {

#define SUBARRAY_PRODUCT_AVX2 __attribute__((target("avx2"), always_inline)) inline

SUBARRAY_PRODUCT_AVX2 __m256i load(const std::int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

SUBARRAY_PRODUCT_AVX2 void store(std::int32_t* p, __m256i x) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x);
}

SUBARRAY_PRODUCT_AVX2 unsigned lanes_of(__m256i mask) {
  return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(mask)));
}

// The 16 entries from p on, in 16-bit lanes (saturating, which changes no
// clamped value) in the order 0-3, 8-11, 4-7, 12-15.
SUBARRAY_PRODUCT_AVX2 __m256i packed(const std::int32_t* p) {
  return _mm256_packs_epi32(load(p), load(p + 8));
}

// x clamped to [-K, K].
SUBARRAY_PRODUCT_AVX2 __m256i clamp(__m256i x, __m256i k, __m256i minus_k) {
  return _mm256_max_epi16(_mm256_min_epi16(x, k), minus_k);
}

// Lanes in (0, K), as all-ones: p - 1 below K - 1 unsigned, that is
// min(p - 1, K - 2) = p - 1.
SUBARRAY_PRODUCT_AVX2 __m256i below(__m256i p, __m256i one, __m256i k_less_two) {
  const __m256i less = _mm256_sub_epi16(p, one);
  return _mm256_cmpeq_epi16(_mm256_min_epu16(less, k_less_two), less);
}

// A mask of packed lanes as 16 bits in the entries' order.
SUBARRAY_PRODUCT_AVX2 unsigned entry_bits(__m256i mask) {
  const auto bytes = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_packs_epi16(mask, mask)));
  const unsigned lanes = (bytes & 0xFFu) | (bytes >> 8 & 0xFF00u);
  return (lanes & 0xF00Fu) | (lanes << 4 & 0x0F00u) | (lanes >> 4 & 0x00F0u);
}

#undef SUBARRAY_PRODUCT_AVX2

}  // namespace

__attribute__((target("avx2,bmi,popcnt"))) std::uint64_t broken_pass(const std::int32_t* a,
                                                                     std::size_t size,
                                                                     std::int32_t K,
                                                                     detail::Compressed& run,
                                                                     detail::BrokenWork& work) {
  detail::pad(run);
  std::int32_t* const v = run.v;
  std::int32_t* const q = run.q;
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i not_two = _mm256_set1_epi32(~2);
  __m256i position = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  std::size_t end = detail::kPad;
  // The stretch (src/kernels/block.h) a window of four vectors at a time,
  // tested before they are compressed; a last partial window goes in whole.
  std::size_t negatives = 0;
  std::size_t j = 0;
  for (; j + detail::kBrokenWindow <= size; j += detail::kBrokenWindow) {
    __m256i x[4];
    unsigned breaks = 0;
    unsigned below = 0;
    __m256i units = _mm256_setzero_si256();  // lanes that are neither 1 nor -1
    for (std::size_t k = 0; k < 4; ++k) {
      x[k] = load(a + j + 8 * k);
      breaks += static_cast<unsigned>(__builtin_popcount(lanes_of(_mm256_cmpgt_epi32(one, x[k]))));
      below += static_cast<unsigned>(__builtin_popcount(lanes_of(x[k])));
      units = _mm256_or_si256(units, _mm256_and_si256(_mm256_add_epi32(x[k], one), not_two));
    }
    negatives += below;
    if (breaks > detail::kMaxBrokenBreaks || (j != 0 && _mm256_testz_si256(units, units) != 0) ||
        negatives * detail::kBrokenNegatives > j + detail::kBrokenWindow) {
      break;
    }
    for (std::size_t k = 0; k < 4; ++k) end = compress8(x[k], position, v, q, end);
  }
  // The last partial window (only if the loop ran to the end).
  std::size_t n = j;
  if (j + detail::kBrokenWindow > size) {
    n = size;
    for (; j + 8 <= n; j += 8) end = compress8(load(a + j), position, v, q, end);
  }
  work.taken = n;
  if (n == 0) return 0;
  end = detail::compress_rest(a, j, n, run, end);
  // 1s after the end (four steps from the last of 16 entries read past it).
  for (std::size_t k = 0; k < 24; k += 8) store(v + end + k, one);
  q[end] = static_cast<std::int32_t>(n);
  run.end = end;

  // 16 entries a vector, in 16-bit lanes: each factor clamped to [-K, K]
  // (K <= 16) keeps every product within 256, positions are below 2^12, and
  // each gap Q (at most 2^24) is summed in pairs into 32-bit lanes. The
  // entries are packed from two vectors of eight, which puts them in the
  // lanes in the order 0-3, 8-11, 4-7, 12-15: the same for every operand,
  // and the masks that leave the loop are put back in order.
  const __m256i zero = _mm256_setzero_si256();
  const __m256i one16 = _mm256_set1_epi16(1);
  const __m256i k = _mm256_set1_epi16(static_cast<std::int16_t>(K));
  const __m256i minus_k = _mm256_set1_epi16(static_cast<std::int16_t>(-K));
  const __m256i k_less_two = _mm256_set1_epi16(static_cast<std::int16_t>(K - 2));
  const __m256i k_less_one = _mm256_set1_epi16(static_cast<std::int16_t>(K - 1));
  const __m256i whole = _mm256_set1_epi16(static_cast<std::int16_t>(n));
  const __m256i lane = _mm256_setr_epi16(0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15);
  const __m256i eight = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i sum = zero;          // 32-bit lanes
  __m256i zero_starts = zero;  // 16-bit lanes, at most n in all
  std::size_t longs = 0;
  work.breaks[(end - detail::kPad) / 64] = 0;
  work.breaks[(end - detail::kPad) / 64 + 1] = 0;
  auto* const breaks = reinterpret_cast<std::uint16_t*>(work.breaks);
  for (std::size_t r = detail::kPad; r < end; r += 16) {
    const __m256i live =
        _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<std::int16_t>(end - r)), lane);
    const __m256i p1 = clamp(packed(v + r), k, minus_k);
    breaks[(r - detail::kPad) / 16] = static_cast<std::uint16_t>(
        entry_bits(_mm256_and_si256(live, _mm256_cmpgt_epi16(one16, p1))));
    const __m256i p2 = _mm256_mullo_epi16(p1, clamp(packed(v + r + 1), k, minus_k));
    const __m256i p3 =
        _mm256_mullo_epi16(clamp(p2, k, minus_k), clamp(packed(v + r + 2), k, minus_k));
    const __m256i p4 =
        _mm256_mullo_epi16(clamp(p3, k, minus_k), clamp(packed(v + r + 3), k, minus_k));
    const __m256i below1 = below(p1, one16, k_less_two);
    const __m256i below2 = _mm256_and_si256(below1, below(p2, one16, k_less_two));
    const __m256i below3 = _mm256_and_si256(below2, below(p3, one16, k_less_two));
    // The first product not in (0, K) decides (the masks are nested).
    __m256i first = _mm256_blendv_epi8(p1, p2, below1);
    first = _mm256_blendv_epi8(first, p3, below2);
    first = _mm256_blendv_epi8(first, p4, below3);
    __m256i stop = packed(q + r);
    const __m256i gap = _mm256_sub_epi16(stop, packed(q + r - 1));
    stop = _mm256_blendv_epi8(stop, packed(q + r + 1), below1);
    stop = _mm256_blendv_epi8(stop, packed(q + r + 2), below2);
    stop = _mm256_blendv_epi8(stop, packed(q + r + 3), below3);
    const __m256i ended = _mm256_and_si256(live, _mm256_cmpgt_epi16(first, k_less_one));
    const __m256i zeroed = _mm256_and_si256(live, _mm256_cmpeq_epi16(first, zero));
    stop = _mm256_blendv_epi8(stop, whole, zeroed);
    const __m256i decided = _mm256_or_si256(ended, zeroed);
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_and_si256(decided, gap), stop));
    zero_starts = _mm256_add_epi16(zero_starts, _mm256_and_si256(zeroed, gap));
    // The long ones, in order, eight entries at a time through the
    // compaction table: a loop over them would branch on how many there
    // are, which is random (docs/measurements.md, the sixth round).
    const unsigned lengthy = entry_bits(_mm256_andnot_si256(decided, live));
    if (lengthy == 0) continue;
    const __m256i entry = _mm256_add_epi32(_mm256_set1_epi32(static_cast<std::int32_t>(r)), eight);
    for (unsigned half = 0; half < 2; ++half) {
      const unsigned some = lengthy >> (8 * half) & 0xFFu;
      const __m256i order =
          _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(kCompress[some])));
      _mm256_storeu_si256(
          reinterpret_cast<__m256i*>(work.longs + longs),
          _mm256_permutevar8x32_epi32(
              _mm256_add_epi32(entry, _mm256_set1_epi32(static_cast<std::int32_t>(8 * half))),
              order));
      longs += static_cast<std::size_t>(__builtin_popcount(some));
    }
  }
  work.long_count = longs;
  alignas(32) std::uint32_t lanes[8];
  // zero_starts summed in pairs, into 32-bit lanes.
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), _mm256_madd_epi16(zero_starts, one16));
  work.zero_starts = 0;
  for (const std::uint32_t x : lanes) work.zero_starts += x;
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sum);
  std::uint64_t total = 0;
  for (const std::uint32_t x : lanes) total += x;
  return total;
}

// From 64 factors of 2 or more on, the product passes 2^63. Below that,
// at most eight steps of eight (those past n taken as 1), each multiplying
// eight products side by side in two vectors of doubles. The whole is exact
// where it is below 2^53, as every partial product then is; from 2^64 on
// the product passes 2^63; between, run_product decides.
__attribute__((target("avx2"))) std::uint64_t segment_product(const std::int32_t* v,
                                                              std::size_t n) {
  if (n >= 64) return 0;
  __m256d low = _mm256_set1_pd(1);
  __m256d high = _mm256_set1_pd(1);
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (std::size_t r = 0; r < n; r += 8) {
    const __m256i lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(n - r)), lane);
    const __m256i x = _mm256_blendv_epi8(one, _mm256_maskload_epi32(v + r, lanes), lanes);
    low = _mm256_mul_pd(low, _mm256_cvtepi32_pd(_mm256_castsi256_si128(x)));
    high = _mm256_mul_pd(high, _mm256_cvtepi32_pd(_mm256_extracti128_si256(x, 1)));
  }
  __m256d d = _mm256_mul_pd(low, high);
  d = _mm256_mul_pd(d, _mm256_permute2f128_pd(d, d, 0x01));
  d = _mm256_mul_pd(d, _mm256_permute_pd(d, 0x5));
  const double whole = _mm256_cvtsd_f64(d);
  if (whole < 0x1p53) return static_cast<std::uint64_t>(whole);
  // The double is within 2^-46 of the product (at most 64 roundings), and
  // most products past 2^53 are far past 2^63: 1_4_neg40 took run_product
  // for one segment in three.
  return whole >= 0x1p64 ? 0 : detail::run_product(v, n);
}

}  // namespace subarray_product::kernels::avx2
#endif
