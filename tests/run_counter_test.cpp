// RunCounter against the literal scan: the table of cases in one push and
// element by element, random chunks (empty ones too) with copies, zeros in
// O(1), saturation, moves, wrapped products on the heap, and long inputs of
// every class that takes a path of its own, in pushes around the counter's
// block sizes, with the counting kernels of every implementation this CPU
// runs.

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
          whole.resize(whole.size() + static_cast<std::size_t>(z), 0);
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
      const std::uint64_t expected = literal_count(a, K);
      for (const auto* implementation : counting_implementations()) {
        RunCounter counter(K, *implementation);
        for (std::size_t pos = 0; pos < a.size(); pos += 16384) {
          counter.push(std::span(a).subspan(pos, std::min<std::size_t>(16384, a.size() - pos)));
        }
        EXPECT_EQ(static_cast<std::uint64_t>(counter.count()), expected)
            << implementation->name << ", " << c.name << ", K " << K;
      }
    }
  }
}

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
      for (const auto* implementation : counting_implementations()) {
        RunCounter counter(K, *implementation);
        for (std::size_t pos = 0; pos < a.size();) {
          const std::size_t n = std::min<std::size_t>(16384, a.size() - pos);
          counter.push(std::span(a).subspan(pos, n));
          pos += n;
          ASSERT_EQ(counter.count(), count_SubArray_Product_Less_Than_K(std::span(a).first(pos), K))
              << implementation->name << ", " << c.name << ", K " << K << ", after " << pos;
        }
        if (std::string_view(c.name) == "int32" || std::string_view(c.name) == "wrapping_to_zero") {
          EXPECT_EQ(static_cast<std::uint64_t>(counter.count()), literal_count(a, K))
              << implementation->name << ", " << c.name << ", K " << K;
        }
      }
    }
  }
}

}  // namespace
