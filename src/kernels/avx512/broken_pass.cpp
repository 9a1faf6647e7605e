// The first pass of the kernel for broken runs with AVX-512: the steps of
// the plain pass (src/kernels/broken_pass.h, which says why they are
// right), 32 entries a vector in 16-bit lanes, after the positive-run
// kernel's compaction (src/kernels/avx512/positive_run.cpp). Where negative
// elements are dense it also decides the scans that cross one, so it takes
// stretches with up to one in kDenseBrokenNegatives (src/kernels/block.h).
//
// Why a scan that crosses a negative element can be decided here. Clamped
// products stay exact while their magnitude is below K, and a magnitude
// never falls (no factor but 0 is below 1 in magnitude). So the scan from
// entry r runs while its magnitude is below K; at the first entry A where
// the magnitude reaches K, a positive product ends it, and a negative one
// goes on to the next break N after A: the entries between are positive,
// so the product stays negative, below K, and at N, a negative element, it
// turns positive and at least K in magnitude, which ends the scan, unless a
// product on the way wrapped around. None can when bw(K - 1) + B <= 63,
// with B the bits of the entries A..N summed, bits(x) = bw(|x| - 1) (so
// |x| <= 2^bits(x)): the product before A is at most K - 1 in magnitude,
// and every one up to N at most (K - 1) 2^B < 2^63. A zero at N, no N, or
// a bound that fails leave the scan long. Both N and B come from the
// entries' running counts of breaks and bits (prefix sums), one lookup a
// lane.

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

// The entries v[r..r + 16) clamped to [-K, K] and q[r..r + 16), narrowed
// to 16-bit lanes for decide().
SUBARRAY_PRODUCT_AVX512 void narrow(const std::int32_t* v, const std::int32_t* q, std::size_t r,
                                    __m512i k, __m512i minus_k, detail::BrokenWork& work) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(work.factors + r),
                      _mm512_cvtsepi32_epi16(clamp(_mm512_loadu_si512(v + r), k, minus_k)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(work.positions + r),
                      _mm512_cvtepi32_epi16(_mm512_loadu_si512(q + r)));
}

// decide()'s entries in 16-bit lanes, from kPad - 1 (q = -1 there) on, with
// 1s after the end for the steps past it; running_counts() narrows them
// as it goes, but for these first and last ones.
SUBARRAY_PRODUCT_AVX512 void narrow_ends(std::size_t end, detail::BrokenWork& work) {
  work.factors[detail::kPad - 1] = 1;
  work.positions[detail::kPad - 1] = -1;
  _mm512_storeu_si512(work.factors + end, _mm512_set1_epi16(1));
}

// With kCrossing, |p| in (0, K), else p, in 16-bit lanes: p - 1 below
// K - 1 unsigned.
template <bool kCrossing>
SUBARRAY_PRODUCT_AVX512 __mmask32 in_range16(__m512i p, __m512i one, __m512i k_less_one) {
  return _mm512_cmplt_epu16_mask(_mm512_sub_epi16(kCrossing ? _mm512_abs_epi16(p) : p, one),
                                 k_less_one);
}

#undef SUBARRAY_PRODUCT_AVX512

// The layout of the running counts and the table of breaks
// (src/kernels/block.h).
using detail::kCrossingNegatives;
using detail::running::kBitsMask;
using detail::running::kBreak;
using detail::running::kNoEnd;
using detail::running::kPositionBits;

