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
#include "kernels/sse2/lanes.h"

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

SUBARRAY_PRODUCT_AVX2 __m256i load16(const std::int16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

SUBARRAY_PRODUCT_AVX2 void store16(std::int16_t* p, __m256i x) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x);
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

// Lane i of the 16 32-bit lanes low, high (0 <= i < 16, in each lane).
SUBARRAY_PRODUCT_AVX2 __m256i pick(__m256i low, __m256i high, __m256i i) {
  return _mm256_castps_si256(
      _mm256_blendv_ps(_mm256_castsi256_ps(_mm256_permutevar8x32_epi32(low, i)),
                       _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(high, i)),
                       _mm256_castsi256_ps(_mm256_slli_epi32(i, 28))));
}

// The dwords of a byte vector packed from 16-bit lanes in the order above
// (or from four vectors of eight 32-bit lanes) put back in order: each
// 128-bit half of a pack holds two dwords of each operand.
SUBARRAY_PRODUCT_AVX2 __m256i in_order(__m256i bytes) {
  return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// A pack of two vectors put in order: each 128-bit half of the pack holds a
// quarter of each operand, its 64-bit quarters the first's lower half, the
// second's lower half, the first's upper half, the second's upper half.
SUBARRAY_PRODUCT_AVX2 __m256i lanes_in_order(__m256i packs) {
  return _mm256_permute4x64_epi64(packs, 0xD8);
}

// The entries v[r..r + 16) clamped to [-K, K] (after the pack's saturation,
// which changes no clamped value) and q[r..r + 16), narrowed to 16-bit lanes
// in order for decide<true>().
SUBARRAY_PRODUCT_AVX2 void narrow(const std::int32_t* v, const std::int32_t* q, std::size_t r,
                                  __m256i k, __m256i minus_k, detail::BrokenWork& work) {
  store16(work.factors + r, lanes_in_order(clamp(packed(v + r), k, minus_k)));
  store16(work.positions + r, lanes_in_order(packed(q + r)));
}

// decide<true>()'s entries in 16-bit lanes from kPad - 1 (position -1) on:
// after running_counts() has narrowed those up to the end, 1s after the end
// as far as the steps read (15 + 7 past the last entry), at position n.
SUBARRAY_PRODUCT_AVX2 void narrow_ends(std::size_t end, std::size_t n, detail::BrokenWork& work) {
  work.factors[detail::kPad - 1] = 1;
  work.positions[detail::kPad - 1] = -1;
  const __m256i one = _mm256_set1_epi16(1);
  const __m256i whole = _mm256_set1_epi16(static_cast<std::int16_t>(n));
  for (std::size_t k = 0; k < 32; k += 16) {
    store16(work.factors + end + k, one);
    store16(work.positions + end + k, whole);
  }
}

#undef SUBARRAY_PRODUCT_AVX2

using detail::running::kBitsMask;
using detail::running::kBreak;
using detail::running::kNoEnd;
using detail::running::kPositionBits;

// For each entry t (and 24 past the end, as 1s), work.prefix[t] holds the
// breaks before it and the bits of the entries before it; for the c-th
// break (from 0), work.break_table[c] holds the bits up to it, itself
// included, and its position, or kNoEnd for a zero; kNoEnd after the last
// (the layout of src/kernels/block.h). Eight entries a vector in 32-bit
// lanes; on the way, every other vector, the next 16 entries narrowed for
// decide<true>() (as far as the end, the rest by narrow_ends()).
__attribute__((target("avx2,popcnt"))) void running_counts(const std::int32_t* v,
                                                           const std::int32_t* q, std::size_t end,
                                                           std::int32_t K,
                                                           detail::BrokenWork& work) {
  const __m256i k16 = _mm256_set1_epi16(static_cast<std::int16_t>(K));
  const __m256i minus_k16 = _mm256_set1_epi16(static_cast<std::int16_t>(-K));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  std::int32_t* const table = work.break_table;
  std::size_t breaks = 0;
  __m256i carry = zero;
  for (std::size_t r = detail::kPad; r < end + 24; r += 8) {
    if (r < end && ((r - detail::kPad) & 8) == 0) narrow(v, q, r, k16, minus_k16, work);
    const __m256i live =
        _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<std::int32_t>(end - r)), lane);
    const __m256i x = _mm256_maskload_epi32(v + r, live);  // 0 past the end
    const __m256i broken = _mm256_and_si256(live, _mm256_cmpgt_epi32(one, x));
    const __m256i nonzero = _mm256_andnot_si256(_mm256_cmpeq_epi32(x, zero), live);
    // bw(|x| - 1) from its float's exponent (rounding up can only raise
    // it), at most 31 (|INT32_MIN| - 1 = 2^31 - 1, still positive as an
    // int32), 0 for a zero.
    const __m256i less = _mm256_sub_epi32(_mm256_abs_epi32(x), one);
    const __m256i exponent = _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(less)), 23);
    __m256i counts = _mm256_and_si256(
        nonzero,
        _mm256_min_epi32(_mm256_max_epi32(_mm256_sub_epi32(exponent, _mm256_set1_epi32(126)), zero),
                         _mm256_set1_epi32(31)));
    counts = _mm256_add_epi32(counts, _mm256_and_si256(broken, _mm256_set1_epi32(kBreak)));
    // The running sums within each half, the first half's last added to
    // the second, then the vectors' before it.
    __m256i sums = _mm256_add_epi32(counts, _mm256_slli_si256(counts, 4));
    sums = _mm256_add_epi32(sums, _mm256_slli_si256(sums, 8));
    sums = _mm256_add_epi32(
        sums, _mm256_shuffle_epi32(_mm256_permute2x128_si256(sums, sums, 0x08), 0xFF));
    sums = _mm256_add_epi32(sums, carry);
    store(work.prefix + r, _mm256_sub_epi32(sums, counts));
    carry = _mm256_permutevar8x32_epi32(sums, _mm256_set1_epi32(7));
    const __m256i at = _mm256_or_si256(
        _mm256_slli_epi32(_mm256_and_si256(sums, _mm256_set1_epi32(kBitsMask)), kPositionBits),
        load(q + r));
    const __m256i ends = _mm256_blendv_epi8(_mm256_set1_epi32(kNoEnd), at, nonzero);
    const auto some = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(broken)));
    const __m256i order =
        _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(kCompress[some])));
    store(table + breaks, _mm256_permutevar8x32_epi32(ends, order));
    breaks += static_cast<std::size_t>(__builtin_popcount(some));
  }
  table[breaks] = kNoEnd;
}

