// What the tests of the count share: small cases worked out by hand, value
// pools and thresholds for random arrays, and classes of long inputs that
// take each of the counter's paths (runs of positive elements, runs of
// units, signed stretches, wrapped products); the implementations whose
// counting kernels differ; and the chunked check of a counter against the
// literal scan.

#ifndef SUBARRAY_PRODUCT_TESTS_COUNT_INPUTS_H
#define SUBARRAY_PRODUCT_TESTS_COUNT_INPUTS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <span>
#include <string_view>
#include <vector>

#include "implementation.h"
#include "literal_scan.h"
#include "subarray-product.h"

namespace count_inputs {

constexpr std::int32_t kMin = INT32_MIN;
constexpr std::int32_t kMax = INT32_MAX;

// Small cases with their counts worked out by hand.
struct Case {
  const char* name;
  std::vector<std::int32_t> elements;
  std::int32_t K;
  std::int64_t expected;
};

// Names the case in test listings, instead of dumping its bytes.
inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

inline const Case kCases[] = {
    {"empty", {}, 16, 0},
    {"walk_through", {10, 5, 2, 6}, 16, 6},
    {"walk_through_k100", {10, 5, 2, 6}, 100, 8},
    {"rising", {1, 2, 3, 4}, 16, 8},
    {"product_equal_to_k_stops", {2, 8}, 16, 2},
    {"stop_before_a_later_zero", {4, 4, 0, 2}, 16, 7},
    {"large_then_zero", {20, 0}, 16, 1},
    {"minus_ones", {-1, -1, -1}, 16, 6},
    {"negative_product_reaching_k", {-100, -1}, 16, 2},
    {"k_one_counts_nothing", {1, 1, 1}, 1, 0},
    {"k_one_zero", {0}, 1, 0},
    {"k_zero_negatives", {-5, -5}, 0, 0},
    {"k_min_negatives", {-5, -5}, kMin, 0},
    {"k_two_ones", {1, 1, 1}, 2, 6},
    {"k_two_twos", {2, 2}, 2, 0},
    {"k_max", {kMax, kMax}, kMax, 0},
    {"k_max_small", {2, 3, 4}, kMax, 6},
    {"wraps_to_positive", {kMin, kMax, kMax, kMax, 5}, 16, 3},
    {"wraps_to_zero", {kMin, 4, kMin, 2, 3}, 16, 5 + 4 + 3 + 2 + 1},
    {"minus_one_before_growing_twos", {-1, 2, 2, 2}, 16, 4 + 3 + 2 + 1},
    {"minus_one_flips_into_stop", {-1, -16, 1}, 16, 1 + 2 + 1},
    {"ones_between_signs", {-2, 1, 1, -9, 1}, 16, 3 + 4 + 3 + 2 + 1},
    {"zeros_only", {0, 0, 0, 0}, 16, 10},
    {"zero_after_minus_ones", {-1, 1, -1, 0, 7}, 16, 5 + 4 + 3 + 2 + 1},
    // -2 * 2^30 * 2^30 * 4 = -2^63, INT64_MIN: its own negation, so that scan
    // runs on through a long run of 1 and -1.
    {"int64_min_through_units",
     [] {
       std::vector<std::int32_t> a{-2, 1 << 30, 1 << 30, 4};
       for (int k = 0; k < 40; ++k) a.push_back(k % 3 == 0 ? -1 : 1);
       a.push_back(3);
       a.push_back(-1);
       return a;
     }(),
     16, 992},
};

// Random arrays drawn from pools that exercise every branch of the fast
// routine: units and zero (the O(1) starts), growing and wrapping products,
// and values around the thresholds.
inline const std::vector<std::vector<std::int32_t>> kPools = {
    {1, -1, 0, 2, -2, 16, 46341, kMin, kMax},
    {1, -1},
    {1, 1, 1, -1, 2},
    {-3, -2, -1, 0, 1, 2, 3, 4, 5, 15, 16, 17},
    {1, 1, 1, 2, 2, -2},
    {-2, 3, -1, 1, 1, 1, 0},
    {kMin, kMin + 1, kMax, kMax - 1, -1, 1, 0, 65536, -65536, 2097151},
    {-46341, 46341, -1, 1, 2, -2},
    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
};

inline const std::int32_t kThresholds[] = {kMin, -65536, -2, -1,  0,     1,       2,   3,
                                           15,   16,     17, 100, 46341, 1 << 30, kMax};

inline std::vector<std::int32_t> random_array(std::mt19937_64& rng,
                                              const std::vector<std::int32_t>& pool,
                                              std::size_t size) {
  std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
  std::vector<std::int32_t> out(size);
  for (auto& x : out) x = pool[pick(rng)];
  return out;
}

// Long arrays of mostly positive elements, where the counter takes whole runs
// of positive elements at once: stretches of values from `pool`, each of a
// random length up to `stretch`, separated by one element from `breaks` (0,
// signs, wrapping factors) with the given odds.
inline std::vector<std::int32_t> positive_stretches(std::mt19937_64& rng,
                                                    const std::vector<std::int32_t>& pool,
                                                    std::size_t size, std::size_t stretch,
                                                    const std::vector<std::int32_t>& breaks) {
  std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
  std::uniform_int_distribution<std::size_t> run(0, stretch);
  std::uniform_int_distribution<std::size_t> pick_break(0, breaks.empty() ? 0 : breaks.size() - 1);
  std::vector<std::int32_t> out;
  while (out.size() < size) {
    for (std::size_t k = run(rng); k > 0 && out.size() < size; --k) out.push_back(pool[pick(rng)]);
    if (!breaks.empty() && out.size() < size) out.push_back(breaks[pick_break(rng)]);
  }
  return out;
}

struct PositiveClass {
  const char* name;
  std::vector<std::int32_t> pool;
  std::size_t stretch;
  std::vector<std::int32_t> breaks;
  std::size_t size = 40000;  // fewer where every scan is long: the reference is quadratic there
};

inline const PositiveClass kPositiveClasses[] = {
    {"one_to_twenty",
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
     100000,
     {}},
    {"long_ones", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 3}, 100000, {}},
    {"twos", {2}, 100000, {}},
    {"ones_and_twos", {1, 2}, 100000, {}},
    {"large_values", {1, 1, 15, 16, 17, 100, 46341, kMax}, 100000, {}},
    {"breaks_by_signs_and_zeros", {1, 1, 1, 2, 3, 5, 20}, 3000, {0, -1, -2, -3, kMin, -46341}},
    {"short_stretches", {1, 2, 1, 3}, 40, {-1, 0, -2}},
    // Runs of up to 48 positive elements after a negative element or a zero,
    // with the scans that passed a negative element still running: the runs
    // of 16 or more go as blocks from inside a window of element steps.
    // Powers of two after negative elements: negative products that reach
    // exactly -2^63 in a run of positive elements, or pass it and wrap.
    {"powers_of_two_after_negatives",
     {1, 1, 1, 2, 4, 65536, 1 << 30},
     64,
     {-2, -1, -(1 << 30), -65536, 0}},
    {"short_runs_after_negatives", {1, 1, 2, 3, 2}, 48, {-2, -3, -1, 0, kMin, -46341, -65536}},
    // A -2 then 2s: the negative scans double up to -2^63 and wrap to 0.
    {"negative_wrapping_to_zero", {2, 2, 2, 1}, 400, {-2}},
    {"wrapping_factors", {1, 46341, 65536, 2097151, kMax}, 500, {kMin, -65536, -1}},
    // Runs of 1 and -1, which no scan whose product lies within (-K, K)
    // leaves; broken by products below -K, which the next -1 ends.
    {"units", {1, -1}, 100000, {}, 12000},
    {"units_after_large_negatives", {1, -1, -1, 1, 1}, 2000, {-20, -100, kMin, 3, 0, 17, -2}},
    {"units_among_small_factors", {1, -1, 1, -1, 1, -1, 2, -2}, 300, {-17, 0, 46341}},
};