// For each entry t (and 32 past the end, as 1s), work.prefix[t] holds the
// breaks before it and the bits of the entries before it; for the c-th
// break (from 0), work.break_table[c] holds the bits up to it, itself
// included, and its position, or kNoEnd for a zero; kNoEnd after the last.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,popcnt"))) void running_counts(
    const std::int32_t* v, const std::int32_t* q, std::size_t end, std::int32_t K,
    detail::BrokenWork& work) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i one = _mm512_set1_epi32(1);
  const __m512i k = _mm512_set1_epi32(K);
  const __m512i minus_k = _mm512_set1_epi32(-K);
  std::int32_t* const table = work.break_table;
  std::size_t breaks = 0;
  __m512i carry = zero;
  for (std::size_t r = detail::kPad; r < end + 32; r += 16) {
    const auto live =
        static_cast<__mmask16>(r >= end        ? 0u
                               : end - r >= 16 ? 0xFFFFu
                                               : (1u << static_cast<unsigned>(end - r)) - 1u);
    if (r < end) narrow(v, q, r, k, minus_k, work);
    const __m512i x = _mm512_maskz_loadu_epi32(live, v + r);
    const __mmask16 broken = _mm512_mask_cmple_epi32_mask(live, x, zero);
    const __mmask16 nonzero = _mm512_mask_cmpneq_epi32_mask(live, x, zero);
    // bw(|x| - 1) from its float's exponent (rounding up can only raise it),
    // at most 31 (|INT32_MIN| - 1 < 2^31), 0 for a zero.
    const __m512i less = _mm512_sub_epi32(_mm512_abs_epi32(x), one);
    const __m512i exponent = _mm512_srli_epi32(_mm512_castps_si512(_mm512_cvtepu32_ps(less)), 23);
    __m512i counts = _mm512_maskz_min_epi32(
        nonzero, _mm512_max_epi32(_mm512_sub_epi32(exponent, _mm512_set1_epi32(126)), zero),
        _mm512_set1_epi32(31));
    counts = _mm512_mask_add_epi32(counts, broken, counts, _mm512_set1_epi32(kBreak));
    // The running sums within the vector, in four shifts, then the vectors'
    // before it.
    __m512i sums = _mm512_add_epi32(counts, _mm512_alignr_epi32(counts, zero, 15));
    sums = _mm512_add_epi32(sums, _mm512_alignr_epi32(sums, zero, 14));
    sums = _mm512_add_epi32(sums, _mm512_alignr_epi32(sums, zero, 12));
    sums = _mm512_add_epi32(sums, _mm512_alignr_epi32(sums, zero, 8));
    sums = _mm512_add_epi32(sums, carry);
    _mm512_storeu_si512(work.prefix + r, _mm512_sub_epi32(sums, counts));
    carry = _mm512_permutexvar_epi32(_mm512_set1_epi32(15), sums);
    const __m512i at = _mm512_or_si512(
        _mm512_slli_epi32(_mm512_and_si512(sums, _mm512_set1_epi32(kBitsMask)), kPositionBits),
        _mm512_maskz_loadu_epi32(broken, q + r));
    const __m512i ends = _mm512_mask_mov_epi32(_mm512_set1_epi32(kNoEnd), nonzero, at);
    _mm512_storeu_si512(table + breaks, _mm512_maskz_compress_epi32(broken, ends));
    breaks += static_cast<std::size_t>(__builtin_popcount(broken));
  }
  table[breaks] = kNoEnd;
}

