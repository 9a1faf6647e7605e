// All the scans through a short stretch of elements of any sign at once.
//
// Why this is exact. The scans that start in a stretch depend neither on
// each other nor on the scans carried into it: each is the literal scan,
// multiplying the stretch's elements into a product that starts at 1 (or at
// a carried group's product) and ending at the first product >= K. So each
// is a lane of its own and the lanes step together: at step d the lane of
// start s multiplies the element s + d, while its product is nonzero and
// below K. A product of 0 stays below K for good, so such a lane counts every
// position to the stretch's end and is a zero scan from then on. The lanes
// still running at the end become groups, merged by product so that the
// groups stay distinct (and so as few as the element steps keep them).
//
// Why it is fast. On random signs the element steps branch on every group's
// survival and mispredict about once an element; here the lanes' survival is
// a mask, and the only unpredictable branch is the loop's exit once no lane
// runs, once a pass of 64 starts. A pass takes as many steps as its longest
// scan (about 7 on random 32-bit values, 11 on the small pool) rounded up
// to the test every fourth step, at most n + 4, each of 9 vectors: linear
// in the elements, at most about 37 vector steps an element (n = 256 in four
// passes, every scan running to the end; the counter sends such inputs to
// the element steps).
//
// Why 256 elements a stretch: what a stretch costs beyond its lanes' steps
// (the tally, the survivors, their groups) is then spread over more
// elements (src/kernels/block.h).

#include <cstddef>
#include <cstdint>

#include "kernels/avx512/avx512.h"
#include "kernels/block.h"
#include "saturating.h"

#if SUBARRAY_PRODUCT_TARGET_X86_64
#include <immintrin.h>

