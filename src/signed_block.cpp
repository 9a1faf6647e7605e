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
// scan (about 7 on random 32-bit values, 11 on the small pool), at most
// n + 2, each of 9 vectors: linear in the elements, at most about 20 vector
// steps an element (n = 128, every scan running to the end; the counter
// sends such inputs to the element steps).
//
// Why 128 elements a stretch, in two passes: what a stretch costs beyond its
// lanes' steps (the tally, the survivors, their groups) is then spread over
// twice the elements; count_bench stream_16k, ns/element for 32, 64 and 128:
// int32 1.85, 1.31, 1.16; small 2.24, 1.65, 1.41.

#include "signed_block.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <bit>
#include <cstddef>
#include <cstdint>

#include "positive_block.h"
#include "saturating.h"

namespace subarray_product::detail {

#if defined(__x86_64__)
namespace {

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

// The lanes at 0 (bit s % 64 of zeroed[s / 64]) after a stretch of n
// elements x: a lane's scan became 0 exactly when the product of x[s..n) is
// 0 (0 times anything is 0), and otherwise still runs with that product.
// Those products are multiplied out from the end back to the first lane at
// 0, and only until one is 0, since every earlier one is 0 as well. Puts
// the running ones in out's survivors, grouped by product (a search among
// those found so far: there are few), and returns the number of the others.
std::uint64_t group_survivors(const std::int64_t* x, std::size_t n, const std::uint64_t* zeroed,
                              SignedBlock& out) {
  constexpr std::size_t kWords = kSignedBlock / 64;
  std::size_t lowest = n;
  for (std::size_t w = kWords; w-- > 0;) {
    if (zeroed[w] != 0) lowest = 64 * w + static_cast<std::size_t>(std::countr_zero(zeroed[w]));
  }
  std::size_t distinct = 0;
  std::uint64_t gone = 0;
  if (lowest < n) {
    std::uint64_t suffix[kSignedBlock];  // set from s on
    std::uint64_t product = 1;
    std::size_t s = n;
    while (s > lowest && product != 0) {
      --s;
      product *= static_cast<std::uint64_t>(x[s]);
      suffix[s] = product;
    }
    const std::size_t first = product != 0 ? s : s + 1;  // the first lane still running
    for (std::size_t w = 0; w < kWords; ++w) {
      const std::size_t base = 64 * w;
      const std::uint64_t running = first <= base        ? ~std::uint64_t{0}
                                    : first >= base + 64 ? 0
                                                         : ~std::uint64_t{0} << (first - base);
      gone += static_cast<std::uint64_t>(std::popcount(zeroed[w] & ~running));
      for (std::uint64_t bits = zeroed[w] & running; bits != 0; bits &= bits - 1) {
        const std::uint64_t wanted =
            suffix[base + static_cast<std::size_t>(std::countr_zero(bits))];
        std::size_t g = 0;
        while (g < distinct && out.products[g] != wanted) ++g;
        if (g == distinct) {
          out.products[distinct] = wanted;
          out.scans[distinct] = 0;
          ++distinct;
        }
        ++out.scans[g];
      }
    }
  }
  out.survivors = distinct;
  return gone;
}

}  // namespace

__attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,popcnt"))) std::size_t
signed_block_avx512(const std::int32_t* a, std::size_t n, std::int64_t K, std::uint64_t* products,
                    std::uint64_t* scans, std::size_t groups, SignedBlock& out) {
  // The elements sign-extended, then 0s, for whole-vector loads past the end.
  alignas(64) std::int64_t x[kSignedBlock + 72];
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
  // made GCC zero the counters with a rep stos: 17 % slower on int32.)
  //
  // The first eight carried groups step along with them (their multiplies
  // then overlap the starts' instead of waiting on each other), on the
  // elements 0, 1, ..., and only while d < n.
  constexpr std::size_t kVectors = 8;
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
    // after every second step, leaves them out: 5 % faster than stopping them
    // at once (count_bench, int32). Their counts are set at the end anyway.
    const std::int64_t* const at = x + b;
    for (std::size_t d = 0;; d += 2) {
      for (std::size_t v = 0; v < kVectors; ++v) {
        lazy_step(p[v], left[v], running[v], _mm512_loadu_si512(at + 8 * v + d), k);
      }
      lazy_step(carried, carried_left, carried_running, _mm512_set1_epi64(x[d]), k);
      carried_running = d + 1 < n ? carried_running : 0;
      for (std::size_t v = 0; v < kVectors; ++v) {
        lazy_step(p[v], left[v], running[v], _mm512_loadu_si512(at + 8 * v + d + 1), k);
      }
      lazy_step(carried, carried_left, carried_running, _mm512_set1_epi64(x[d + 1]), k);
      carried_running = d + 2 < n ? carried_running : 0;
      unsigned any = _mm512_mask_test_epi64_mask(carried_running, carried, carried);
      for (std::size_t v = 0; v < kVectors; ++v) {
        any |= _mm512_mask_test_epi64_mask(running[v], p[v], p[v]);
      }
      if (any == 0) break;
    }
    carried_running = 0;  // done within the first pass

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

  zero_scans += group_survivors(x, n, zeroed, out);
  out.runs = saturating_add(out.runs, runs);
  out.zero_scans = saturating_add(out.zero_scans, zero_scans);
  return kept;
}

namespace {

// The low 64 bits of a * b in each lane, without AVX-512's multiply: the
// low halves' full product plus the cross products shifted up (the high
// halves' product only reaches bit 64 and beyond).
__attribute__((target("avx2"), always_inline)) inline __m256i mullo_epi64_avx2(__m256i a,
                                                                               __m256i b) {
  const __m256i low = _mm256_mul_epu32(a, b);
  const __m256i cross = _mm256_mullo_epi32(a, _mm256_shuffle_epi32(b, 0xB1));
  const __m256i sum = _mm256_add_epi32(cross, _mm256_slli_epi64(cross, 32));
  const __m256i high = _mm256_and_si256(sum, _mm256_set1_epi64x(~std::int64_t{0xFFFFFFFF}));
  return _mm256_add_epi64(low, high);
}

// One step of four lanes, as lazy_step: running lanes are all ones.
__attribute__((target("avx2"), always_inline)) inline void lazy_step_avx2(__m256i& p, __m256i& left,
                                                                          __m256i& running,
                                                                          __m256i x, __m256i k) {
  p = _mm256_blendv_epi8(p, mullo_epi64_avx2(p, x), running);
  running = _mm256_and_si256(running, _mm256_cmpgt_epi64(k, p));
  left = _mm256_add_epi64(left, running);  // -1 for each running lane
}

// Lanes that run with a nonzero product, as four bits.
__attribute__((target("avx2"), always_inline)) inline unsigned going_on_avx2(__m256i p,
                                                                             __m256i running) {
  const __m256i at_zero = _mm256_cmpeq_epi64(p, _mm256_setzero_si256());
  return static_cast<unsigned>(
      _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_andnot_si256(at_zero, running))));
}

}  // namespace

