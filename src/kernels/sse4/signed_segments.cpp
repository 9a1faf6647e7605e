// The signed-stretch kernel for stretches with few negative elements or
// zeros, with SSSE3, for 2 <= K <= 16: the stretch is taken one run of
// positive elements (a segment) at a time, and its scans are followed as
// groups by product, which a negative scan crosses in one step.
//
// Why that is exact. Every scan that starts in the stretch is, after each
// element, in one of three states:
// - a product 1 <= q < K. These are the byte lanes of one vector, lane q
//   holding the number of scans at q (below 256: a short stretch has fewer
//   starts, a long one is taken as far as a bound holds, see the code).
//   An element x >= 1 moves lane q to lane q * x, or
//   ends it if q * x >= K: one byte shuffle, with a table row per x below 16
//   (from 16 on, every lane ends).
// - any other product, negative or (only after wrap-around) positive, held
//   as a short list of exact products. A negative product times a positive
//   element stays negative, so below K, and nonzero, as long as the
//   magnitude does not pass 2^63: so a list group crosses a whole segment in
//   one multiply by the segment's product, and takes the segment's elements
//   one by one only where that bound does not hold.
// - 0: such a scan counts every element to the stretch's end, and is
//   counted so when it gets there.
// A negative element or a zero ends a segment: the list groups are brought
// up to it, and every group takes the element. The byte lanes become
// negative products (list groups) there, and a list group whose product
// comes back to 1..K-1 becomes a byte lane. The scan starting at an element
// is a scan of product 1 about to take it: it joins lane 1 first.
//
// The lanes that a negative element y turns negative are first kept as they
// are (a snapshot: lane q holds the scans of product q * y), as their
// products are needed only if they may wrap around or come back below K.
// Those of magnitude below K are also kept by magnitude, in a second set of
// byte lanes (lane r holds the scans of product -r). At the next negative
// element or zero, a bound tells whether any magnitude can have passed 2^63
// on the way: if none can, every one stayed negative, and becomes 0 at a
// zero; at a negative element x, the second set's lane r comes back to lane
// r P |x|, with P the segment's product, if that is below K, by two shuffles
// (the row for P, below 16, and the row for |x|), and every other scan of
// the snapshot ends there (its product is K or more). Only otherwise (where
// they may wrap around) do they become list groups with their exact
// products (and at the stretch's end, where they survive).
//
// So a positive element costs one shuffle and a byte sum, and a negative
// one or a zero costs its few groups: where those are rare this beats the
// vector lanes of one scan each, which step through every element of a
// negative scan's life (docs/measurements.md).

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "kernels/block.h"
#include "kernels/sse4/sse4.h"
#include "saturating.h"

#if SUBARRAY_PRODUCT_TARGET_X86_64
#include <immintrin.h>

namespace subarray_product::kernels::sse4 {
namespace {

using detail::kShortSparseBlock;
using detail::kSparseBlock;
using detail::saturating_add;
using detail::saturating_mul;

// Row x (1 <= x <= 16) moves byte lane q to lane q * x for K = 16: lane r
// takes lane r / x where x divides r, and is cleared elsewhere (the shuffle
// clears lanes whose index has the top bit set). Row 16 clears every lane,
// for all x >= 16; row 0 is not used.
struct ShuffleRows {
  alignas(16) std::uint8_t row[17][16];
};

constexpr ShuffleRows make_rows() {
  ShuffleRows rows{};
  for (unsigned x = 1; x <= 16; ++x) {
    for (unsigned r = 0; r < 16; ++r) {
      rows.row[x][r] = static_cast<std::uint8_t>(x < 16 && r != 0 && r % x == 0 ? r / x : 0x80);
    }
  }
  return rows;
}

constexpr ShuffleRows kRows = make_rows();

// The product of a[0..n) (each >= 1) in double precision: eight chains
// side by side in four vectors, as one chain waits out every multiply's
// latency and runs between negative elements can be long.
__attribute__((target("ssse3,sse4.1"), always_inline)) inline double run_magnitude(
    const std::int32_t* a, std::size_t n) {
  __m128d chains[4] = {_mm_set1_pd(1), _mm_set1_pd(1), _mm_set1_pd(1), _mm_set1_pd(1)};
  std::size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + j));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + j + 4));
    chains[0] = _mm_mul_pd(chains[0], _mm_cvtepi32_pd(low));
    chains[1] = _mm_mul_pd(chains[1], _mm_cvtepi32_pd(_mm_unpackhi_epi64(low, low)));
    chains[2] = _mm_mul_pd(chains[2], _mm_cvtepi32_pd(high));
    chains[3] = _mm_mul_pd(chains[3], _mm_cvtepi32_pd(_mm_unpackhi_epi64(high, high)));
  }
  const __m128d all =
      _mm_mul_pd(_mm_mul_pd(chains[0], chains[1]), _mm_mul_pd(chains[2], chains[3]));
  double product = _mm_cvtsd_f64(_mm_mul_sd(all, _mm_unpackhi_pd(all, all)));
  for (; j < n; ++j) product *= a[j];
  return product;
}

