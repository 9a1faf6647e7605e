// The first pass of the kernel for broken runs with AVX-512: the steps of
// the portable pass (src/kernels/portable/broken_pass.cpp, which says why
// they are right), 16 entries a vector, after the positive-run kernel's
// compaction (src/kernels/avx512/positive_run.cpp).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

#define SUBARRAY_PRODUCT_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq"), always_inline)) inline

// The zero-masked forms of these intrinsics: GCC 12 warns that the plain ones
// read an uninitialised vector (their unused merge source).
constexpr __mmask16 kAll = 0xFFFF;

// x clamped to [-K, K].
SUBARRAY_PRODUCT_AVX512 __m512i clamp(__m512i x, __m512i k, __m512i minus_k) {
  return _mm512_maskz_max_epi32(kAll, _mm512_maskz_min_epi32(kAll, x, k), minus_k);
}

// Lanes in (0, K): p - 1 below K - 1 unsigned.
SUBARRAY_PRODUCT_AVX512 __mmask16 below(__m512i p, __m512i one, __m512i k_less_one) {
  return _mm512_cmplt_epu32_mask(_mm512_sub_epi32(p, one), k_less_one);
}

#undef SUBARRAY_PRODUCT_AVX512

}  // namespace

// The stretch is taken 32 elements (one window) at a time, two vectors
// whose breaks are counted before they are compressed. Every sum of gap Q is
// below n^2 <= 2^24 (the gaps sum to at most n, and Q <= n), so 32-bit
// lanes hold it.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,popcnt"))) std::uint64_t broken_pass(
    const std::int32_t* a, std::size_t size, std::int32_t K, detail::Compressed& run,
    detail::BrokenWork& work) {
  detail::pad(run);
  std::int32_t* const v = run.v;
  std::int32_t* const q = run.q;
  const __m512i one = _mm512_set1_epi32(1);
  const __m512i zero = _mm512_setzero_si512();
  const __m512i sixteen = _mm512_set1_epi32(16);
  const __m512i not_two = _mm512_set1_epi32(~2);
  __m512i position = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  std::size_t end = detail::kPad;
  std::size_t negatives = 0;
  // The largest magnitude of the windows taken (lanes past the size are 0;
  // INT32_MIN's is 2^31, unsigned).
  __m512i magnitudes = _mm512_setzero_si512();
  std::size_t j = 0;
  for (; j < size; j += 32) {
    const std::size_t left = size - j;
    const auto valid0 =
        static_cast<__mmask16>(left >= 16 ? 0xFFFFu : (1u << static_cast<unsigned>(left)) - 1u);
    const auto valid1 =
        static_cast<__mmask16>(left >= 32   ? 0xFFFFu
                               : left <= 16 ? 0u
                                            : (1u << static_cast<unsigned>(left - 16)) - 1u);
    const __m512i x0 = _mm512_maskz_loadu_epi32(valid0, a + j);
    const __m512i x1 = _mm512_maskz_loadu_epi32(valid1, a + j + 16);
    if (left >= 32) {
      const auto breaks =
          static_cast<std::size_t>(__builtin_popcount(_mm512_cmple_epi32_mask(x0, zero))) +
          static_cast<std::size_t>(__builtin_popcount(_mm512_cmple_epi32_mask(x1, zero)));
      negatives += static_cast<std::size_t>(__builtin_popcount(_mm512_cmplt_epi32_mask(x0, zero))) +
                   static_cast<std::size_t>(__builtin_popcount(_mm512_cmplt_epi32_mask(x1, zero)));
      // 1 or -1: (x + 1) & ~2 is 0.
      const bool units = j != 0 &&
                         _mm512_test_epi32_mask(_mm512_add_epi32(x0, one), not_two) == 0 &&
                         _mm512_test_epi32_mask(_mm512_add_epi32(x1, one), not_two) == 0;
      if (breaks > detail::kMaxBrokenBreaks || units ||
          negatives * detail::kBrokenNegatives > j + 32) {
        break;
      }
    }
    magnitudes =
        _mm512_max_epu32(magnitudes, _mm512_max_epu32(_mm512_abs_epi32(x0), _mm512_abs_epi32(x1)));
    const __mmask16 keep0 = _mm512_mask_cmpneq_epi32_mask(valid0, x0, one);
    _mm512_storeu_si512(v + end, _mm512_maskz_compress_epi32(keep0, x0));
    _mm512_storeu_si512(q + end, _mm512_maskz_compress_epi32(keep0, position));
    end += static_cast<std::size_t>(__builtin_popcount(keep0));
    position = _mm512_add_epi32(position, sixteen);
    const __mmask16 keep1 = _mm512_mask_cmpneq_epi32_mask(valid1, x1, one);
    _mm512_storeu_si512(v + end, _mm512_maskz_compress_epi32(keep1, x1));
    _mm512_storeu_si512(q + end, _mm512_maskz_compress_epi32(keep1, position));
    end += static_cast<std::size_t>(__builtin_popcount(keep1));
    position = _mm512_add_epi32(position, sixteen);
  }
  const std::size_t n = std::min(j, size);
  work.taken = n;
  if (n == 0) return 0;
  // Every magnitude at most 2^1, only where the largest is at most 2, as
  // the AVX2 pass notes it (src/kernels/avx2/broken_pass.cpp says why).
  const std::uint32_t largest = _mm512_reduce_max_epu32(magnitudes);
  if (largest <= 2) work.magnitude_log = 1;
  // 1s after the end (four steps read past it), position n at the end.
  _mm512_storeu_si512(v + end, one);
  q[end] = static_cast<std::int32_t>(n);
  run.end = end;

  const __m512i k = _mm512_set1_epi32(K);
  const __m512i minus_k = _mm512_set1_epi32(-K);
  const __m512i k_less_one = _mm512_set1_epi32(K - 1);
  const __m512i whole = _mm512_set1_epi32(static_cast<std::int32_t>(n));
  __m512i entry =
      _mm512_add_epi32(_mm512_set1_epi32(static_cast<std::int32_t>(detail::kPad)),
                       _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  __m512i sum = _mm512_setzero_si512();
  __m512i zero_starts = _mm512_setzero_si512();
  std::size_t longs = 0;
  work.breaks[(end - detail::kPad) / 64] = 0;
  work.breaks[(end - detail::kPad) / 64 + 1] = 0;
  auto* const breaks = reinterpret_cast<unsigned char*>(work.breaks);
  for (std::size_t r = detail::kPad; r < end; r += 16) {
    const auto live = static_cast<__mmask16>(
        end - r >= 16 ? 0xFFFFu : (1u << static_cast<unsigned>(end - r)) - 1u);
    const __m512i x = _mm512_loadu_si512(v + r);
    const auto broken = static_cast<std::uint16_t>(_mm512_mask_cmple_epi32_mask(live, x, zero));
    std::memcpy(breaks + (r - detail::kPad) / 8, &broken, 2);
    const __m512i p1 = clamp(x, k, minus_k);
    const __m512i p2 = _mm512_mullo_epi32(p1, clamp(_mm512_loadu_si512(v + r + 1), k, minus_k));
    const __m512i p3 =
        _mm512_mullo_epi32(clamp(p2, k, minus_k), clamp(_mm512_loadu_si512(v + r + 2), k, minus_k));
    const __m512i p4 =
        _mm512_mullo_epi32(clamp(p3, k, minus_k), clamp(_mm512_loadu_si512(v + r + 3), k, minus_k));
    const __mmask16 below1 = below(p1, one, k_less_one);
    const __mmask16 below2 = below1 & below(p2, one, k_less_one);
    const __mmask16 below3 = below2 & below(p3, one, k_less_one);
    // The first product not in (0, K) decides (the masks are nested).
    __m512i first = p1;
    first = _mm512_mask_mov_epi32(first, below1, p2);
    first = _mm512_mask_mov_epi32(first, below2, p3);
    first = _mm512_mask_mov_epi32(first, below3, p4);
    __m512i stop = _mm512_loadu_si512(q + r);
    const __m512i gap = _mm512_sub_epi32(stop, _mm512_loadu_si512(q + r - 1));
    stop = _mm512_mask_loadu_epi32(stop, below1, q + r + 1);
    stop = _mm512_mask_loadu_epi32(stop, below2, q + r + 2);
    stop = _mm512_mask_loadu_epi32(stop, below3, q + r + 3);
    const __mmask16 ended = _mm512_mask_cmpge_epi32_mask(live, first, k);
    const __mmask16 zeroed = _mm512_mask_cmpeq_epi32_mask(live, first, zero);
    stop = _mm512_mask_mov_epi32(stop, zeroed, whole);
    sum = _mm512_mask_add_epi32(sum, ended | zeroed, sum, _mm512_mullo_epi32(gap, stop));
    zero_starts = _mm512_mask_add_epi32(zero_starts, zeroed, zero_starts, gap);
    const auto lengthy = static_cast<__mmask16>(live & ~(ended | zeroed));
    // Compressed in a register and stored whole (longs has room for it):
    // the compressing store to memory is microcoded on AMD's Zen 4.
    _mm512_storeu_si512(work.longs + longs, _mm512_maskz_compress_epi32(lengthy, entry));
    longs += static_cast<std::size_t>(__builtin_popcount(lengthy));
    entry = _mm512_add_epi32(entry, sixteen);
  }
  work.long_count = longs;
  alignas(64) std::uint32_t lanes[16];
  _mm512_store_si512(lanes, zero_starts);
  work.zero_starts = 0;
  for (const std::uint32_t lane : lanes) work.zero_starts += lane;
  _mm512_store_si512(lanes, sum);
  std::uint64_t total = 0;
  for (const std::uint32_t lane : lanes) total += lane;
  return total;
}

// From 64 factors of 2 or more on, the product passes 2^63. Below that,
// at most four steps of 16 (a masked load takes those past n as 1), each
// multiplying eight products side by side in two vectors of doubles and in
// two of 64-bit lanes. Where the whole is at most 2^62 in double precision
// (its rounding is below 2^-48 of it), it is below 2^63, and the 64-bit
// products are exact.
__attribute__((target("avx512f,avx512dq"))) std::uint64_t segment_product(const std::int32_t* v,
                                                                          std::size_t n) {
  if (n >= 64) return 0;
  __m512d low = _mm512_set1_pd(1);
  __m512d high = _mm512_set1_pd(1);
  __m512i exact_low = _mm512_set1_epi64(1);
  __m512i exact_high = _mm512_set1_epi64(1);
  for (std::size_t r = 0; r < n; r += 16) {
    const auto lanes = static_cast<__mmask16>(n - r >= 16 ? 0xFFFFu : (1u << (n - r)) - 1);
    const __m512i x = _mm512_mask_loadu_epi32(_mm512_set1_epi32(1), lanes, v + r);
    const __m256i x_low = _mm512_castsi512_si256(x);
    const __m256i x_high = _mm512_extracti64x4_epi64(x, 1);
    low = _mm512_mul_pd(low, _mm512_cvtepi32_pd(x_low));
    high = _mm512_mul_pd(high, _mm512_cvtepi32_pd(x_high));
    exact_low = _mm512_mullo_epi64(exact_low, _mm512_cvtepi32_epi64(x_low));
    exact_high = _mm512_mullo_epi64(exact_high, _mm512_cvtepi32_epi64(x_high));
  }
  // Both sets of products multiplied down to one lane.
  __m512d d = _mm512_mul_pd(low, high);
  __m512i e = _mm512_mullo_epi64(exact_low, exact_high);
  d = _mm512_mul_pd(d, _mm512_shuffle_f64x2(d, d, 0x4E));
  e = _mm512_mullo_epi64(e, _mm512_shuffle_i64x2(e, e, 0x4E));
  d = _mm512_mul_pd(d, _mm512_shuffle_f64x2(d, d, 0xB1));
  e = _mm512_mullo_epi64(e, _mm512_shuffle_i64x2(e, e, 0xB1));
  d = _mm512_mul_pd(d, _mm512_permute_pd(d, 0x55));
  e = _mm512_mullo_epi64(e, _mm512_shuffle_epi32(e, _MM_PERM_BADC));
  // The double is within 2^-46 of the product: from 2^64 on, the product
  // passes 2^63 (and most products past 2^62 are far past it).
  const double whole = _mm512_cvtsd_f64(d);
  if (whole >= 0x1p64) return 0;
  if (whole > 0x1p62) return detail::run_product(v, n);
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm512_castsi512_si128(e)));
}

}  // namespace subarray_product::kernels::avx512
#endif
