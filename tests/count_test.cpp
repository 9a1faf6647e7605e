// The array routines: a table of cases over both overloads, the 32-bit
// overload's saturation, the trailing-zero count, and a differential test
// against the literal scan on many random arrays and thresholds.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "count_inputs.h"
#include "implementation.h"
#include "kernels/block.h"
#include "literal_scan.h"
#include "subarray-product.h"

namespace {

using namespace count_inputs;  // NOLINT(google-build-using-namespace): the shared inputs
using subarray_product::RunCounter;
using subarray_product::reference::literal_count;
using subarray_product::reference::prefix_count;
namespace detail = subarray_product::detail;

// `elements`, then `zeros` zeros, through the streaming counter.
std::int64_t count_with_trailing_zeros(std::span<const std::int32_t> elements, std::uint64_t zeros,
                                       std::int32_t K) {
  // The zeros reach the counter as a bare number, so a tail of two thousand million of them takes
  // no memory. They must be pushed after the elements, because a run that starts in the head may
  // continue into the tail.
  subarray_product::RunCounter counter(K);
  counter.push(elements);
  counter.push_zeros(zeros);
  return counter.count();
}

// Parameterised by one table row, so each row's expected count is held against both overloads and
// against the literal scan.
class CountCases : public testing::TestWithParam<Case> {};

TEST_P(CountCases, SpanOverload) {
  const Case& c = GetParam();
  EXPECT_EQ(count_SubArray_Product_Less_Than_K(c.elements, c.K), c.expected);
}

TEST_P(CountCases, PointerOverload) {
  const Case& c = GetParam();
  std::vector<int> copy(c.elements.begin(), c.elements.end());
  // The length goes in as an int and the result comes back in 32 bits, yet it is compared with the
  // same expected value as the exact overload. A row whose count passes INT_MAX would therefore
  // fail here.
  EXPECT_EQ(count_SubArray_Product_Less_Than_K(copy.data(), static_cast<int>(copy.size()), c.K),
            c.expected);
}

TEST_P(CountCases, AgreesWithTheLiteralScan) {
  const Case& c = GetParam();
  // This checks the table itself: a wrong expected value fails here even if both overloads agree
  // with it.
  EXPECT_EQ(static_cast<std::int64_t>(literal_count(c.elements, c.K)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, CountCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param_info) {
                           // The row's name becomes part of the test's name, so it must be unique
                           // and made of letters, digits and underscores.
                           return param_info.param.name;
                         });

TEST(PointerOverload, NonPositiveCountNeverReadsTheArray) {
  EXPECT_EQ(count_SubArray_Product_Less_Than_K(nullptr, 0, 16), 0);
  // A negative count turned into an unsigned length would be huge, and INT_MIN cannot even be
  // negated in an int. With a null array, one element read would crash the test.
  EXPECT_EQ(count_SubArray_Product_Less_Than_K(nullptr, -3, 16), 0);
  EXPECT_EQ(count_SubArray_Product_Less_Than_K(nullptr, INT_MIN, 16), 0);
}

TEST(PointerOverload, SaturatesPastInt32) {
  // 65535 ones: 2147450880 runs, still a 32-bit count; 65536 ones: 2147516416.
  std::vector<int> ones(65536, 1);
  // A product of ones is 1, below 16, so all n(n + 1) / 2 runs count. 65535 * 65536 / 2 lies 32767
  // below INT_MAX, and one more element adds 65536 runs, enough to pass it.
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
  // 1 * 2 * 3 = 6 is below 16 and a run with a zero has product 0, so every run counts: n =
  // 2000000000 gives 2000000000 * 2000000001 / 2.
  EXPECT_EQ(count_with_trailing_zeros(head, 1999999997, 16), 2000000001000000000);
  // The scan from 20 stops at once and never reaches the zeros.
  const std::vector<std::int32_t> big{20};
  // The 10 are the 4 * 5 / 2 runs inside the zeros. In the next check a threshold of 1 gives 0,
  // the runs of zeros included, although their product is below 1.
  EXPECT_EQ(count_with_trailing_zeros(big, 4, 16), 10);
  EXPECT_EQ(count_with_trailing_zeros(head, 1000, 1), 0);
}

TEST(TrailingZeros, SaturatesAtInt64Max) {
  // 2^33 zeros have 2^65 + 2^32 runs, past 64 bits. For UINT64_MAX zeros even n + 1 wraps to 0, so
  // a plain n(n + 1) / 2 would yield 0 instead of the limit.
  EXPECT_EQ(count_with_trailing_zeros(std::span<const std::int32_t>{}, std::uint64_t{1} << 33, 16),
            INT64_MAX);
  EXPECT_EQ(count_with_trailing_zeros(std::span<const std::int32_t>{}, UINT64_MAX, 16), INT64_MAX);
}

TEST(Differential, RandomArraysFromPools) {
  // The fixed seed repeats the same arrays on every run with the same standard library, so a
  // reported failure can be reproduced.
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
    // One array per pool, far longer than the 96 elements of the test above. Its count is at most
    // 3000 * 3001 / 2 = 4501500.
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
      // The same input written out: the head followed by z real zeros. Both lengths may be 0,
      // which covers an empty head, an empty tail and no input at all.
      whole.resize(head.size() + static_cast<std::size_t>(z), 0);
      for (const std::int32_t K : kThresholds) {
        ASSERT_EQ(static_cast<std::uint64_t>(count_with_trailing_zeros(head, z, K)),
                  literal_count(whole, K))
            << "K " << K << ", zeros " << z << ", " << testing::PrintToString(head);
      }
    }
  }
}

}  // namespace