// The scans from the entries (narrowed), 32 a vector in 16-bit lanes: those that end
// or reach 0 within their first four entries with a positive product all
// along, and with kCrossing those that cross negative elements too (within
// kSteps entries to a magnitude of K, see above). Returns gap Q summed over
// the decided ones, and fills work's breaks, long entries and starts at 0.
// Clamped factors and products (at most K^2 <= 256), positions, gaps and
// starts at 0 (at most n <= 2^12 in all) fit 16 bits; gap Q (below 2^24)
// is summed in 32-bit lanes, as is the sum of all (below n^2 <= 2^24).
// Twice the lanes of 32-bit ones: with them, this loop took 37 % of the
// program's time on 1..3 with one in ten negated.
template <bool kCrossing>
__attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,popcnt"))) std::uint64_t decide(
    std::size_t end, std::size_t n, std::int32_t K, detail::BrokenWork& work) {
  constexpr std::size_t kSteps = kCrossing ? 8 : 4;
  const __m512i zero = _mm512_setzero_si512();
  const auto k16 = static_cast<std::int16_t>(K);
  const __m512i one = _mm512_set1_epi16(1);
  const __m512i k = _mm512_set1_epi16(k16);
  const __m512i minus_k = _mm512_set1_epi16(static_cast<std::int16_t>(-k16));
  const __m512i k_less_one = _mm512_set1_epi16(static_cast<std::int16_t>(k16 - 1));
  const __m512i whole = _mm512_set1_epi16(static_cast<std::int16_t>(n));

  std::int16_t* const factors = work.factors;
  std::int16_t* const positions = work.positions;
  // 63 - bw(K - 1): the most bits a crossing scan's entries may have.
  const __m512i most_bits =
      _mm512_set1_epi32(63 - (32 - __builtin_clz(static_cast<unsigned>(K - 1))));
  const __m512i lane = _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17,
                                        16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m512i lane32 = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m512i sum = zero;
  __m512i zero_starts = zero;
  std::size_t longs = 0;
  work.breaks[(end - detail::kPad) / 64] = 0;
  work.breaks[(end - detail::kPad) / 64 + 1] = 0;
  auto* const breaks = reinterpret_cast<unsigned char*>(work.breaks);
  for (std::size_t r = detail::kPad; r < end; r += 32) {
    const auto live = static_cast<__mmask32>(
        end - r >= 32 ? 0xFFFFFFFFu : (1u << static_cast<unsigned>(end - r)) - 1u);
    const __m512i x = _mm512_loadu_si512(factors + r);
    const auto broken = static_cast<std::uint32_t>(_mm512_mask_cmple_epi16_mask(live, x, zero));
    std::memcpy(breaks + (r - detail::kPad) / 8, &broken, 4);
    // Step by step, each lane's first product outside (0, K) (with
    // kCrossing: its first product not in (-K, 0) or (0, K)), the position
    // of its entry, and (with kCrossing) which entry that is. The masks
    // `going` are nested.
    __m512i product = x;
    __mmask32 going = live & in_range16<kCrossing>(product, one, k_less_one);
    __m512i first = product;
    __m512i stop = _mm512_loadu_si512(positions + r);
    const __m512i gap = _mm512_sub_epi16(stop, _mm512_loadu_si512(positions + r - 1));
    __m512i at = lane;
    for (std::size_t step = 1; step < kSteps; ++step) {
      // Past a -1 or a negative element, a scan may take more than four;
      // where none does, the steps after the fourth are left out.
      if (step == 4 && going == 0) break;
      product = _mm512_mullo_epi16(_mm512_max_epi16(_mm512_min_epi16(product, k), minus_k),
                                   _mm512_loadu_si512(factors + r + step));
      first = _mm512_mask_mov_epi16(first, going, product);
      stop = _mm512_mask_loadu_epi16(stop, going, positions + r + step);
      if (kCrossing) at = _mm512_mask_add_epi16(at, going, at, one);
      going &= in_range16<kCrossing>(product, one, k_less_one);
    }
    const __mmask32 ended = _mm512_mask_cmpge_epi16_mask(live, first, k);
    const __mmask32 zeroed = _mm512_mask_cmpeq_epi16_mask(live, first, zero);
    __mmask32 crossed = 0;
    if (kCrossing) crossed = _mm512_mask_cmple_epi16_mask(live, first, minus_k);
    // At entry A = r + at, the next break and the bits from A to it, 16
    // lanes at a time in 32-bit lanes. For the half from entry h = r + 16 c,
    // A is at most h + 22, so its next break at most the 24th from h's.
    for (std::size_t c = 0; c < 2 && crossed != 0; ++c) {
      const auto half = static_cast<__mmask16>(crossed >> (16 * c));
      if (half == 0) continue;
      const std::size_t h = r + 16 * c;
      const __m512i offset =
          _mm512_sub_epi32(_mm512_cvtepi16_epi32(c == 0 ? _mm512_castsi512_si256(at)
                                                        : _mm512_extracti64x4_epi64(at, 1)),
                           _mm512_set1_epi32(static_cast<std::int32_t>(16 * c)));
      const __m512i low = _mm512_loadu_si512(work.prefix + h);
      const __m512i high = _mm512_loadu_si512(work.prefix + h + 16);
      const __m512i before = _mm512_permutex2var_epi32(low, offset, high);
      const __m512i after =
          _mm512_permutex2var_epi32(low, _mm512_add_epi32(offset, _mm512_set1_epi32(1)), high);
      const auto passed = static_cast<std::size_t>(work.prefix[h] >> 17);
      const __m512i index = _mm512_sub_epi32(_mm512_srli_epi32(after, 17),
                                             _mm512_set1_epi32(static_cast<std::int32_t>(passed)));
      const __m512i next =
          _mm512_permutex2var_epi32(_mm512_loadu_si512(work.break_table + passed), index,
                                    _mm512_loadu_si512(work.break_table + passed + 16));
      const __m512i bits = _mm512_sub_epi32(_mm512_srli_epi32(next, kPositionBits),
                                            _mm512_and_si512(before, _mm512_set1_epi32(kBitsMask)));
      const __mmask16 ends = _mm512_mask_cmple_epi32_mask(half, bits, most_bits);
      const __m256i where = _mm512_cvtepi32_epi16(
          _mm512_and_si512(next, _mm512_set1_epi32((1 << kPositionBits) - 1)));
      stop = _mm512_mask_mov_epi16(stop, static_cast<__mmask32>(ends) << (16 * c),
                                   _mm512_inserti64x4(_mm512_castsi256_si512(where), where, 1));
      // The lanes whose bound failed stay long.
      crossed &= ~(static_cast<__mmask32>(static_cast<__mmask16>(half & ~ends)) << (16 * c));
    }
    stop = _mm512_mask_mov_epi16(stop, zeroed, whole);
    const auto decided = static_cast<__mmask32>(ended | zeroed | crossed);
    sum = _mm512_add_epi32(sum, _mm512_madd_epi16(_mm512_maskz_mov_epi16(decided, gap), stop));
    zero_starts = _mm512_mask_add_epi16(zero_starts, zeroed, zero_starts, gap);
    const auto lengthy = static_cast<__mmask32>(live & ~decided);
    // Compressed in a register and stored whole (longs has room for it):
    // the compressing store to memory is microcoded on AMD's Zen 4.
    const __m512i entry = _mm512_add_epi32(lane32, _mm512_set1_epi32(static_cast<std::int32_t>(r)));
    _mm512_storeu_si512(work.longs + longs,
                        _mm512_maskz_compress_epi32(static_cast<__mmask16>(lengthy), entry));
    longs += static_cast<std::size_t>(__builtin_popcount(lengthy & 0xFFFFu));
    _mm512_storeu_si512(work.longs + longs, _mm512_maskz_compress_epi32(
                                                static_cast<__mmask16>(lengthy >> 16),
                                                _mm512_add_epi32(entry, _mm512_set1_epi32(16))));
    longs += static_cast<std::size_t>(__builtin_popcount(lengthy >> 16));
  }
  work.long_count = longs;
  work.zero_starts =
      static_cast<std::uint64_t>(_mm512_reduce_add_epi32(_mm512_madd_epi16(zero_starts, one)));
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm512_reduce_add_epi32(sum)));
}

}  // namespace

// The stretch is taken 32 elements (one window) at a time, two vectors
// whose breaks are counted before they are compressed; then the entries'
// scans are decided.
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
      if (breaks > detail::kMaxDenseBrokenBreaks || units ||
          negatives * detail::kDenseBrokenNegatives > j + 32) {
        break;
      }
    } else {
      negatives += static_cast<std::size_t>(__builtin_popcount(_mm512_cmplt_epi32_mask(x0, zero))) +
                   static_cast<std::size_t>(__builtin_popcount(_mm512_cmplt_epi32_mask(x1, zero)));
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

  // Where negative elements are few, the scans that cross one are left to
  // the kernel's own ends (broken_block.cpp), which costs less than the
  // counts of breaks and bits.
  const bool crossing = negatives * kCrossingNegatives > n;
  narrow_ends(end, work);
  if (!crossing) {
    const __m512i k = _mm512_set1_epi32(K);
    const __m512i minus_k = _mm512_set1_epi32(-K);
    for (std::size_t r = detail::kPad; r < end; r += 16) narrow(v, q, r, k, minus_k, work);
    return decide<false>(end, n, K, work);
  }
  running_counts(v, q, end, K, work);
  return decide<true>(end, n, K, work);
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