// The product of a[0..n) (each >= 1) if it is at most 2^63, else 0, as
// run_product (src/kernels/block.h), but from the double-precision product
// where that is below 2^53 and so exact.
__attribute__((target("ssse3,sse4.1"), always_inline)) inline std::uint64_t exact_product(
    const std::int32_t* a, std::size_t n) {
  const double magnitude = run_magnitude(a, n);
  return magnitude < 0x1p53 ? static_cast<std::uint64_t>(magnitude) : detail::run_product(a, n);
}

// Bounds on logarithms, in fixed point (1024 a bit): a float's bits read as
// an integer are 2^23 (e + m + 127) for the value 2^e (1 + m), and
// e + m <= log2(2^e (1 + m)) <= e + m + 0.0861, so the bits shifted down,
// plus 90 for that gap, the shift's truncation and the conversion's
// rounding, are at least 1024 log2 x.
inline std::uint32_t log_bound(std::uint32_t x) {
  const auto bits = static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(static_cast<float>(x)));
  return static_cast<std::uint32_t>(std::max((bits - (127 << 23)) >> 13, 0) + 90);
}

// |x|, for every x (2^31 for INT32_MIN).
inline std::uint32_t magnitude(std::int32_t x) {
  return x < 0 ? 0u - static_cast<std::uint32_t>(x) : static_cast<std::uint32_t>(x);
}

// Elements whose log_bound add up to at most this multiply to at most 2^59
// in magnitude, which leaves room for a factor below 16 within 2^63.
constexpr std::uint32_t kFewerBits = 59 * 1024;

// The elements a[from..to) of a stretch of n (all >= 1, of product `whole`
// if nonzero, see run_product; those other than 1 the set bits of `others`)
// for a group of m scans (m may be saturated) of product p, exactly: counts
// its runs and zero scans, and returns whether it runs on, with p its new
// product. A negative product
// whose magnitude times `whole` is at most 2^63 takes them in one step (it
// stays negative, so below K); another takes them one by one: while a
// negative product's magnitude stays at most 2^63 it cannot end, and from
// there the scan's own test.
bool cross_group(std::uint64_t& p, std::uint64_t m, const std::int32_t* a, std::size_t from,
                 std::size_t to, std::uint64_t whole, const std::uint64_t* others, std::size_t n,
                 std::int64_t K, std::uint64_t& runs, std::uint64_t& zero_scans) {
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  std::uint64_t reach = 0;
  std::size_t j = from;
  if (static_cast<std::int64_t>(p) > 0) {
    // Below K <= 16, it takes the elements other than 1 (set bits of
    // `others`) alone, at most four before it ends, and cannot wrap.
    for (std::size_t w = from / 64; w <= (to - 1) / 64 && from < to; ++w) {
      std::uint64_t bits = others[w];
      if (w == from / 64) bits &= ~std::uint64_t{0} << (from % 64);
      if (w == (to - 1) / 64 && to % 64 != 0) bits &= ~(~std::uint64_t{0} << (to % 64));
      for (; bits != 0; bits &= bits - 1) {
        const std::size_t at = 64 * w + static_cast<std::size_t>(__builtin_ctzll(bits));
        p *= static_cast<std::uint64_t>(a[at]);
        if (static_cast<std::int64_t>(p) >= K) {
          runs = saturating_add(runs, saturating_mul(m, at - from));
          return false;
        }
      }
    }
    runs = saturating_add(runs, saturating_mul(m, to - from));
    return true;
  }
  if (static_cast<std::int64_t>(p) < 0) {
    if (whole != 0 && !__builtin_mul_overflow(0 - p, whole, &reach) && reach <= kLimit) {
      p *= whole;
      j = to;
    } else {
      std::uint64_t magnitude = 0 - p;
      for (; j < to; ++j) {
        if (__builtin_mul_overflow(magnitude, static_cast<std::uint64_t>(a[j]), &reach) ||
            reach > kLimit) {
          break;
        }
        magnitude = reach;
      }
      p = 0 - magnitude;
    }
  }
  for (; j < to; ++j) {
    p *= static_cast<std::uint64_t>(a[j]);
    if (static_cast<std::int64_t>(p) >= K) {
      runs = saturating_add(runs, saturating_mul(m, j - from));
      return false;
    }
    if (p == 0) {
      runs = saturating_add(runs, saturating_mul(m, n - from));
      zero_scans = saturating_add(zero_scans, m);
      return false;
    }
  }
  runs = saturating_add(runs, saturating_mul(m, to - from));
  return true;
}

