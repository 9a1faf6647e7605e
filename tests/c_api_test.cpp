// The C interface against the C++ one it wraps: the same counts on random
// inputs pushed in random pieces with runs of zeros between them, and memory
// running out reported as NULL and -1, never as an exception.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "failing_allocations.h"
#include "literal_scan.h"
#include "subarray-product.h"

namespace {

using failing_allocations::FailingAllocations;
using subarray_product::RunCounter;
using subarray_product::reference::literal_count;

constexpr std::int32_t kMin = INT32_MIN;
constexpr std::int32_t kMax = INT32_MAX;

struct CounterDeleter {
  void operator()(subarray_product_counter* c) const { subarray_product_counter_free(c); }
};
using Counter = std::unique_ptr<subarray_product_counter, CounterDeleter>;

// Values for every path of the counter: zeros and units, runs of positive
// elements (which long draws from the second pool give), wrapping products,
// values around the thresholds.
const std::vector<std::vector<std::int32_t>> kPools = {
    {1, -1, 0, 2, -2, 16, 46341, kMin, kMax},
    {1, 1, 1, 2, 3, 5, 15, 16, 17},
    {-3, -2, -1, 0, 1, 2, 3},
    {kMin, kMin + 1, kMax, kMax - 1, -1, 1, 0, 65536, -65536},
};
const std::int32_t kThresholds[] = {kMin, -1, 0, 1, 2, 16, 17, 46341, kMax};

// The header's example of inputs that keep more scans running than the
// counter's fixed groups hold: alternating 1 - 2^22 and 1 + 2^22, whose
// wrapped products keep landing below K and differ from scan to scan.
std::vector<std::int32_t> wrapping_input(std::size_t size) {
  std::vector<std::int32_t> a(size);
  for (std::size_t i = 0; i < size; ++i) a[i] = i % 2 == 0 ? 1 - (1 << 22) : 1 + (1 << 22);
  return a;
}

TEST(CApi, RandomPiecesAgreeWithRunCounter) {
  std::mt19937_64 rng(1101);
  std::uniform_int_distribution<std::size_t> piece(0, 40);
  std::uniform_int_distribution<int> action(0, 4);
  for (const auto& pool : kPools) {
    std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
    for (int round = 0; round < 40; ++round) {
      for (const std::int32_t K : kThresholds) {
        RunCounter expected(K);
        const Counter counter(subarray_product_counter_new(K));
        ASSERT_NE(counter, nullptr);
        std::vector<std::int32_t> whole;  // everything pushed, zeros written out
        for (int step = 0; step < 12; ++step) {
          if (action(rng) == 0) {
            const std::uint64_t zeros = piece(rng);
            expected.push_zeros(zeros);
            ASSERT_EQ(subarray_product_counter_push_zeros(counter.get(), zeros), 0);
            whole.resize(whole.size() + static_cast<std::size_t>(zeros), 0);
          } else {
            std::vector<std::int32_t> a(piece(rng));
            for (auto& x : a) x = pool[pick(rng)];
            expected.push(a);
            ASSERT_EQ(subarray_product_counter_push(counter.get(), a.data(), a.size()), 0);
            whole.insert(whole.end(), a.begin(), a.end());
          }
          ASSERT_EQ(subarray_product_counter_count(counter.get()), expected.count())
              << "K " << K << ", " << testing::PrintToString(whole);
        }
        const std::int64_t exact = count_SubArray_Product_Less_Than_K(whole, K);
        ASSERT_EQ(subarray_product_count(whole.data(), whole.size(), K), exact);
        ASSERT_EQ(subarray_product_counter_count(counter.get()), exact);
        ASSERT_EQ(static_cast<std::uint64_t>(exact), literal_count(whole, K));
      }
    }
  }
}

TEST(CApi, EmptyInputsMayBeNull) {
  EXPECT_EQ(subarray_product_count(nullptr, 0, 16), 0);
  const Counter counter(subarray_product_counter_new(16));
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(subarray_product_counter_push(counter.get(), nullptr, 0), 0);
  EXPECT_EQ(subarray_product_counter_push_zeros(counter.get(), 0), 0);
  EXPECT_EQ(subarray_product_counter_count(counter.get()), 0);
  subarray_product_counter_free(nullptr);
}

TEST(CApi, CountsPast32BitsAndSaturates) {
  const std::vector<std::int32_t> ones(65536, 1);
  EXPECT_EQ(subarray_product_count(ones.data(), ones.size(), 16), 2147516416);
  const Counter counter(subarray_product_counter_new(16));
  ASSERT_NE(counter, nullptr);
  ASSERT_EQ(subarray_product_counter_push_zeros(counter.get(), 2147483647), 0);
  EXPECT_EQ(subarray_product_counter_count(counter.get()), 2305843008139952128);
  ASSERT_EQ(subarray_product_counter_push_zeros(counter.get(), UINT64_MAX), 0);
  EXPECT_EQ(subarray_product_counter_count(counter.get()), INT64_MAX);
}

TEST(CApi, WrappingInputAgreesWithTheLiteralScan) {
  // Enough elements for the counter's groups to move to the heap.
  const auto a = wrapping_input(600);
  const Counter counter(subarray_product_counter_new(16));
  ASSERT_NE(counter, nullptr);
  ASSERT_EQ(subarray_product_counter_push(counter.get(), a.data(), a.size()), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(subarray_product_counter_count(counter.get())),
            literal_count(a, 16));
}

TEST(CApiOutOfMemory, NewReturnsNull) {
  subarray_product_counter* counter = nullptr;
  {
    const FailingAllocations failing;
    counter = subarray_product_counter_new(16);
  }
  EXPECT_EQ(counter, nullptr);
  subarray_product_counter_free(counter);
}

TEST(CApiOutOfMemory, PushReturnsMinusOne) {
  const std::vector<std::int32_t> small{10, 5, 2, 6};
  const auto a = wrapping_input(600);
  const Counter counter(subarray_product_counter_new(16));
  ASSERT_NE(counter, nullptr);
  int small_pushed = 0;
  int zeros_pushed = 0;
  std::int64_t count_before = 0;
  int wrapping_pushed = 0;
  {
    const FailingAllocations failing;
    // Input that needs no memory still goes in.
    small_pushed = subarray_product_counter_push(counter.get(), small.data(), small.size());
    zeros_pushed = subarray_product_counter_push_zeros(counter.get(), 3);
    count_before = subarray_product_counter_count(counter.get());
    wrapping_pushed = subarray_product_counter_push(counter.get(), a.data(), a.size());
  }
  EXPECT_EQ(small_pushed, 0);
  EXPECT_EQ(zeros_pushed, 0);
  EXPECT_EQ(static_cast<std::uint64_t>(count_before),
            literal_count(std::vector<std::int32_t>{10, 5, 2, 6, 0, 0, 0}, 16));
  EXPECT_EQ(wrapping_pushed, -1);
  // The deleter frees the counter, whatever its state (the leak checker of
  // the sanitizer run would see what it missed).
}

TEST(CApiOutOfMemory, TheArrayCountStaysExact) {
  const auto a = wrapping_input(600);
  std::int64_t count = 0;
  {
    const FailingAllocations failing;
    count = subarray_product_count(a.data(), a.size(), 16);
  }
  EXPECT_EQ(static_cast<std::uint64_t>(count), literal_count(a, 16));
}

}  // namespace
