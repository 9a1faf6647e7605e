// The counting routine: a table of cases over both overloads, the 32-bit
// overload's saturation, the trailing-zero count, and a differential test
// against the literal scan on many random arrays and thresholds.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "literal_scan.h"
#include "positive_block.h"
#include "signed_block.h"
#include "subarray-product.h"

namespace {

// `elements`, then `zeros` zeros, through the streaming counter.
std::int64_t count_with_trailing_zeros(std::span<const std::int32_t> elements, std::uint64_t zeros,
                                       std::int32_t K) {
  subarray_product::RunCounter counter(K);
  counter.push(elements);
  counter.push_zeros(zeros);
  return counter.count();
}
using subarray_product::reference::literal_count;
using subarray_product::reference::prefix_count;

constexpr std::int32_t kMin = INT32_MIN;
constexpr std::int32_t kMax = INT32_MAX;

struct Case {
  const char* name;
  std::vector<std::int32_t> elements;
  std::int32_t K;
  std::int64_t expected;
};

// Names the case in test listings, instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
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

class CountCases : public testing::TestWithParam<Case> {};

TEST_P(CountCases, SpanOverload) {
  const Case& c = GetParam();
  EXPECT_EQ(count_SubArray_Product_Less_Than_K(c.elements, c.K), c.expected);
}

TEST_P(CountCases, PointerOverload) {
  const Case& c = GetParam();
  std::vector<int> copy(c.elements.begin(), c.elements.end());
  EXPECT_EQ(count_SubArray_Product_Less_Than_K(copy.data(), static_cast<int>(copy.size()), c.K),
            c.expected);
}

TEST_P(CountCases, AgreesWithTheLiteralScan) {
  const Case& c = GetParam();
  EXPECT_EQ(static_cast<std::int64_t>(literal_count(c.elements, c.K)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, CountCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(PointerOverload, NonPositiveCountNeverReadsTheArray) {
  EXPECT_EQ(count_SubArray_Product_Less_Than_K(nullptr, 0, 16), 0);
  EXPECT_EQ(count_SubArray_Product_Less_Than_K(nullptr, -3, 16), 0);
  EXPECT_EQ(count_SubArray_Product_Less_Than_K(nullptr, INT_MIN, 16), 0);
}

TEST(PointerOverload, SaturatesPastInt32) {
  // 65535 ones: 2147450880 runs, still a 32-bit count; 65536 ones: 2147516416.
  std::vector<int> ones(65536, 1);
  EXPECT_EQ(count_SubArray_Product_Less_Than_K(ones.data(), 65535, 16), 2147450880);
  EXPECT_EQ(count_SubArray_Product_Less_Than_K(ones.data(), 65536, 16), INT_MAX);
  const std::vector<std::int32_t> exact(65536, 1);
  EXPECT_EQ(count_SubArray_Product_Less_Than_K(exact, 16), 2147516416);
}

TEST(TrailingZeros, HugeTailsAreCountedExactly) {
  // 2^31 - 1 zeros: n(n+1)/2; [1, 2, 3] then 1999999997 zeros.
  EXPECT_EQ(count_with_trailing_zeros(std::span<const std::int32_t>{}, 2147483647, 16),
            2305843008139952128);
  const std::vector<std::int32_t> head{1, 2, 3};
  EXPECT_EQ(count_with_trailing_zeros(head, 1999999997, 16), 2000000001000000000);
  // The scan from 20 stops at once and never reaches the zeros.
  const std::vector<std::int32_t> big{20};
  EXPECT_EQ(count_with_trailing_zeros(big, 4, 16), 10);
  EXPECT_EQ(count_with_trailing_zeros(head, 1000, 1), 0);
}

TEST(TrailingZeros, SaturatesAtInt64Max) {
  EXPECT_EQ(count_with_trailing_zeros(std::span<const std::int32_t>{}, std::uint64_t{1} << 33, 16),
            INT64_MAX);
  EXPECT_EQ(count_with_trailing_zeros(std::span<const std::int32_t>{}, UINT64_MAX, 16), INT64_MAX);
}

// Random arrays drawn from pools that exercise every branch of the fast
// routine: units and zero (the O(1) starts), growing and wrapping products,
// and values around the thresholds.
const std::vector<std::vector<std::int32_t>> kPools = {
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

const std::int32_t kThresholds[] = {kMin, -65536, -2, -1,  0,     1,       2,   3,
                                    15,   16,     17, 100, 46341, 1 << 30, kMax};

std::vector<std::int32_t> random_array(std::mt19937_64& rng, const std::vector<std::int32_t>& pool,
                                       std::size_t size) {
  std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
  std::vector<std::int32_t> out(size);
  for (auto& x : out) x = pool[pick(rng)];
  return out;
}

TEST(Differential, RandomArraysFromPools) {
  std::mt19937_64 rng(20261224);
  std::uniform_int_distribution<std::size_t> length(0, 96);
  for (std::size_t p = 0; p < kPools.size(); ++p) {
    for (int round = 0; round < 300; ++round) {
      const auto a = random_array(rng, kPools[p], length(rng));
      for (const std::int32_t K : kThresholds) {
        ASSERT_EQ(static_cast<std::uint64_t>(count_SubArray_Product_Less_Than_K(a, K)),
                  literal_count(a, K))
            << "pool " << p << ", K " << K << ", " << testing::PrintToString(a);
      }
    }
  }
}

TEST(Differential, LongArraysAtTheDriversThreshold) {
  std::mt19937_64 rng(7);
  for (const auto& pool : kPools) {
    const auto a = random_array(rng, pool, 3000);
    ASSERT_EQ(static_cast<std::uint64_t>(count_SubArray_Product_Less_Than_K(a, 16)),
              literal_count(a, 16))
        << testing::PrintToString(pool);
  }
}

TEST(Differential, TrailingZerosMatchMaterialisedZeros) {
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<std::size_t> length(0, 40);
  std::uniform_int_distribution<std::uint64_t> zeros(0, 20);
  for (const auto& pool : kPools) {
    for (int round = 0; round < 200; ++round) {
      const auto head = random_array(rng, pool, length(rng));
      const std::uint64_t z = zeros(rng);
      auto whole = head;
      whole.resize(head.size() + z, 0);
      for (const std::int32_t K : kThresholds) {
        ASSERT_EQ(static_cast<std::uint64_t>(count_with_trailing_zeros(head, z, K)),
                  literal_count(whole, K))
            << "K " << K << ", zeros " << z << ", " << testing::PrintToString(head);
      }
    }
  }
}

}  // namespace

namespace {

using subarray_product::RunCounter;

// Pushes `a` in chunks of the sizes `next_size()` draws (empty ones too) and
// checks count() against the literal scan of the prefix pushed so far after
// every push; halfway, a copy is taken, and both go on with the rest alike.
template <typename NextSize>
void check_chunked(const std::vector<std::int32_t>& a, std::int32_t K, NextSize next_size,
                   std::string_view what = {}) {
  const auto ends = subarray_product::reference::literal_ends(a, K);
  RunCounter counter(K);
  RunCounter copy(K);
  bool copied = false;
  for (std::size_t pos = 0; pos < a.size();) {
    const std::size_t n = std::min<std::size_t>(next_size(), a.size() - pos);
    counter.push(std::span(a).subspan(pos, n));
    if (copied) copy.push(std::span(a).subspan(pos, n));
    pos += n;
    ASSERT_EQ(static_cast<std::uint64_t>(counter.count()), prefix_count(ends, pos))
        << what << ", K " << K << ", after " << pos << " of " << testing::PrintToString(a);
    if (copied) {
      ASSERT_EQ(copy.count(), counter.count()) << what << ", K " << K << ", after " << pos;
    }
    if (!copied && 2 * pos >= a.size()) {
      copy = counter;
      copied = true;
    }
  }
  EXPECT_EQ(static_cast<std::uint64_t>(counter.count()), prefix_count(ends, a.size())) << what;
}

TEST(RunCounter, TableCasesInOnePush) {
  for (const Case& c : kCases) {
    RunCounter counter(c.K);
    counter.push(c.elements);
    EXPECT_EQ(counter.count(), c.expected) << c.name;
  }
}

TEST(RunCounter, TableCasesOneElementAtATime) {
  for (const Case& c : kCases) {
    RunCounter counter(c.K);
    for (const std::int32_t x : c.elements) {
      counter.push(std::span(&x, 1));
      counter.push({});
    }
    EXPECT_EQ(counter.count(), c.expected) << c.name;
  }
}

TEST(RunCounter, RandomChunksAgreeWithTheLiteralScan) {
  std::mt19937_64 rng(24);
  std::uniform_int_distribution<std::size_t> length(0, 96);
  for (std::size_t p = 0; p < kPools.size(); ++p) {
    for (int round = 0; round < 100; ++round) {
      const auto a = random_array(rng, kPools[p], length(rng));
      for (const std::int32_t K : kThresholds) {
        std::uniform_int_distribution<std::size_t> chunk(0, 9);
        check_chunked(a, K, [&] { return chunk(rng); });
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(RunCounter, LongArraysAgreeWithTheLiteralScan) {
  std::mt19937_64 rng(25);
  for (const auto& pool : kPools) {
    const auto a = random_array(rng, pool, 3000);
    for (const std::int32_t K : {2, 16, 17, 46341, kMax}) {
      RunCounter counter(K);
      std::uniform_int_distribution<std::size_t> chunk(0, 700);
      for (std::size_t pos = 0; pos < a.size();) {
        const std::size_t n = std::min(chunk(rng), a.size() - pos);
        counter.push(std::span(a).subspan(pos, n));
        pos += n;
      }
      ASSERT_EQ(static_cast<std::uint64_t>(counter.count()), literal_count(a, K))
          << "K " << K << ", pool " << testing::PrintToString(pool);
    }
  }
}

TEST(RunCounter, ZerosMatchMaterialisedZeros) {
  std::mt19937_64 rng(26);
  std::uniform_int_distribution<std::size_t> length(0, 30);
  std::uniform_int_distribution<std::uint64_t> zeros(0, 6);
  for (const auto& pool : kPools) {
    for (int round = 0; round < 100; ++round) {
      // head, zeros, middle, zeros, tail: scans running before and after.
      std::vector<std::int32_t> whole;
      for (const std::int32_t K : kThresholds) {
        RunCounter counter(K);
        whole.clear();
        for (int part = 0; part < 3; ++part) {
          const auto piece = random_array(rng, pool, length(rng));
          counter.push(piece);
          whole.insert(whole.end(), piece.begin(), piece.end());
          const std::uint64_t z = zeros(rng);
          counter.push_zeros(z);
          whole.resize(whole.size() + z, 0);
        }
        ASSERT_EQ(static_cast<std::uint64_t>(counter.count()), literal_count(whole, K))
            << "K " << K << ", " << testing::PrintToString(whole);
      }
    }
  }
}

TEST(RunCounter, HugeZeroTailsAreExactThenSaturate) {
  RunCounter counter(16);
  const std::vector<std::int32_t> head{1, 2, 3};
  counter.push(head);
  counter.push_zeros(1999999997);
  EXPECT_EQ(counter.count(), 2000000001000000000);
  RunCounter zeros(16);
  zeros.push_zeros(2147483647);
  EXPECT_EQ(zeros.count(), 2305843008139952128);
  zeros.push_zeros(UINT64_MAX);
  EXPECT_EQ(zeros.count(), INT64_MAX);
  // Saturation is sticky: more elements and zeros leave it there.
  zeros.push(head);
  zeros.push_zeros(UINT64_MAX);
  EXPECT_EQ(zeros.count(), INT64_MAX);
  RunCounter none(1);
  none.push_zeros(UINT64_MAX);
  none.push(head);
  EXPECT_EQ(none.count(), 0);
}

// A moved-from counter is a copy: it goes on as before, also with its groups
// on the heap.
TEST(RunCounter, MovesLeaveBothCountersWorking) {
  std::vector<std::int32_t> a;
  for (int k = 0; k < 400; ++k) a.push_back(k % 2 == 0 ? 1 - (1 << 22) : 1 + (1 << 22));
  RunCounter counter(16);
  counter.push(a);
  RunCounter moved = std::move(counter);
  RunCounter assigned(16);
  assigned = std::move(moved);
  std::vector<std::int32_t> twice = a;
  twice.insert(twice.end(), a.begin(), a.end());
  for (RunCounter* c : {&counter, &moved, &assigned}) {
    c->push(a);
    EXPECT_EQ(static_cast<std::uint64_t>(c->count()), literal_count(twice, 16));
  }
}

// Wrapped products that keep landing below K: (1 - 2^22)(1 + 2^22) =
// 1 - 2^44, so every scan that starts at 1 - 2^22 stays negative for about
// 2^20 elements, each with its own product: thousands of groups at once,
// more than fit without the heap, and then fewer again.
TEST(RunCounter, ManyWrappedScansAtOnce) {
  std::vector<std::int32_t> a;
  for (int k = 0; k < 3000; ++k) {
    a.push_back(1 - (1 << 22));
    a.push_back(1 + (1 << 22));
  }
  for (int k = 0; k < 500; ++k) a.push_back(k % 5 == 0 ? 3 : 1);
  for (int k = 0; k < 200; ++k) a.push_back(1 - (1 << 22));
  for (const std::int32_t K : {16, kMax}) {
    RunCounter counter(K);
    std::size_t pos = 0;
    for (const std::size_t n : {1u, 1000u, 1u, 3000u, 3u, 1000u, 7000u}) {
      const std::size_t take = std::min<std::size_t>(n, a.size() - pos);
      counter.push(std::span(a).subspan(pos, take));
      pos += take;
      ASSERT_EQ(static_cast<std::uint64_t>(counter.count()),
                literal_count(std::span(a).first(pos), K))
          << "K " << K << " after " << pos;
    }
    ASSERT_EQ(pos, a.size());
    // A copy taken while the groups are on the heap goes on by itself.
    RunCounter spilled(K);
    spilled.push(std::span(a).first(4000));
    RunCounter copy = spilled;
    copy.push(std::span(a).subspan(4000));
    spilled.push(std::span(a).subspan(4000, 10));
    EXPECT_EQ(static_cast<std::uint64_t>(copy.count()), literal_count(a, K));
    EXPECT_EQ(static_cast<std::uint64_t>(spilled.count()),
              literal_count(std::span(a).first(4010), K));
  }
}

}  // namespace

namespace {

using subarray_product::RunCounter;

// Long arrays of mostly positive elements, where the counter takes whole runs
// of positive elements at once: stretches of values from `pool`, each of a
// random length up to `stretch`, separated by one element from `breaks` (0,
// signs, wrapping factors) with the given odds.
std::vector<std::int32_t> positive_stretches(std::mt19937_64& rng,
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

const PositiveClass kPositiveClasses[] = {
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
const std::size_t kPushSizes[] = {1, 7, 31, 32, 33, 100, 4095, 4096, 4097, 8193, 16384};

TEST(RunCounter, LongPositiveRunsAgreeWithTheLiteralScan) {
  std::mt19937_64 rng(27);
  std::uniform_int_distribution<std::size_t> pick_size(0, std::size(kPushSizes) - 1);
  for (const auto& c : kPositiveClasses) {
    const auto a = positive_stretches(rng, c.pool, c.size, c.stretch, c.breaks);
    for (const std::int32_t K : {2, 3, 15, 16, 17, 100, 46341, kMax}) {
      check_chunked(
          a, K, [&] { return kPushSizes[pick_size(rng)]; }, c.name);
      if (HasFatalFailure()) return;
    }
  }
}

// Whole 16384-element pushes, as the console program makes them, with 1s
// runs that cross the pushes' boundaries and the counter's blocks.
TEST(RunCounter, BlocksOfSixteenKAgreeWithTheLiteralScan) {
  std::mt19937_64 rng(28);
  for (const auto& c : kPositiveClasses) {
    const auto a = positive_stretches(rng, c.pool, 3 * 16384 + 5, c.stretch, c.breaks);
    for (const std::int32_t K : {16, 100}) {
      RunCounter counter(K);
      for (std::size_t pos = 0; pos < a.size(); pos += 16384) {
        counter.push(std::span(a).subspan(pos, std::min<std::size_t>(16384, a.size() - pos)));
      }
      EXPECT_EQ(static_cast<std::uint64_t>(counter.count()), literal_count(a, K))
          << c.name << ", K " << K;
    }
  }
}

}  // namespace

namespace {

namespace detail = subarray_product::detail;

struct Kernel {
  const char* name;
  detail::PositiveKernel run;
  bool available;
  std::int32_t max_k;
};

// Every kernel this CPU can run, each called directly: its in-run count is
// the literal count of the run by itself, and its compressed elements are the
// run's non-1 elements with their positions; and the one the dispatcher
// picks for K <= 16 on this CPU.
TEST(PositiveKernels, AgreeWithTheLiteralScanOnRuns) {
  const Kernel kernels[] = {
    {"scalar", detail::positive_run_scalar, true, kMax},
#if defined(__x86_64__)
    {"avx512", detail::positive_run_avx512, detail::cpu_has_avx512(), 16},
    {"avx2", detail::positive_run_avx2,
     __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt"), 16},
#endif
    {"chosen for K <= 16", detail::positive_kernel(16), true, 16},
  };
  const std::vector<std::vector<std::int32_t>> pools = {
      {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
      {1, 1, 1, 1, 1, 1, 1, 2},
      {2},
      {1, 2},
      {1, 3, 5, 15, 16, 17, 65536, kMax},
  };
  std::mt19937_64 rng(29);
  std::uniform_int_distribution<std::size_t> length(1, detail::kBlock);
  auto run = std::make_unique<detail::Compressed>();
  for (const Kernel& kernel : kernels) {
    if (!kernel.available) continue;
    for (const auto& pool : pools) {
      for (int round = 0; round < 12; ++round) {
        const std::size_t size = round < 4    ? static_cast<std::size_t>(round) * 15 + 1
                                 : round == 4 ? detail::kBlock
                                              : length(rng);
        const auto a = random_array(rng, pool, size);
        for (const std::int32_t K : {2, 3, 4, 5, 15, 16, 17, 100, 65536, kMax}) {
          if (K > kernel.max_k) continue;
          ASSERT_EQ(kernel.run(a.data(), a.size(), K, *run), literal_count(a, K))
              << kernel.name << ", K " << K << ", " << testing::PrintToString(a);
          std::vector<std::int32_t> values;
          std::vector<std::int32_t> positions;
          for (std::size_t j = 0; j < a.size(); ++j) {
            if (a[j] != 1) {
              values.push_back(a[j]);
              positions.push_back(static_cast<std::int32_t>(j));
            }
          }
          ASSERT_EQ(run->end, detail::kPad + values.size()) << kernel.name;
          EXPECT_TRUE(std::equal(values.begin(), values.end(), run->v + detail::kPad));
          EXPECT_TRUE(std::equal(positions.begin(), positions.end(), run->q + detail::kPad));
          EXPECT_EQ(run->q[run->end], static_cast<std::int32_t>(a.size()));
          EXPECT_EQ(run->v[run->end], 1) << kernel.name;
          for (std::size_t k = 0; k < detail::kPad; ++k) {
            EXPECT_EQ(run->v[k], 1) << kernel.name;
            EXPECT_EQ(run->q[k], -1) << kernel.name;
          }
        }
      }
    }
  }
}

}  // namespace

namespace {

using subarray_product::RunCounter;
namespace detail = subarray_product::detail;

// Inputs of any sign, where the counter takes stretches of up to
// detail::kSignedBlock elements through the signed kernel, or the element
// steps while many scans run. Each makes `size` elements.
struct SignedClass {
  const char* name;
  std::vector<std::int32_t> (*make)(std::mt19937_64& rng, std::size_t size);
};

std::int32_t any_int32(std::mt19937_64& rng) {
  return std::uniform_int_distribution<std::int32_t>(kMin, kMax)(rng);
}

std::int32_t pick(std::mt19937_64& rng, const std::vector<std::int32_t>& pool) {
  return pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(rng)];
}

bool one_in(std::mt19937_64& rng, std::uint64_t n) {
  return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng) == 0;
}

const std::vector<std::int32_t> kSmallPool = {-3, -2, -1, 0, 1, 2, 3, 4, 5, 15, 16, 17};

// -65535 * 65537 * 641 * 6700417 = -(2^32 - 1)(2^32 + 1) = 1 - 2^64: a
// product 1 (mod 2^64) through negative products, so that a scan below K
// comes back to its own product and merges with younger scans.
const std::int32_t kBackToOne[] = {-65535, 65537, 641, 6700417};

const SignedClass kSignedClasses[] = {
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

const std::int32_t kSignedThresholds[] = {2, 16, 17, 100, 46341, kMax, -3};

// Push sizes around the kernel's stretch, the element steps' limit and the
// console program's blocks.
const std::size_t kSignedPushSizes[] = {1,  5,  7,  8,   9,   31,  32,   33,
                                        63, 64, 65, 127, 128, 129, 1000, 16384};

TEST(SignedStretches, ChunkedPushesAgreeWithTheLiteralScan) {
  std::mt19937_64 rng(30);
  std::uniform_int_distribution<std::size_t> pick_size(0, std::size(kSignedPushSizes) - 1);
  for (const auto& c : kSignedClasses) {
    for (const std::int32_t K : kSignedThresholds) {
      const auto a = c.make(rng, 1500);
      check_chunked(
          a, K, [&] { return kSignedPushSizes[pick_size(rng)]; }, c.name);
      if (HasFatalFailure()) return;
    }
  }
}

// As the console program pushes: 16384 at a time, the count checked after
// each against the array routine, and at the end against the literal scan
// where that is quick (no 0 and no long-lived scans).
TEST(SignedStretches, SixteenKPushesAgreeWithTheArrayRoutine) {
  std::mt19937_64 rng(31);
  for (const auto& c : kSignedClasses) {
    const auto a = c.make(rng, 3 * 16384 + 5);
    for (const std::int32_t K : {16, 100, kMax}) {
      RunCounter counter(K);
      for (std::size_t pos = 0; pos < a.size();) {
        const std::size_t n = std::min<std::size_t>(16384, a.size() - pos);
        counter.push(std::span(a).subspan(pos, n));
        pos += n;
        ASSERT_EQ(counter.count(), count_SubArray_Product_Less_Than_K(std::span(a).first(pos), K))
            << c.name << ", K " << K << ", after " << pos;
      }
      if (std::string_view(c.name) == "int32" || std::string_view(c.name) == "wrapping_to_zero") {
        EXPECT_EQ(static_cast<std::uint64_t>(counter.count()), literal_count(a, K))
            << c.name << ", K " << K;
      }
    }
  }
}

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return a + b < a ? UINT64_MAX : a + b;
}

std::uint64_t mul_saturating(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// The literal scan of a[0..n) from product p: the runs it counts, and how it
// ends (its product: >= K if it ended, 0 if it became 0).
struct Walk {
  std::uint64_t runs;
  std::uint64_t product;
};

Walk walk(const std::vector<std::int32_t>& a, std::size_t from, std::uint64_t p, std::int64_t K) {
  std::uint64_t runs = 0;
  for (std::size_t t = from; t < a.size(); ++t) {
    p *= static_cast<std::uint64_t>(static_cast<std::int64_t>(a[t]));
    if (static_cast<std::int64_t>(p) >= K) return {runs, p};
    if (p == 0) return {a.size() - from, 0};
    ++runs;
  }
  return {runs, p};
}

struct SignedKernelUnderTest {
  const char* name;
  detail::SignedKernel run;
  bool available;
};

// Every signed kernel this CPU can run, called directly on stretches of every
// length with carried groups (more than eight too, and multiplicities that
// saturate the count), against the literal scan of each group and start.
TEST(SignedKernels, AgreeWithTheLiteralScanOfEachScan) {
  const std::vector<SignedKernelUnderTest> kernels = {
#if defined(__x86_64__)
    {"avx512", detail::signed_block_avx512, detail::cpu_has_avx512()},
    {"avx2", detail::signed_block_avx2, detail::cpu_has_avx2()},
#endif
  };
  std::mt19937_64 rng(32);
  std::uniform_int_distribution<std::size_t> length(1, detail::kSignedBlock);
  std::uniform_int_distribution<std::size_t> group_count(0, 20);
  std::uniform_int_distribution<std::uint64_t> multiplicity(1, 1000);
  for (const SignedKernelUnderTest& kernel : kernels) {
    if (!kernel.available) continue;
    for (const auto& c : kSignedClasses) {
      for (int round = 0; round < 200; ++round) {
        for (const std::int32_t K : {2, 16, 17, 100, 46341, kMax}) {
          const std::size_t n = round < static_cast<int>(detail::kSignedBlock)
                                    ? static_cast<std::size_t>(round) + 1
                                    : length(rng);
          const auto a = c.make(rng, n);
          // Carried groups: nonzero products below K, small and large.
          std::vector<std::uint64_t> products;
          std::vector<std::uint64_t> scans;
          for (std::size_t g = group_count(rng); g > 0; --g) {
            std::uint64_t p = 0;
            switch (g % 3) {
              case 0:
                p = std::uniform_int_distribution<std::uint64_t>(
                    1, static_cast<std::uint64_t>(K) - 1)(rng);
                break;
              case 1:
                p = static_cast<std::uint64_t>(-static_cast<std::int64_t>(g));
                break;
              default:
                p = rng() | (std::uint64_t{1} << 63);
                break;
            }
            products.push_back(p);
            scans.push_back(one_in(rng, 10) ? UINT64_MAX / 3 : multiplicity(rng));
          }

          std::uint64_t runs = 0;
          std::uint64_t zero_scans = 0;
          std::vector<std::pair<std::uint64_t, std::uint64_t>> kept;
          for (std::size_t g = 0; g < products.size(); ++g) {
            const Walk w = walk(a, 0, products[g], K);
            runs = add_saturating(runs, mul_saturating(scans[g], w.runs));
            if (w.product == 0) {
              zero_scans = add_saturating(zero_scans, scans[g]);
            } else if (static_cast<std::int64_t>(w.product) < K) {
              kept.emplace_back(w.product, scans[g]);
            }
          }
          std::map<std::uint64_t, std::uint64_t> survivors;
          for (std::size_t s = 0; s < n; ++s) {
            const Walk w = walk(a, s, 1, K);
            runs = add_saturating(runs, w.runs);
            if (w.product == 0) {
              ++zero_scans;
            } else if (static_cast<std::int64_t>(w.product) < K) {
              ++survivors[w.product];
            }
          }

          detail::SignedBlock out;
          auto got_products = products;
          auto got_scans = scans;
          const std::size_t groups = kernel.run(a.data(), n, K, got_products.data(),
                                                got_scans.data(), products.size(), out);
          const auto where = [&] {
            return std::string(kernel.name) + ", " + c.name + ", K " + std::to_string(K) +
                   ", groups " + testing::PrintToString(products) + ", " +
                   testing::PrintToString(a);
          };
          ASSERT_EQ(out.runs, runs) << where();
          ASSERT_EQ(out.zero_scans, zero_scans) << where();
          ASSERT_EQ(groups, kept.size()) << where();
          for (std::size_t g = 0; g < groups; ++g) {
            ASSERT_EQ(got_products[g], kept[g].first) << where();
            ASSERT_EQ(got_scans[g], kept[g].second) << where();
          }
          std::map<std::uint64_t, std::uint64_t> got_survivors;
          for (std::size_t k = 0; k < out.survivors; ++k) {
            ASSERT_TRUE(got_survivors.emplace(out.products[k], out.scans[k]).second)
                << "the same product twice, " << where();
          }
          ASSERT_EQ(got_survivors, survivors) << where();
        }
      }
    }
  }
}

}  // namespace