// As the AVX-512 kernel, four lanes a vector, the starts sixteen at a time
// (AVX2 has 16 vector registers: the four vectors' products, counts and
// masks), the carried groups by themselves, and the survivors grouped by a
// scalar search.
__attribute__((target("avx2,popcnt"))) std::size_t signed_block_avx2(
    const std::int32_t* a, std::size_t n, std::int64_t K, std::uint64_t* products,
    std::uint64_t* scans, std::size_t groups, SignedBlock& out) {
  // The elements sign-extended, then 0s past the end (as far as the last
  // pass's loads after its last step reach).
  alignas(32) std::int64_t x[kSignedBlock + 72];
  for (std::size_t j = 0; j < n; ++j) x[j] = a[j];
  for (std::size_t j = n; j < n + 24; ++j) x[j] = 0;

  const __m256i k = _mm256_set1_epi64x(K);
  const __m256i zero = _mm256_setzero_si256();
  std::uint64_t runs = 0;
  std::uint64_t zero_scans = 0;

  // The carried groups, four a vector, each only while d < n.
  std::size_t kept = 0;
  for (std::size_t c = 0; c < groups; c += 4) {
    alignas(32) std::uint64_t lane[4] = {0, 0, 0, 0};
    alignas(32) std::int64_t live[4] = {0, 0, 0, 0};
    for (std::size_t l = 0; l < 4 && c + l < groups; ++l) {
      lane[l] = products[c + l];
      live[l] = -1;
    }
    __m256i p = _mm256_load_si256(reinterpret_cast<const __m256i*>(lane));
    __m256i running = _mm256_load_si256(reinterpret_cast<const __m256i*>(live));
    __m256i left = _mm256_and_si256(running, _mm256_set1_epi64x(static_cast<std::int64_t>(n)));
    for (std::size_t d = 0; d < n && going_on_avx2(p, running) != 0; ++d) {
      lazy_step_avx2(p, left, running, _mm256_set1_epi64x(x[d]), k);
    }
    alignas(32) std::uint64_t lane_left[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lane), p);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lane_left), left);
    for (std::size_t l = 0; l < 4 && c + l < groups; ++l) {
      const std::uint64_t m = scans[c + l];
      if (lane[l] == 0) {
        runs = saturating_add(runs, saturating_mul(m, n));
        zero_scans = saturating_add(zero_scans, m);
      } else {
        runs = saturating_add(runs, saturating_mul(m, n - lane_left[l]));
        if (static_cast<std::int64_t>(lane[l]) < K) {
          products[kept] = lane[l];
          scans[kept] = m;
          ++kept;
        }
      }
    }
  }

  // The starts, as in the AVX-512 kernel: past the end the elements read 0;
  // left is n - s less the steps counted; a lane at 0 counts n - s.
  constexpr std::size_t kPass = 16;
  std::uint64_t zeroed[kSignedBlock / 64] = {};
  std::uint64_t not_counted = 0;
  const __m256i offsets = _mm256_setr_epi64x(0, 1, 2, 3);
  for (std::size_t b = 0; b < n; b += kPass) {
    __m256i p[4];
    __m256i left[4];
    __m256i running[4];
    for (std::size_t v = 0; v < 4; ++v) {
      const auto first = static_cast<std::int64_t>(n) - static_cast<std::int64_t>(b + 4 * v);
      left[v] = _mm256_sub_epi64(_mm256_set1_epi64x(first), offsets);
      running[v] = _mm256_cmpgt_epi64(left[v], zero);
      left[v] = _mm256_and_si256(left[v], running[v]);
      p[v] = _mm256_set1_epi64x(1);
    }
    for (std::size_t d = 0;; d += 2) {
      for (std::size_t v = 0; v < 4; ++v) {
        const auto* at = reinterpret_cast<const __m256i*>(x + b + 4 * v + d);
        lazy_step_avx2(p[v], left[v], running[v], _mm256_loadu_si256(at), k);
      }
      for (std::size_t v = 0; v < 4; ++v) {
        const auto* at = reinterpret_cast<const __m256i*>(x + b + 4 * v + d + 1);
        lazy_step_avx2(p[v], left[v], running[v], _mm256_loadu_si256(at), k);
      }
      unsigned any = 0;
      for (std::size_t v = 0; v < 4; ++v) any |= going_on_avx2(p[v], running[v]);
      if (any == 0) break;
    }
    for (std::size_t v = 0; v < 4; ++v) {
      const __m256i at_zero = _mm256_cmpeq_epi64(p[v], zero);
      alignas(32) std::uint64_t lane_left[4];
      _mm256_store_si256(reinterpret_cast<__m256i*>(lane_left),
                         _mm256_andnot_si256(at_zero, left[v]));
      not_counted += lane_left[0] + lane_left[1] + lane_left[2] + lane_left[3];
      const auto bits =
          static_cast<std::uint64_t>(_mm256_movemask_pd(_mm256_castsi256_pd(at_zero)));
      zeroed[(b + 4 * v) / 64] |= bits << ((b + 4 * v) % 64);
    }
  }
  runs = saturating_add(runs, n * (n + 1) / 2 - not_counted);

  zero_scans += group_survivors(x, n, zeroed, out);
  out.runs = saturating_add(out.runs, runs);
  out.zero_scans = saturating_add(out.zero_scans, zero_scans);
  return kept;
}

// (The AVX2 kernel against the element steps, on this AMD EPYC with the
// AVX-512 kernel set aside: count_bench stream_16k, ns/element, int32 3.3
// against 9.5, small 3.4 against 10.7, the other classes unchanged.)
SignedKernel signed_kernel() {
  static const SignedKernel kernel = cpu_has_avx512() ? signed_block_avx512
                                     : cpu_has_avx2() ? signed_block_avx2
                                                      : nullptr;
  return kernel;
}
#else
// Without the x86-64 kernels the element steps take every stretch.
SignedKernel signed_kernel() { return nullptr; }
#endif  // __x86_64__

}  // namespace subarray_product::detail
