// Every counting kernel of every implementation this CPU runs, called
// directly: the positive-run kernels against the literal count of a run by
// itself and its non-1 elements, and the signed-stretch kernels against the
// literal scan of each carried group and each start.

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

struct Kernel {
  const char* name;
  detail::PositiveRunFn run;
  std::int32_t max_k;
};

// Every kernel this CPU can run, each called directly: its in-run count is
// the literal count of the run by itself, and its compressed elements are the
// run's non-1 elements with their positions; and the one the dispatcher
// picks for K <= 16 on this CPU.
TEST(PositiveKernels, AgreeWithTheLiteralScanOnRuns) {
  std::vector<Kernel> kernels = {{"portable, any K", detail::positive_run_portable, kMax}};
  for (const detail::Implementation& implementation : detail::implementations()) {
    if (implementation.supported()) {
      kernels.push_back({implementation.name, implementation.positive_run, 16});
    }
  }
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
  detail::SignedStretchFn run;
};

// Every signed kernel this CPU can run, called directly on stretches of every
// length with carried groups (more than eight too, and multiplicities that
// saturate the count), against the literal scan of each group and start.
TEST(SignedKernels, AgreeWithTheLiteralScanOfEachScan) {
  std::vector<SignedKernelUnderTest> kernels;
  for (const detail::Implementation& implementation : detail::implementations()) {
    if (implementation.supported() && implementation.signed_stretch != nullptr) {
      kernels.push_back({implementation.name, implementation.signed_stretch});
    }
  }
  auto scratch = std::make_unique<detail::Scratch>();
  std::mt19937_64 rng(32);
  std::uniform_int_distribution<std::size_t> length(1, detail::kSignedBlock);
  std::uniform_int_distribution<std::size_t> group_count(0, 20);
  std::uniform_int_distribution<std::uint64_t> multiplicity(1, 1000);
  for (const SignedKernelUnderTest& kernel : kernels) {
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

          detail::SignedBlock& out = scratch->stretch;
          auto got_products = products;
          auto got_scans = scans;
          const std::size_t groups =
              kernel.run(a.data(), n, K, {got_products.data(), got_scans.data(), products.size()},
                         scratch->work, out);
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