// Push sizes around the counter's internal blocks and thresholds.
inline const std::size_t kPushSizes[] = {1, 7, 31, 32, 33, 100, 4095, 4096, 4097, 8193, 16384};

// Inputs of any sign, where the counter takes stretches of up to
// detail::kSignedBlock elements through the signed kernel, or the element
// steps while many scans run. Each makes `size` elements.
struct SignedClass {
  const char* name;
  std::vector<std::int32_t> (*make)(std::mt19937_64& rng, std::size_t size);
};

inline std::int32_t any_int32(std::mt19937_64& rng) {
  return std::uniform_int_distribution<std::int32_t>(kMin, kMax)(rng);
}

inline std::int32_t pick(std::mt19937_64& rng, const std::vector<std::int32_t>& pool) {
  return pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(rng)];
}

inline bool one_in(std::mt19937_64& rng, std::uint64_t n) {
  return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng) == 0;
}

inline const std::vector<std::int32_t> kSmallPool = {-3, -2, -1, 0, 1, 2, 3, 4, 5, 15, 16, 17};

// -65535 * 65537 * 641 * 6700417 = -(2^32 - 1)(2^32 + 1) = 1 - 2^64: a
// product 1 (mod 2^64) through negative products, so that a scan below K
// comes back to its own product and merges with younger scans.
inline const std::int32_t kBackToOne[] = {-65535, 65537, 641, 6700417};