// The carried groups through the stretch a[0..n), whose negative elements
// and zeros are the set bits of `breaks`: one segment and one break at a
// time, while any runs. Those still running at the end are moved to the
// front, in order; returns their number.
__attribute__((target("ssse3,sse4.1"))) std::size_t carry_through(
    const std::int32_t* a, std::size_t n, std::int64_t K, detail::Groups carried,
    const std::uint64_t* breaks, const std::uint64_t* others, std::uint64_t& runs,
    std::uint64_t& zero_scans) {
  std::size_t live = carried.count;
  for (std::size_t from = 0; live != 0;) {
    // The next break at or after from, or n.
    std::size_t to = n;
    for (std::size_t w = from / 64; w < (kSparseBlock + 63) / 64; ++w) {
      const std::uint64_t bits =
          breaks[w] & (w == from / 64 ? ~std::uint64_t{0} << (from % 64) : ~std::uint64_t{0});
      if (bits != 0) {
        to = std::min(n, 64 * w + static_cast<std::size_t>(__builtin_ctzll(bits)));
        break;
      }
    }
    // The run's product, for the negative groups only.
    bool negative = false;
    for (std::size_t g = 0; g < live; ++g) {
      negative |= static_cast<std::int64_t>(carried.products[g]) < 0;
    }
    const std::uint64_t whole = negative ? exact_product(a + from, to - from) : 1;
    std::size_t kept = 0;
    for (std::size_t g = 0; g < live; ++g) {
      std::uint64_t p = carried.products[g];
      const std::uint64_t m = carried.scans[g];
      if (!cross_group(p, m, a, from, to, whole, others, n, K, runs, zero_scans)) continue;
      if (to < n) {
        // The break: every group takes it.
        p *= static_cast<std::uint64_t>(static_cast<std::int64_t>(a[to]));
        if (p == 0) {
          runs = saturating_add(runs, saturating_mul(m, n - to));
          zero_scans = saturating_add(zero_scans, m);
          continue;
        }
        if (static_cast<std::int64_t>(p) >= K) continue;
        runs = saturating_add(runs, m);
      }
      carried.products[kept] = p;
      carried.scans[kept] = m;
      ++kept;
    }
    live = kept;
    if (to >= n) break;
    from = to + 1;
  }
  return live;
}

// Lanes `lanes` as list groups: lane q's scans with product q * y.
__attribute__((target("ssse3"), always_inline)) inline void add_lanes(detail::ListGroups& list,
                                                                      __m128i lanes,
                                                                      std::uint64_t y) {
  alignas(16) std::uint8_t lane[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(lane), lanes);
  const auto empty =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(lanes, _mm_setzero_si128())));
  for (unsigned bits = ~empty & 0xFFFEu; bits != 0; bits &= bits - 1) {
    const auto q = static_cast<unsigned>(__builtin_ctz(bits));
    list.products[list.size] = q * y;
    list.scans[list.size] = lane[q];
    ++list.size;
  }
}

