// The counting routine: a table of cases over both overloads, the 32-bit
// overload's saturation, the trailing-zero count, and a differential test
// against the literal scan on many random arrays and thresholds.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "count_runs.h"
#include "literal_scan.h"
#include "subarray-product.h"

namespace {

using subarray_product::count_with_trailing_zeros;
using subarray_product::reference::literal_count;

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

TEST(Differential, ByteElementsMatchTheLiteralScan) {
  // The console program keeps elements that fit in a byte a byte each.
  std::mt19937_64 rng(13);
  std::uniform_int_distribution<std::size_t> length(0, 60);
  std::uniform_int_distribution<std::uint64_t> zeros(0, 5);
  for (const auto& pool : kPools) {
    std::vector<std::int32_t> small;
    for (const std::int32_t x : pool) {
      if (x >= INT8_MIN && x <= INT8_MAX) small.push_back(x);
    }
    small.push_back(INT8_MIN);
    small.push_back(INT8_MAX);
    for (int round = 0; round < 200; ++round) {
      const auto wide = random_array(rng, small, length(rng));
      const std::vector<std::int8_t> bytes(wide.begin(), wide.end());
      const std::uint64_t z = zeros(rng);
      auto whole = wide;
      whole.resize(wide.size() + z, 0);
      for (const std::int32_t K : kThresholds) {
        ASSERT_EQ(static_cast<std::uint64_t>(
                      count_with_trailing_zeros(std::span<const std::int8_t>(bytes), z, K)),
                  literal_count(whole, K))
            << "K " << K << ", zeros " << z << ", " << testing::PrintToString(wide);
      }
    }
  }
}

}  // namespace