inline const SignedClass kSignedClasses[] = {
    {"int32",
     [](std::mt19937_64& rng, std::size_t size) {
       std::vector<std::int32_t> out(size);
       for (auto& x : out) x = any_int32(rng);
       return out;
     }},
    {"small",
     [](std::mt19937_64& rng, std::size_t size) {
       std::vector<std::int32_t> out(size);
       for (auto& x : out) x = pick(rng, kSmallPool);
       return out;
     }},
    // Runs of 0, 1 or -1 up to 150 long, across the stretches' boundaries,
    // between single values of any sign.
    {"runs_of_zeros_and_units",
     [](std::mt19937_64& rng, std::size_t size) {
       std::vector<std::int32_t> out;
       std::uniform_int_distribution<std::size_t> run(1, 150);
       while (out.size() < size) {
         const std::int32_t unit = pick(rng, {0, 1, -1});
         for (std::size_t k = run(rng); k > 0 && out.size() < size; --k) {
           out.push_back(unit == 0 || one_in(rng, 2) ? unit : -unit);
         }
         for (std::size_t k = run(rng) % 8; k > 0 && out.size() < size; --k) {
           out.push_back(one_in(rng, 2) ? any_int32(rng) : pick(rng, kSmallPool));
         }
       }
       return out;
     }},
    // One in 64 is -2, a quarter of the rest 2, the others 1: long negative
    // products, growing until they wrap.
    {"long_negative_products",
     [](std::mt19937_64& rng, std::size_t size) {
       std::vector<std::int32_t> out(size);
       for (auto& x : out) x = one_in(rng, 64) ? -2 : one_in(rng, 4) ? 2 : 1;
       return out;
     }},
    {"plus_minus",
     [](std::mt19937_64& rng, std::size_t size) {
       std::vector<std::int32_t> out(size);
       for (auto& x : out) x = one_in(rng, 2) ? 1 : -1;
       return out;
     }},
    // Random 1 and -1 with one in d (drawn for the whole array, 2..128) 2 or
    // -2: scans that live for tens or hundreds of elements, many at a time,
    // so that the counter's signed stretches start with dozens of scans
    // running, and its element steps with hundreds.
    {"units_and_twos",
     [](std::mt19937_64& rng, std::size_t size) {
       const auto d = std::uniform_int_distribution<std::uint64_t>(2, 128)(rng);
       std::vector<std::int32_t> out(size);
       for (auto& x : out) {
         x = one_in(rng, d) ? 2 : 1;
         if (one_in(rng, 2)) x = -x;
       }
       return out;
     }},
    // 1..20 with rare breaks: one in 12 negative (now and then -1, -65536 or
    // INT32_MIN), one in 60 zero. Negative products cross runs of positive
    // elements of every length, some until they wrap around.
    {"rare_breaks",
     [](std::mt19937_64& rng, std::size_t size) {
       std::vector<std::int32_t> out(size);
       for (auto& x : out) {
         x = std::uniform_int_distribution<std::int32_t>(1, 20)(rng);
         if (one_in(rng, 12)) x = one_in(rng, 8) ? pick(rng, {-1, -65536, kMin}) : -x;
         if (one_in(rng, 60)) x = 0;
       }
       return out;
     }},
    // 1..20 with every d-th element negated (d drawn for the whole array,
    // 12..28): the scans that pass a negative element wrap around before
    // the next one, the kernel for mostly positive stretches walks them and
    // hands the elements after it to the others.
    {"spaced_negatives",
     [](std::mt19937_64& rng, std::size_t size) {
       const auto spacing = std::uniform_int_distribution<std::size_t>(12, 28)(rng);
       std::vector<std::int32_t> out(size);
       for (std::size_t i = 0; i < size; ++i) {
         out[i] = std::uniform_int_distribution<std::int32_t>(1, 20)(rng);
         if (i % spacing == spacing - 1) out[i] = -out[i];
       }
       return out;
     }},
    // 1..3 with one in ten negated, now and then 0: the scans that pass a
    // negative element live to the next one, and where the run between is
    // short or all 1, many come back below K there.
    {"small_factors_rare_negatives",
     [](std::mt19937_64& rng, std::size_t size) {
       std::vector<std::int32_t> out(size);
       for (auto& x : out) {
         x = std::uniform_int_distribution<std::int32_t>(1, 3)(rng);
         if (one_in(rng, 10)) x = -x;
         if (one_in(rng, 200)) x = 0;
       }
       return out;
     }},
    // Mostly -20..-1 (three in four or more negative: most scans take two
    // steps, some run on), with zeros, units, large values and INT32_MIN.
    {"mostly_negative",
     [](std::mt19937_64& rng, std::size_t size) {
       std::vector<std::int32_t> out(size);
       for (auto& x : out) {
         x = -std::uniform_int_distribution<std::int32_t>(1, 20)(rng);
         if (one_in(rng, 10)) x = one_in(rng, 4) ? any_int32(rng) : pick(rng, kSmallPool);
         if (one_in(rng, 50)) x = pick(rng, {0, kMin, -1});
       }
       return out;
     }},
    // Products at the edge of 32 bits: runs of one large magnitude 2^k - 1
    // (k drawn for the whole array) after small negative products, so that
    // running products cross 2^31 within a few steps from any size.
    {"narrow_edges",
     [](std::mt19937_64& rng, std::size_t size) {
       const int k = std::uniform_int_distribution<int>(2, 20)(rng);
       const std::int32_t big = (std::int32_t{1} << k) - 1;
       std::vector<std::int32_t> out(size);
       for (auto& x : out) x = pick(rng, {1, 1, 2, 3, -1, -3, big, big, big});
       return out;
     }},
    // Powers of two: products that wrap to exactly 0.
    {"wrapping_to_zero",
     [](std::mt19937_64& rng, std::size_t size) {
       std::vector<std::int32_t> out(size);
       for (auto& x : out) x = pick(rng, {2, -2, 4, 65536, -65536, kMin, 1, -1, 3, 1 << 30});
       return out;
     }},
    {"wrapping_to_one",
     [](std::mt19937_64& rng, std::size_t size) {
       std::vector<std::int32_t> out;
       while (out.size() < size) {
         if (one_in(rng, 3)) {
           for (const std::int32_t x : kBackToOne) out.push_back(x);
         } else {
           out.push_back(pick(rng, {1, -1, 2, 3, -3, 5, 0, 1, 1, -1}));
         }
       }
       out.resize(size);
       return out;
     }},
    // Stretches of 20 to 200 elements of one kind: random signs, units,
    // positive runs (the block path), zeros.
    {"changing_kinds",
     [](std::mt19937_64& rng, std::size_t size) {
       std::vector<std::int32_t> out;
       std::uniform_int_distribution<std::size_t> length(20, 200);
       std::uniform_int_distribution<int> kind(0, 4);
       while (out.size() < size) {
         const int k = kind(rng);
         for (std::size_t n = length(rng); n > 0 && out.size() < size; --n) {
           switch (k) {
             case 0:
               out.push_back(any_int32(rng));
               break;
             case 1:
               out.push_back(one_in(rng, 2) ? 1 : -1);
               break;
             case 2:
               out.push_back(std::uniform_int_distribution<std::int32_t>(1, 20)(rng));
               break;
             case 3:
               out.push_back(one_in(rng, 8) ? 0 : pick(rng, kSmallPool));
               break;
             default:
               out.push_back(pick(rng, kSmallPool));
               break;
           }
         }
       }
       return out;
     }},
};