// The rows of eight elements (see code below).
__attribute__((target("ssse3,sse4.1"), always_inline)) inline __m128i rows_of(__m128i low,
                                                                              __m128i high,
                                                                              __m128i sixteen) {
  const __m128i zero = _mm_setzero_si128();
  return _mm_slli_epi16(_mm_packus_epi32(_mm_max_epi32(_mm_min_epi32(low, sixteen), zero),
                                         _mm_max_epi32(_mm_min_epi32(high, sixteen), zero)),
                        4);
}

// The 16 bits of a test of 16 elements, from its four 32-bit masks.
__attribute__((target("ssse3,sse4.1"), always_inline)) inline std::uint64_t bits_of(__m128i t0,
                                                                                    __m128i t1,
                                                                                    __m128i t2,
                                                                                    __m128i t3) {
  return static_cast<std::uint64_t>(static_cast<unsigned>(
      _mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(t0, t1), _mm_packs_epi32(t2, t3)))));
}

// The scans of byte lanes, summed.
__attribute__((target("ssse3"), always_inline)) inline std::uint64_t lane_sum(__m128i lanes) {
  const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
         static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
}

}  // namespace

// detail::CrossFn, one group at a time and one element at a time. After
// a[from..j] a group's product is its product times prefix[j - from], the
// prefix's product (both wrapping, as the scan's own multiplies do): so
// each group's tests are independent of one another.
detail::Crossed cross_exactly(detail::ListGroups& list, const std::int32_t* a, std::size_t from,
                              std::size_t to, std::size_t n, std::int64_t K,
                              std::uint64_t* prefix) {
  detail::Crossed crossed;
  const std::size_t length = to - from;
  // The prefixes' products, made as far as a group needs them: where
  // products wrap around, the groups end a few elements after that.
  std::size_t made = 0;
  std::uint64_t last = 1;
  std::size_t kept = 0;
  for (std::size_t g = 0; g < list.size; ++g) {
    const std::uint64_t p = list.products[g];
    const std::uint64_t m = list.scans[g];
    std::size_t j = 0;
    for (; j < length; ++j) {
      if (j == made) {
        last *= static_cast<std::uint64_t>(a[from + j]);
        prefix[made++] = last;
      }
      const std::uint64_t q = p * prefix[j];
      if (static_cast<std::int64_t>(q) >= K || q == 0) break;
    }
    detail::finish_crossed_group(list, kept, p, m, j, length, prefix, from, n, crossed);
  }
  list.size = kept;
  return crossed;
}