namespace subarray_product::kernels::avx512 {
namespace {

using detail::group_survivors;
using detail::kSignedBlock;
using detail::saturating_add;
using detail::saturating_mul;

// The first min(count, 8) lanes.
__mmask8 first_lanes(std::size_t count) {
  return static_cast<__mmask8>(count >= 8 ? 0xFFu : (1u << count) - 1u);
}

// The zero-masked forms of some intrinsics: GCC 12 warns that the plain ones
// read an uninitialised vector (their unused merge source).
constexpr __mmask8 kAll = 0xFF;

// Eight carried groups c.. after the stretch of n elements: p their products
// (0 where the product became 0, >= K where the scan ended), left the
// positions each did not count (0 for those at 0, and for those still
// running). Counts their runs, moves those at 0 to the zero scans, and moves
// those still running to the front, from `kept` on. kept <= c, so the writes
// only overwrite groups already read; and without a branch on the lanes'
// fates, which random signs make unpredictable.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,popcnt"), always_inline)) inline void
finish_carried(__m512i p, __m512i left, std::size_t c, std::size_t groups, std::size_t n,
               std::int64_t K, std::uint64_t* products, std::uint64_t* scans, std::size_t& kept,
               std::uint64_t& runs, std::uint64_t& zero_scans) {
  const __mmask8 valid = first_lanes(groups - c);
  const __m512i zero = _mm512_setzero_si512();
  const __mmask8 zeroed = _mm512_mask_cmpeq_epi64_mask(valid, p, zero);
  const __mmask8 running =
      _mm512_mask_cmplt_epi64_mask(static_cast<__mmask8>(valid & ~zeroed), p, _mm512_set1_epi64(K));
  alignas(64) std::uint64_t lane_products[8];
  alignas(64) std::uint64_t lane_left[8];
  _mm512_store_si512(lane_products, p);
  _mm512_store_si512(lane_left, _mm512_mask_mov_epi64(left, zeroed, zero));
  for (std::size_t l = 0; l < 8 && c + l < groups; ++l) {
    const std::uint64_t m = scans[c + l];
    runs = saturating_add(runs, saturating_mul(m, n - lane_left[l]));
    zero_scans = saturating_add(zero_scans, m & (0 - std::uint64_t{zeroed >> l & 1u}));
    products[kept] = lane_products[l];
    scans[kept] = m;
    kept += running >> l & 1u;
  }
}

// One step of eight lanes on the elements x: multiply, count, go on while
// below K and not 0.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,popcnt"), always_inline)) inline void
step(__m512i& p, __m512i& left, __mmask8& running, __m512i x, __m512i k) {
  p = _mm512_mask_mullo_epi64(p, running, p, x);
  const __mmask8 below = _mm512_mask_cmplt_epi64_mask(running, p, k);
  left = _mm512_mask_add_epi64(left, below, left, _mm512_set1_epi64(-1));
  running = _mm512_mask_test_epi64_mask(below, p, p);
}

// The same step, but a lane at 0 goes on (at 0, below K) until the caller
// stops it: one vector operation less a step.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,popcnt"), always_inline)) inline void
lazy_step(__m512i& p, __m512i& left, __mmask8& running, __m512i x, __m512i k) {
  p = _mm512_mask_mullo_epi64(p, running, p, x);
  running = _mm512_mask_cmplt_epi64_mask(running, p, k);
  left = _mm512_mask_add_epi64(left, running, left, _mm512_set1_epi64(-1));
}

constexpr std::size_t kVectors = 8;  // of starts, a pass

// A pass's steps, four at a time, until no lane runs: the vectors of starts
// on the elements from `at` on and, with kCarried, the first eight
// carried groups on the elements x[0 ..] while d < n.
template <bool kCarried>
__attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,popcnt"), always_inline)) inline void
run_pass(const std::int64_t* x, const std::int64_t* at, std::size_t n, __m512i k,
         __m512i (&p)[kVectors], __m512i (&left)[kVectors], __mmask8 (&running)[kVectors],
         __m512i& carried, __m512i& carried_left, __mmask8& carried_running) {
  for (std::size_t d = 0;; d += 4) {
    for (std::size_t e = d; e < d + 4; ++e) {
      for (std::size_t v = 0; v < kVectors; ++v) {
        lazy_step(p[v], left[v], running[v], _mm512_loadu_si512(at + 8 * v + e), k);
      }
      if constexpr (kCarried) {
        lazy_step(carried, carried_left, carried_running, _mm512_set1_epi64(x[e]), k);
        carried_running = e + 1 < n ? carried_running : 0;
      }
    }
    unsigned any = 0;
    if constexpr (kCarried) any = _mm512_mask_test_epi64_mask(carried_running, carried, carried);
    for (std::size_t v = 0; v < kVectors; ++v) {
      any |= _mm512_mask_test_epi64_mask(running[v], p[v], p[v]);
    }
    if (any == 0) return;
  }
}

}  // namespace

__attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,popcnt"))) std::size_t signed_stretch(
    const std::int32_t* a, std::size_t n, std::int64_t K, const detail::Groups& groups_in,
    detail::Scratch& scratch) {
  std::uint64_t* const products = groups_in.products;
  std::uint64_t* const scans = groups_in.scans;
  const std::size_t groups = groups_in.count;
  std::int64_t* const x = scratch.work.x;
  detail::BlockCount& out = scratch.count;
  // The elements sign-extended, then 0s, for whole-vector loads past the end.
  std::size_t j = 0;
  for (; j < n; j += 8) {
    const __m256i narrow = _mm256_maskz_loadu_epi32(first_lanes(n - j), a + j);
    _mm512_store_si512(x + j, _mm512_maskz_cvtepi32_epi64(kAll, narrow));
  }
  // (Nine stores in a row, not a loop, which GCC would make a memset: a rep
  // stos, slow at this size.)
  _mm512_store_si512(x + j, _mm512_setzero_si512());
  _mm512_store_si512(x + j + 8, _mm512_setzero_si512());
  _mm512_store_si512(x + j + 16, _mm512_setzero_si512());
  _mm512_store_si512(x + j + 24, _mm512_setzero_si512());
  _mm512_store_si512(x + j + 32, _mm512_setzero_si512());
  _mm512_store_si512(x + j + 40, _mm512_setzero_si512());
  _mm512_store_si512(x + j + 48, _mm512_setzero_si512());
  _mm512_store_si512(x + j + 56, _mm512_setzero_si512());
  _mm512_store_si512(x + j + 64, _mm512_setzero_si512());

  const __m512i k = _mm512_set1_epi64(K);
  const __m512i zero = _mm512_setzero_si512();
  const __m512i whole = _mm512_set1_epi64(static_cast<std::int64_t>(n));
  std::uint64_t runs = 0;
  std::uint64_t zero_scans = 0;

  // The starts, 64 a pass from b on: lane l of vector v is the start
  // s = b + 8v + l, at step d on the element s + d. Past the stretch's end
  // the elements read 0, so every lane stops by step n - s at the latest:
  // with a product >= K (its scan ended; it counted the steps before), or 0.
  // A lane at 0 counts every position to the end, n - s, and is a zero scan
  // or a survivor (group_survivors).
  //
  // left: n - s less the steps counted, so that every lane's count is
  // n - s - left, with left = 0 for a lane at 0. (Counting up from 0 instead
  // made GCC zero the counters with a rep stos, which is slower.)
  //
  // The first eight carried groups step along with the first pass (their
  // multiplies then overlap the starts' instead of waiting on each other),
  // on the elements 0, 1, ..., and only while d < n.
  const __m512i lane = _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7);
  __mmask8 carried_running = first_lanes(groups);
  __m512i carried = _mm512_maskz_loadu_epi64(carried_running, products);
  __m512i carried_left = _mm512_maskz_mov_epi64(carried_running, whole);
  std::uint64_t zeroed[kSignedBlock / 64] = {};  // bit s % 64 of word s / 64: lane s at 0
  std::uint64_t not_counted = 0;
  for (std::size_t b = 0; b < n; b += 8 * kVectors) {
    __m512i p[kVectors];
    __m512i left[kVectors];
    __mmask8 running[kVectors];
    for (std::size_t v = 0; v < kVectors; ++v) {
      running[v] = b + 8 * v < n ? first_lanes(n - b - 8 * v) : 0;
      const auto first = static_cast<std::int64_t>(n) - static_cast<std::int64_t>(b + 8 * v);
      left[v] = _mm512_maskz_sub_epi64(running[v], _mm512_set1_epi64(first), lane);
      p[v] = _mm512_set1_epi64(1);
    }
    //
    // Lanes at 0 go on stepping (lazy_step) and only the test for the end,
    // after every fourth step, leaves them out: faster than stopping them at
    // once, and than a test every second step (int32 0.92x the time, m1_1
    // 0.93x, m16_16 0.94x; docs/measurements.md). Their counts are set at
    // the end anyway. Every lane has ended or reached 0 by the step that
    // reads x[n], so a pass ends within 3 steps of its first start's lane
    // reading it: its loads (8 lanes, from starts up to 56 past the first)
    // reach at most 66 past the end, within the 72 zeros there.
    //
    // Only the first pass takes the carried groups along, and it goes on
    // until they too have ended or reached the stretch's end. The others run
    // a loop without them: a vector fewer a step, and a mask fewer to hold
    // (GCC moves the ninth between mask and general registers every step);
    // the signed classes' count took 0.90x to 0.95x the time.
    if (b == 0) {
      run_pass<true>(x, x, n, k, p, left, running, carried, carried_left, carried_running);
    } else {
      run_pass<false>(x, x + b, n, k, p, left, running, carried, carried_left, carried_running);
    }

    // Tally the pass's starts.
    __m512i sum = zero;
    for (std::size_t v = 0; v < kVectors; ++v) {
      const __mmask8 at_zero = _mm512_cmpeq_epi64_mask(p[v], zero);
      sum = _mm512_add_epi64(sum, _mm512_mask_mov_epi64(left[v], at_zero, zero));
      zeroed[b / 64] |= std::uint64_t{at_zero} << (8 * v);
    }
    alignas(64) std::uint64_t lane_left[8];
    _mm512_store_si512(lane_left, sum);
    for (std::size_t l = 0; l < 8; ++l) not_counted += lane_left[l];
  }
  runs = saturating_add(runs, n * (n + 1) / 2 - not_counted);

  // The carried groups, the first eight from the loop above, the others (only
  // wrapped products keep so many) eight at a time by themselves.
  std::size_t kept = 0;
  if (groups != 0) {
    finish_carried(carried, carried_left, 0, groups, n, K, products, scans, kept, runs, zero_scans);
  }
  for (std::size_t c = 8; c < groups; c += 8) {
    __mmask8 more_running = first_lanes(groups - c);
    __m512i more = _mm512_maskz_loadu_epi64(more_running, products + c);
    __m512i more_left = _mm512_maskz_mov_epi64(more_running, whole);
    for (std::size_t d = 0; d < n && more_running != 0; ++d) {
      step(more, more_left, more_running, _mm512_set1_epi64(x[d]), k);
    }
    finish_carried(more, more_left, c, groups, n, K, products, scans, kept, runs, zero_scans);
  }

  zero_scans = saturating_add(zero_scans, group_survivors(x, n, zeroed, scratch.work.suffix, out));
  out.runs = runs;
  out.zero_scans = zero_scans;
  return kept;
}

}  // namespace subarray_product::kernels::avx512
#endif