inline const std::int32_t kSignedThresholds[] = {2, 16, 17, 100, 46341, kMax, -3};

// Push sizes around the kernel's stretch, the element steps' limit and the
// console program's blocks.
inline const std::size_t kSignedPushSizes[] = {1,  5,  7,  8,   9,   31,  32,   33,
                                               63, 64, 65, 127, 128, 129, 1000, 16384};

// The implementations this CPU runs, one for each distinct pair of counting
// kernels (those that differ only in their reader count alike).
inline std::vector<const subarray_product::detail::Implementation*> counting_implementations() {
  std::vector<const subarray_product::detail::Implementation*> out;
  for (const auto& implementation : subarray_product::detail::implementations()) {
    if (!implementation.supported()) continue;
    const bool seen = std::any_of(out.begin(), out.end(), [&](const auto* other) {
      return other->positive_run == implementation.positive_run &&
             other->signed_stretch == implementation.signed_stretch &&
             other->sparse_stretch == implementation.sparse_stretch;
    });
    if (!seen) out.push_back(&implementation);
  }
  return out;
}

// Pushes `a` into a counter with the counting kernels of each of
// counting_implementations() in chunks of the sizes `next_size()` draws
// (empty ones too) and checks count() against the literal scan of the prefix
// pushed so far after every push; halfway, a copy is taken, and both go on
// with the rest alike. (The literal scan, the costly part, runs once for
// all the implementations.)
template <typename NextSize>
void check_chunked(const std::vector<std::int32_t>& a, std::int32_t K, NextSize next_size,
                   std::string_view what = {}) {
  using subarray_product::RunCounter;
  using subarray_product::reference::prefix_count;
  const auto ends = subarray_product::reference::literal_ends(a, K);
  for (const auto* implementation : counting_implementations()) {
    RunCounter counter(K, *implementation);
    RunCounter copy(K, *implementation);
    bool copied = false;
    for (std::size_t pos = 0; pos < a.size();) {
      const std::size_t n = std::min<std::size_t>(next_size(), a.size() - pos);
      counter.push(std::span(a).subspan(pos, n));
      if (copied) copy.push(std::span(a).subspan(pos, n));
      pos += n;
      ASSERT_EQ(static_cast<std::uint64_t>(counter.count()), prefix_count(ends, pos))
          << implementation->name << ", " << what << ", K " << K << ", after " << pos << " of "
          << testing::PrintToString(a);
      if (copied) {
        ASSERT_EQ(copy.count(), counter.count())
            << implementation->name << ", " << what << ", K " << K << ", after " << pos;
      }
      if (!copied && 2 * pos >= a.size()) {
        copy = counter;
        copied = true;
      }
    }
    EXPECT_EQ(static_cast<std::uint64_t>(counter.count()), prefix_count(ends, a.size()))
        << implementation->name << ", " << what;
  }
}

}  // namespace count_inputs

#endif  // SUBARRAY_PRODUCT_TESTS_COUNT_INPUTS_H