__attribute__((target("ssse3,sse4.1,popcnt"))) std::size_t signed_segments_with(
    detail::CrossFn cross, const std::int32_t* a, std::size_t offered, std::int64_t K,
    const detail::Groups& groups_in, detail::Scratch& scratch) {
  const detail::Groups carried = groups_in;
  detail::BlockCount& out = scratch.count;
  const __m128i zero = _mm_setzero_si128();
  // The rows for this K: for K < 16, lanes K and up cleared too.
  __m128i rows_below_k[17];
  const unsigned char* row_bytes = &kRows.row[0][0];
  if (K < 16) {
    alignas(16) std::uint8_t below_k[16];
    for (unsigned r = 0; r < 16; ++r) below_k[r] = static_cast<std::int64_t>(r) < K ? 0 : 0x80;
    const __m128i clear_high = _mm_load_si128(reinterpret_cast<const __m128i*>(below_k));
    for (unsigned x = 0; x <= 16; ++x) {
      rows_below_k[x] =
          _mm_or_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(kRows.row[x])), clear_high);
    }
    row_bytes = reinterpret_cast<const unsigned char*>(rows_below_k);
  }

  // Each element's row, as a byte offset into `rows`: min(x, 16) * 16 for
  // a positive x, 0 for the others; and 0 after the last, so that the loop
  // below stops there as at a negative element or a zero.
  // And the negative elements and zeros as bits, and the elements other
  // than 1, for the carried groups.
  std::uint16_t* const code = scratch.sparse.rows;
  std::uint64_t breaks[(kSparseBlock + 63) / 64] = {};
  std::uint64_t others[(kSparseBlock + 63) / 64] = {};  // the elements other than 1
  __m128i largest = zero;  // the largest magnitude, unsigned, in some lane
  // The stretch taken: all of a short one (up to kShortSparseBlock); a
  // longer one up to its first whole word of 64 elements with fewer than
  // two elements other than 1 and -1 (strong ones), or to
  // kShortSparseBlock if that is further. Lanes then hold at most 191
  // scans, the start at a break included: a scan in a lane has a product
  // below K <= 16 and never wrapped around (list groups do not come back
  // as lanes in a long stretch, below), so it has passed at most three
  // strong elements (none 0, each 2 or more in magnitude), and those span
  // at most one whole word: 63 + 64 + 63 elements.
  std::size_t n = std::min(offered, kSparseBlock);
  {
    const __m128i sixteen = _mm_set1_epi32(16);
    const __m128i one = _mm_set1_epi32(1);
    for (std::size_t w = 0; 64 * w < n; ++w) {
      const std::size_t stop = std::min(n, 64 * w + 64);
      std::uint64_t word_breaks = 0;
      std::uint64_t word_ones = 0;
      std::uint64_t word_units = 0;  // 1 and -1
      std::size_t j = 64 * w;
      for (; j + 16 <= stop; j += 16) {
        const auto* at = reinterpret_cast<const __m128i*>(a + j);
        const __m128i v0 = _mm_loadu_si128(at);
        const __m128i v1 = _mm_loadu_si128(at + 1);
        const __m128i v2 = _mm_loadu_si128(at + 2);
        const __m128i v3 = _mm_loadu_si128(at + 3);
        word_breaks |= bits_of(_mm_cmpgt_epi32(one, v0), _mm_cmpgt_epi32(one, v1),
                               _mm_cmpgt_epi32(one, v2), _mm_cmpgt_epi32(one, v3))
                       << (j % 64);
        word_ones |= bits_of(_mm_cmpeq_epi32(v0, one), _mm_cmpeq_epi32(v1, one),
                             _mm_cmpeq_epi32(v2, one), _mm_cmpeq_epi32(v3, one))
                     << (j % 64);
        const __m128i m0 = _mm_abs_epi32(v0);
        const __m128i m1 = _mm_abs_epi32(v1);
        const __m128i m2 = _mm_abs_epi32(v2);
        const __m128i m3 = _mm_abs_epi32(v3);
        word_units |= bits_of(_mm_cmpeq_epi32(m0, one), _mm_cmpeq_epi32(m1, one),
                              _mm_cmpeq_epi32(m2, one), _mm_cmpeq_epi32(m3, one))
                      << (j % 64);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(code + j), rows_of(v0, v1, sixteen));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(code + j + 8), rows_of(v2, v3, sixteen));
        largest =
            _mm_max_epu32(largest, _mm_max_epu32(_mm_max_epu32(m0, m1), _mm_max_epu32(m2, m3)));
      }
      for (; j < stop; ++j) {
        code[j] = static_cast<std::uint16_t>(std::clamp(a[j], 0, 16) * 16);
        largest = _mm_max_epu32(largest, _mm_cvtsi32_si128(static_cast<int>(magnitude(a[j]))));
        word_breaks |= static_cast<std::uint64_t>(a[j] < 1) << (j % 64);
        word_ones |= static_cast<std::uint64_t>(a[j] == 1) << (j % 64);
        word_units |= static_cast<std::uint64_t>(a[j] == 1 || a[j] == -1) << (j % 64);
      }
      if (n > kShortSparseBlock && stop == 64 * w + 64 && std::popcount(~word_units) < 2) {
        n = std::max(64 * w, kShortSparseBlock);
      }
      const std::size_t used = std::min(stop, n) - 64 * w;
      const std::uint64_t in_stretch =
          used == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << used) - 1;
      breaks[w] = word_breaks & in_stretch;
      others[w] = ~word_ones & in_stretch;
    }
    code[n] = 0;
  }
  scratch.sparse.taken = n;
  const bool long_stretch = n > kShortSparseBlock;
  std::uint64_t runs = 0;
  std::uint64_t zero_scans = 0;
  const std::size_t kept = carry_through(a, n, K, carried, breaks, others, runs, zero_scans);

  // How many elements in a row, each of at most the largest magnitude, are
  // sure to multiply to at most 2^59.
  largest = _mm_max_epu32(largest, _mm_shuffle_epi32(largest, 0x4E));
  largest = _mm_max_epu32(largest, _mm_shuffle_epi32(largest, 0xB1));
  const std::size_t surely =
      kFewerBits / log_bound(static_cast<std::uint32_t>(_mm_cvtsi128_si32(largest)));

  // The new scans' runs and zero scans: below 1024 * 1024, no saturation.
  std::uint64_t new_runs = 0;
  std::uint64_t new_zero = 0;
  const __m128i start = _mm_setr_epi8(0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  __m128i lanes = zero;
  __m128i lane_runs = zero;  // the lanes' sums after each positive element
  detail::ListGroups list{scratch.sparse.products, scratch.sparse.scans, 0};
  // The scans that the last negative element y turned negative, as the
  // lanes they left (lane q: product q * y, of magnitude below 16 |y|),
  // until they are needed one by one.
  __m128i snap = zero;
  std::uint64_t snap_y = 0;
  std::uint64_t snap_scans = 0;
  // And those of them of magnitude below K, by magnitude: lane r holds the
  // scans of product -r. They take the segment's product at its end, where
  // they are needed; taking each element as `lanes` do cost a shuffle an
  // element (1_20_neg20 0.97x the instructions at `avx2`).
  __m128i negative = zero;
  std::size_t from = 0;  // the elements since the last negative one or zero
  bool exact = false;    // whether list groups took elements one by one
  for (std::size_t t = 0;; ++t) {
    // The positive elements up to the next break.
    for (std::size_t row = code[t]; row != 0; row = code[++t]) {
      const auto* taken = reinterpret_cast<const __m128i*>(row_bytes + row);
      lanes = _mm_shuffle_epi8(_mm_add_epi8(lanes, start), _mm_load_si128(taken));
      lane_runs = _mm_add_epi64(lane_runs, _mm_sad_epu8(lanes, zero));
    }
    if (t == n) break;
    // A negative element or a zero.
    const std::int32_t x = a[t];
    const std::size_t length = t - from;
    const auto y = static_cast<std::uint64_t>(static_cast<std::int64_t>(x));
    // The scans that come back to 1..K-1 here, as lanes: from the snapshot
    // or from the list groups, never both (the snapshot is taken only when
    // no list group runs, and none is added until here).
    __m128i back = zero;
    // The row for |x|, below 16.
    const auto* row_x = reinterpret_cast<const __m128i*>(
        row_bytes + 16 * std::min<std::uint32_t>(magnitude(x), 16));
    if (snap_scans != 0) {
      // No product of the snapshot's wraps around on the way or at x if
      // |snap_y|, the run's elements and |x| multiply to at most 2^59
      // (each snapshot's lane below 16), or, with m = |snap_y| times the
      // run's product in double precision and h the highest lane, if
      // (h + 1) m |x| is at most 2^62 (far wider than the rounding). Then
      // they stay negative, so below K, and become 0 at a zero; at a
      // negative x, those of magnitude r below K (`negative`) come back at
      // r |x| if that is below K, and the others end.
      bool stays = length + 2 <= surely;
      if (!stays) {
        const double m = static_cast<double>(0 - snap_y) * run_magnitude(a + from, length);
        // h + 1 from the snapshot's occupied lanes (lane 1 at least).
        const auto occupied =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(snap, zero))) ^ 0xFFFFu;
        const auto lanes_up_to = static_cast<double>(32 - __builtin_clz(occupied));
        stays = lanes_up_to * m * (x == 0 ? 1.0 : -static_cast<double>(x)) <= 0x1p62;
      }
      if (!stays) {
        add_lanes(list, snap, snap_y);
      } else if (x == 0) {
        new_runs += snap_scans * (n - from);
        new_zero += snap_scans;
      } else {
        new_runs += snap_scans * length;
        // They run on only where the segment's product is below 16 (it
        // is taken up to there; below 16, times any element < 2^35).
        std::uint64_t product = 1;
        for (std::size_t j = from; j < t && product < 16; ++j) {
          product *= static_cast<std::uint64_t>(a[j]);
        }
        if (product < 16) {
          const auto* row_p = reinterpret_cast<const __m128i*>(row_bytes + 16 * product);
          back = _mm_shuffle_epi8(_mm_shuffle_epi8(negative, _mm_load_si128(row_p)),
                                  _mm_load_si128(row_x));
          new_runs += lane_sum(back);
        }
      }
      snap_scans = 0;
    }
    // The list groups up to here, then times x.
    if (list.size != 0) {
      alignas(16) std::uint8_t returned[16] = {};
      const detail::Crossed crossed = cross(list, a, from, t, n, K, scratch.sparse.prefix);
      new_runs += crossed.runs;
      new_zero += crossed.zero_scans;
      exact = true;
      std::size_t size = 0;
      for (std::size_t g = 0; g < list.size; ++g) {
        const std::uint64_t p = list.products[g] * y;
        const std::uint64_t m = list.scans[g];
        if (p == 0) {
          new_runs += m * (n - t);
          new_zero += m;
        } else if (static_cast<std::int64_t>(p) < K) {
          new_runs += m;
          if (static_cast<std::int64_t>(p) > 0 && !long_stretch) {
            returned[p] = static_cast<std::uint8_t>(returned[p] + m);
          } else {
            // Negative, or back below K in a long stretch, where the
            // lanes' bound is for scans that never wrapped around.
            list.products[size] = p;
            list.scans[size] = m;
            ++size;
          }
        }
      }
      list.size = size;
      back = _mm_load_si128(reinterpret_cast<const __m128i*>(returned));
    }
    from = t + 1;
    // The lanes, with the scan starting here, take x: 0, or negative
    // products (|q * x| < 2^35).
    const __m128i taking = _mm_add_epi8(lanes, start);
    const std::uint64_t scans = lane_sum(taking);
    lanes = back;
    if (x == 0) {
      new_runs += scans * (n - t);
      new_zero += scans;
      continue;
    }
    new_runs += scans;
    if (list.size != 0) {
      add_lanes(list, taking, y);
    } else {
      snap = taking;
      snap_y = y;
      snap_scans = scans;
      negative = _mm_shuffle_epi8(taking, _mm_load_si128(row_x));
    }
  }
  if (snap_scans != 0) {
    // As at a zero: if no magnitude can pass 2^63, each product is times
    // the last segment's product, exactly.
    const std::uint64_t whole = exact_product(a + from, n - from);
    std::uint64_t reach = 0;
    if (list.size == 0 && whole != 0 && !__builtin_mul_overflow(16 * (0 - snap_y), whole, &reach) &&
        reach <= (std::uint64_t{1} << 63)) {
      new_runs += snap_scans * (n - from);
      add_lanes(list, snap, snap_y * whole);
    } else {
      add_lanes(list, snap, snap_y);
      const detail::Crossed crossed = cross(list, a, from, n, n, K, scratch.sparse.prefix);
      new_runs += crossed.runs;
      new_zero += crossed.zero_scans;
      exact = true;
    }
  } else if (list.size != 0) {
    const detail::Crossed crossed = cross(list, a, from, n, n, K, scratch.sparse.prefix);
    new_runs += crossed.runs;
    new_zero += crossed.zero_scans;
    exact = true;
  }

  // The survivors: the lanes, then the list groups. Those are negative,
  // so distinct from the lanes, and distinct from one another, unless they
  // took elements exactly (where products may wrap around, and in a long
  // stretch come back below K): then each is looked for among the others.
  alignas(16) std::uint64_t sums[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(sums), lane_runs);
  new_runs += sums[0] + sums[1];
  alignas(16) std::uint8_t lane[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(lane), lanes);
  std::size_t survivors = 0;
  const auto empty = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(lanes, zero)));
  for (unsigned bits = ~empty & 0xFFFEu; bits != 0; bits &= bits - 1) {
    const auto r = static_cast<unsigned>(__builtin_ctz(bits));
    out.products[survivors] = r;
    out.scans[survivors] = lane[r];
    ++survivors;
  }
  for (std::size_t g = 0; g < list.size; ++g) {
    std::size_t s = exact ? 0 : survivors;
    while (s < survivors && out.products[s] != list.products[g]) ++s;
    if (s == survivors) {
      out.products[survivors] = list.products[g];
      out.scans[survivors] = 0;
      ++survivors;
    }
    out.scans[s] += list.scans[g];
  }
  out.survivors = survivors;
  out.runs = saturating_add(runs, new_runs);
  out.zero_scans = saturating_add(zero_scans, new_zero);
  return kept;
}

}  // namespace subarray_product::kernels::sse4
#endif