// The scans from the entries, 16 a vector: those that end or reach 0 within
// their first four entries with a positive product all along, and with
// kCrossing those that cross negative elements too (within eight entries to
// a magnitude of K, as the AVX-512 pass). Returns gap Q summed over the
// decided ones, and fills work's breaks, long entries and starts at 0.
// Without negative elements, only the last entries' scans can be long.
template <bool kCrossing>
__attribute__((target("avx2,bmi,popcnt"))) std::uint64_t decide(const std::int32_t* v,
                                                                const std::int32_t* q,
                                                                std::size_t end, std::size_t n,
                                                                std::int32_t K, bool negatives,
                                                                detail::BrokenWork& work) {
  // The listing's one branch is on a value that is never 0 with negative
  // elements. Written as two tests (!negatives && lengthy == 0) it kept
  // the mispredictions: `count_bench` on 1 and 2 with one in 64 -1 took
  // 0.74x the time of the branch on lengthy alone, against 0.55x this way.
  const unsigned some_negative = negatives ? 1u : 0u;
  // 16 entries a vector, in 16-bit lanes: each factor clamped to [-K, K]
  // (K <= 16) keeps every product within 256, positions are below 2^12, and
  // each gap Q (at most 2^24) is summed in pairs into 32-bit lanes. Without
  // kCrossing, the entries are packed from two vectors of eight at each
  // step, which puts them in the lanes in the order 0-3, 8-11, 4-7, 12-15:
  // the same for every operand, and the masks that leave the loop are put
  // back in order. With it, they come narrowed and in order
  // (work.factors, work.positions): a step takes one load of each, where
  // the packs took four loads, two packs and a clamp. The lanes past
  // the end take the 1s there: no product of theirs leaves (0, K), so none
  // is a break or decided, and only the mask of long entries leaves them
  // out.
  const __m256i zero = _mm256_setzero_si256();
  const __m256i one16 = _mm256_set1_epi16(1);
  const __m256i k = _mm256_set1_epi16(static_cast<std::int16_t>(K));
  const __m256i minus_k = _mm256_set1_epi16(static_cast<std::int16_t>(-K));
  const __m256i k_less_two = _mm256_set1_epi16(static_cast<std::int16_t>(K - 2));
  const __m256i k_less_one = _mm256_set1_epi16(static_cast<std::int16_t>(K - 1));
  const __m256i whole = _mm256_set1_epi16(static_cast<std::int16_t>(n));
  const __m256i one_less_k = _mm256_set1_epi16(static_cast<std::int16_t>(1 - K));
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i one32 = _mm256_set1_epi32(1);
  // 63 - bw(K - 1): the most bits a crossing scan's entries may have.
  const __m256i most_bits =
      _mm256_set1_epi32(63 - (32 - __builtin_clz(static_cast<unsigned>(K - 1))));
  __m256i sum = zero;          // 32-bit lanes
  __m256i zero_starts = zero;  // 16-bit lanes, at most n in all
  std::size_t longs = 0;
  work.breaks[(end - detail::kPad) / 64] = 0;
  work.breaks[(end - detail::kPad) / 64 + 1] = 0;
  auto* const breaks = reinterpret_cast<std::uint16_t*>(work.breaks);
  const std::int16_t* const factors = work.factors;
  const std::int16_t* const positions = work.positions;
  for (std::size_t r = detail::kPad; r < end; r += 16) {
    const __m256i p1 = kCrossing ? load16(factors + r) : clamp(packed(v + r), k, minus_k);
    const __m256i broken = _mm256_cmpgt_epi16(one16, p1);
    __m256i first;
    __m256i stop = kCrossing ? load16(positions + r) : packed(q + r);
    const __m256i gap =
        _mm256_sub_epi16(stop, kCrossing ? load16(positions + r - 1) : packed(q + r - 1));
    __m256i crossed = zero;
    if constexpr (!kCrossing) {
      const __m256i p2 = _mm256_mullo_epi16(p1, clamp(packed(v + r + 1), k, minus_k));
      const __m256i p3 =
          _mm256_mullo_epi16(clamp(p2, k, minus_k), clamp(packed(v + r + 2), k, minus_k));
      const __m256i p4 =
          _mm256_mullo_epi16(clamp(p3, k, minus_k), clamp(packed(v + r + 3), k, minus_k));
      const __m256i below1 = below(p1, one16, k_less_two);
      const __m256i below2 = _mm256_and_si256(below1, below(p2, one16, k_less_two));
      const __m256i below3 = _mm256_and_si256(below2, below(p3, one16, k_less_two));
      // The first product not in (0, K) decides (the masks are nested).
      first = _mm256_blendv_epi8(p1, p2, below1);
      first = _mm256_blendv_epi8(first, p3, below2);
      first = _mm256_blendv_epi8(first, p4, below3);
      stop = _mm256_blendv_epi8(stop, packed(q + r + 1), below1);
      stop = _mm256_blendv_epi8(stop, packed(q + r + 2), below2);
      stop = _mm256_blendv_epi8(stop, packed(q + r + 3), below3);
    } else {
      // Step by step, each lane's first product not in (-K, 0) or (0, K),
      // the position of its entry, and how many entries on that is (the
      // masks `going` are nested, all-ones lanes: subtracting one counts).
      __m256i product = p1;
      __m256i going = below(_mm256_abs_epi16(p1), one16, k_less_two);
      __m256i at = zero;
      first = p1;
      for (std::size_t step = 1; step < 8; ++step) {
        // Past a -1 or a negative element, a scan may take more than four;
        // where none does, the steps after the fourth are left out.
        if (step == 4 && _mm256_testz_si256(going, going) != 0) break;
        // A going lane's product is below K in magnitude, so exact without
        // a clamp; the other lanes' products (which may wrap) are never
        // read.
        product = _mm256_mullo_epi16(product, load16(factors + r + step));
        first = _mm256_blendv_epi8(first, product, going);
        stop = _mm256_blendv_epi8(stop, load16(positions + r + step), going);
        at = _mm256_sub_epi16(at, going);
        going = _mm256_and_si256(going, below(_mm256_abs_epi16(product), one16, k_less_two));
      }
      crossed = _mm256_cmpgt_epi16(one_less_k, first);  // first <= -K
      if (_mm256_testz_si256(crossed, crossed) == 0) {
        // At entry A = r + at, the next break and the bits from A to it,
        // in 32-bit lanes: entries 0-7 in the first vector and 8-15 in the
        // second, which the packs at the end (put in order) undo. The
        // counts at A and A + 1 (within 23 entries of r) come from three
        // vectors by permutes, and so does the table's entry.
        const __m256i counts[3] = {load(work.prefix + r), load(work.prefix + r + 8),
                                   load(work.prefix + r + 16)};
        __m256i ok[2];
        __m256i ends[2];
        for (std::size_t half = 0; half < 2; ++half) {
          const __m256i lanes = _mm256_cvtepi16_epi32(
              half == 0 ? _mm256_castsi256_si128(crossed) : _mm256_extracti128_si256(crossed, 1));
          const __m256i steps = _mm256_cvtepi16_epi32(half == 0 ? _mm256_castsi256_si128(at)
                                                                : _mm256_extracti128_si256(at, 1));
          const __m256i entry = _mm256_add_epi32(lane, steps);  // A - r - 8 half, 0 to 14
          const __m256i before = pick(counts[half], counts[half + 1], entry);
          const __m256i after =
              pick(counts[half], counts[half + 1], _mm256_add_epi32(entry, one32));
          // A is within 14 entries of entry r + 8 half, so its next break
          // is within 15 of that entry's (a gather took longer).
          const auto passed = static_cast<std::size_t>(work.prefix[r + 8 * half] >> 17);
          const __m256i next =
              pick(load(work.break_table + passed), load(work.break_table + passed + 8),
                   _mm256_sub_epi32(_mm256_srli_epi32(after, 17),
                                    _mm256_set1_epi32(static_cast<std::int32_t>(passed))));
          const __m256i bits =
              _mm256_sub_epi32(_mm256_srli_epi32(next, kPositionBits),
                               _mm256_and_si256(before, _mm256_set1_epi32(kBitsMask)));
          ok[half] = _mm256_andnot_si256(_mm256_cmpgt_epi32(bits, most_bits), lanes);
          ends[half] = _mm256_and_si256(next, _mm256_set1_epi32((1 << kPositionBits) - 1));
        }
        crossed = lanes_in_order(_mm256_packs_epi32(ok[0], ok[1]));
        stop =
            _mm256_blendv_epi8(stop, lanes_in_order(_mm256_packs_epi32(ends[0], ends[1])), crossed);
      }
    }
    const __m256i ended = _mm256_cmpgt_epi16(first, k_less_one);
    const __m256i zeroed = _mm256_cmpeq_epi16(first, zero);
    stop = _mm256_blendv_epi8(stop, whole, zeroed);
    const __m256i decided = _mm256_or_si256(_mm256_or_si256(ended, zeroed), crossed);
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_and_si256(decided, gap), stop));
    zero_starts = _mm256_add_epi16(zero_starts, _mm256_and_si256(zeroed, gap));
    // Both masks in the entries' order in one movemask: the breaks in the
    // low 16 bits, the decided entries in the high 16 (with kCrossing, the
    // pack's 64-bit quarters hold the breaks of entries 0-7, the decided
    // of 0-7, the breaks of 8-15, the decided of 8-15).
    const __m256i both = _mm256_packs_epi16(broken, decided);
    const auto masks = static_cast<unsigned>(
        _mm256_movemask_epi8(kCrossing ? lanes_in_order(both) : in_order(both)));
    breaks[(r - detail::kPad) / 16] = static_cast<std::uint16_t>(masks);
    const std::size_t left = end - r;
    const unsigned live = left >= 16 ? 0xFFFFu : (1u << left) - 1u;
    const unsigned lengthy = ~(masks >> 16) & live;
    // The long ones, in order, eight entries at a time through the
    // compaction table: a loop over them would branch on how many there
    // are, which is random (docs/measurements.md, the sixth round). Nor is
    // there a branch on whether there are any: where negative elements are
    // a few entries apart, about every other vector has some, and without
    // it 1..4 with every 40th -1 took 0.86x the time, 1 and 2 with one in
    // 64 -1 0.92x. Without negative elements there are almost never any,
    // and there the branch stays (1..20 with one in 16 zero took 1.04x
    // without it, `count_bench` 1.20x).
    if ((lengthy | some_negative) == 0) continue;
    // The kept lanes' entries are r plus the permutation's indices.
    for (unsigned half = 0; half < 2; ++half) {
      const unsigned some = lengthy >> (8 * half) & 0xFFu;
      const __m256i order =
          _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(kCompress[some])));
      _mm256_storeu_si256(
          reinterpret_cast<__m256i*>(work.longs + longs),
          _mm256_add_epi32(_mm256_set1_epi32(static_cast<std::int32_t>(r + 8 * half)), order));
      longs += static_cast<std::size_t>(__builtin_popcount(some));
    }
  }
  work.long_count = longs;
  return sse2::pass_totals(
      _mm_add_epi16(_mm256_castsi256_si128(zero_starts), _mm256_extracti128_si256(zero_starts, 1)),
      _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1)), work);
}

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
  __m256i base = _mm256_setzero_si256();  // the next element's position
  std::size_t end = detail::kPad;
  // The stretch (src/kernels/block.h) a window of four vectors at a time,
  // tested before they are compressed; a last partial window goes in whole.
  // The tests take the window packed to bytes with signed saturation, which
  // keeps each element's sign and 0, 1 and -1 as they are; in order, so that
  // byte 8k + i is element i of vector k, and the mask of its 1s serves the
  // compaction.
  const __m256i one8 = _mm256_set1_epi8(1);
  const __m256i not_two8 = _mm256_set1_epi8(~2);
  std::size_t negatives = 0;
  // The largest magnitude in the windows taken, as bytes: below 127, no
  // byte was saturated, and it is the stretch's largest (abs(-128) is 128).
  __m256i magnitudes = _mm256_setzero_si256();
  std::size_t j = 0;
  for (; j + detail::kBrokenWindow <= size; j += detail::kBrokenWindow) {
    __m256i x[4];
    for (std::size_t k = 0; k < 4; ++k) x[k] = load(a + j + 8 * k);
    const __m256i bytes = in_order(
        _mm256_packs_epi16(_mm256_packs_epi32(x[0], x[1]), _mm256_packs_epi32(x[2], x[3])));
    const auto breaks = static_cast<unsigned>(__builtin_popcount(
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(one8, bytes)))));
    negatives += static_cast<unsigned>(
        __builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(bytes))));
    // 1 or -1: (x + 1) & ~2 is 0 (a byte of 127 or -128 wraps to -128 or
    // -127, which it is not).
    const __m256i units = _mm256_and_si256(_mm256_add_epi8(bytes, one8), not_two8);
    if (breaks > detail::kMaxDenseBrokenBreaks ||
        (j != 0 && _mm256_testz_si256(units, units) != 0) ||
        negatives * detail::kDenseBrokenNegatives > j + detail::kBrokenWindow) {
      break;
    }
    magnitudes = _mm256_max_epu8(magnitudes, _mm256_abs_epi8(bytes));
    const auto others =
        ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, one8)));
    for (std::size_t k = 0; k < 4; ++k) {
      end = compress_lanes(x[k], others >> (8 * k) & 0xFFu, base, v, q, end);
    }
  }
  // The last partial window (only if the loop ran to the end), its negative
  // elements counted.
  std::size_t n = j;
  const std::size_t tested = j;  // the elements of whole windows
  if (j + detail::kBrokenWindow > size) {
    n = size;
    for (; j + 8 <= n; j += 8) {
      const __m256i x = load(a + j);
      negatives += static_cast<unsigned>(
          __builtin_popcount(static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(x)))));
      end = compress8(x, base, v, q, end);
    }
    for (std::size_t i = j; i < n; ++i) negatives += a[i] < 0 ? 1u : 0u;
  }
  work.taken = n;
  if (n == 0) return 0;
  // The last partial window's magnitudes, if any, at most 2 too.
  bool within_two = true;
  for (std::size_t i = tested; i < n && within_two; ++i) {
    within_two = static_cast<std::uint32_t>(a[i]) + 2 <= 4;
  }
  if (within_two) {
    __m128i most =
        _mm_max_epu8(_mm256_castsi256_si128(magnitudes), _mm256_extracti128_si256(magnitudes, 1));
    most = _mm_max_epu8(most, _mm_srli_si128(most, 8));
    most = _mm_max_epu8(most, _mm_srli_si128(most, 4));
    most = _mm_max_epu8(most, _mm_srli_si128(most, 2));
    most = _mm_max_epu8(most, _mm_srli_si128(most, 1));
    const auto largest = static_cast<unsigned>(_mm_cvtsi128_si32(most)) & 0xFFu;
    // Every magnitude at most 2^1 (which covers 1 too), noted only where the
    // largest is at most 2: with larger ones the bound settles fewer
    // segments, at random (1..4: about half), and its test's mispredictions
    // cost more than the products it saves (1_4_neg40's kernel 1.04x the
    // time, 8 MB of input).
    if (largest <= 2) work.magnitude_log = 1;
  }
  end = detail::compress_rest(a, j, n, run, end);
  // 1s after the end (eight steps from the last of 16 entries read past it).
  for (std::size_t k = 0; k < 24; k += 8) store(v + end + k, one);
  q[end] = static_cast<std::int32_t>(n);
  run.end = end;

  // Where negative elements are few, the scans that cross one are left to
  // the kernel's own ends (broken_block.cpp), which costs less than the
  // counts of breaks and bits.
  if (negatives * detail::kCrossingNegatives <= n) {
    return decide<false>(v, q, end, n, K, negatives != 0, work);
  }
  running_counts(v, q, end, K, work);
  narrow_ends(end, n, work);
  return decide<true>(v, q, end, n, K, true, work);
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
