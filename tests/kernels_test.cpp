// Every counting kernel of every implementation this CPU runs, called
// directly: the positive-run kernels against the literal count of a run by
// itself and its non-1 elements, and the signed-stretch kernels against the
// literal scan of each carried group and each start.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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
#include "kernels/avx2/avx2.h"
#include "kernels/avx512/avx512.h"
#include "kernels/block.h"
#include "kernels/broken_pass.h"
#include "kernels/sse4/sse4.h"
#include "kernels/target.h"
#include "literal_scan.h"
#include "subarray-product.h"

namespace {

using namespace count_inputs;  // NOLINT(google-build-using-namespace): the shared inputs
using subarray_product::RunCounter;
using subarray_product::reference::literal_count;
using subarray_product::reference::prefix_count;
namespace detail = subarray_product::detail;
namespace kernels = subarray_product::kernels;

struct Kernel {
  const char* name;
  detail::PositiveRunFn run;
  std::int32_t max_k;  // the largest K it takes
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

// Carried groups for a block: nonzero products below K, small, negative and
// large negative ones, with multiplicities that saturate the count at times.
void carried_groups(std::mt19937_64& rng, std::int32_t K, std::vector<std::uint64_t>& products,
                    std::vector<std::uint64_t>& scans) {
  std::uniform_int_distribution<std::size_t> group_count(0, 20);
  std::uniform_int_distribution<std::uint64_t> multiplicity(1, 1000);
  products.clear();
  scans.clear();
  for (std::size_t g = group_count(rng); g > 0; --g) {
    std::uint64_t p = 0;
    switch (g % 3) {
      case 0:
        p = std::uniform_int_distribution<std::uint64_t>(1, static_cast<std::uint64_t>(K) - 1)(rng);
        break;
      case 1:
        p = static_cast<std::uint64_t>(-static_cast<std::int64_t>(g));
        break;
      default:
        p = rng() | (std::uint64_t{1} << 63);
        break;
    }
    if (std::find(products.begin(), products.end(), p) != products.end()) continue;
    products.push_back(p);
    scans.push_back(one_in(rng, 10) ? UINT64_MAX / 3 : multiplicity(rng));
  }
}

// A block kernel on a with the carried groups, against the literal scan of
// each group and each start: the runs, the scans at 0, the carried groups
// kept (in order, with their products) and the survivors by product. A
// kernel for few breaks may stop short of a long stretch (never of a short
// one): then against the elements it took.
template <typename Kernel>
void check_block(const std::string& what, Kernel kernel, const std::vector<std::int32_t>& a,
                 std::int32_t K, const std::vector<std::uint64_t>& products,
                 const std::vector<std::uint64_t>& scans, detail::Scratch& scratch,
                 bool few_breaks = false) {
  auto got_products = products;
  auto got_scans = scans;
  const std::size_t groups = kernel(
      a.data(), a.size(), K, {got_products.data(), got_scans.data(), products.size()}, scratch);
  std::size_t taken = a.size();
  if (few_breaks) {
    taken = scratch.sparse.taken;
    ASSERT_LE(taken, a.size()) << what;
    ASSERT_GE(taken, std::min(a.size(), detail::kShortSparseBlock)) << what;
  }
  const std::vector<std::int32_t> took(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(taken));

  std::uint64_t runs = 0;
  std::uint64_t zero_scans = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> kept;
  for (std::size_t g = 0; g < products.size(); ++g) {
    const Walk w = walk(took, 0, products[g], K);
    runs = add_saturating(runs, mul_saturating(scans[g], w.runs));
    if (w.product == 0) {
      zero_scans = add_saturating(zero_scans, scans[g]);
    } else if (static_cast<std::int64_t>(w.product) < K) {
      kept.emplace_back(w.product, scans[g]);
    }
  }
  std::map<std::uint64_t, std::uint64_t> survivors;
  for (std::size_t s = 0; s < took.size(); ++s) {
    const Walk w = walk(took, s, 1, K);
    runs = add_saturating(runs, w.runs);
    if (w.product == 0) {
      zero_scans = add_saturating(zero_scans, 1);
    } else if (static_cast<std::int64_t>(w.product) < K) {
      ++survivors[w.product];
    }
  }

  const detail::BlockCount& out = scratch.count;
  const auto where = [&] {
    return what + ", K " + std::to_string(K) + ", groups " + testing::PrintToString(products) +
           ", took " + std::to_string(taken) + " of " + testing::PrintToString(a);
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

// Every kernel for stretches of any sign this CPU can run, called directly
// on stretches of every length with carried groups (more than eight too):
// each family's signed-stretch kernel for every K, and its kernel for few
// breaks for the K it takes (all inputs, few breaks or not).
TEST(SignedKernels, AgreeWithTheLiteralScanOfEachScan) {
  struct Kind {
    const char* name;
    detail::BlockFn detail::Implementation::*kernel;
    std::vector<std::int32_t> thresholds;
    std::size_t most;  // elements a stretch
  };
  const Kind kinds[] = {
      {"",
       &detail::Implementation::signed_stretch,
       {2, 16, 17, 100, 46341, kMax},
       detail::kSignedBlock},
      {" few breaks",
       &detail::Implementation::sparse_stretch,
       {2, 3, 5, 15, 16},
       detail::kSparseBlock},
  };
  auto scratch = std::make_unique<detail::Scratch>();
  std::mt19937_64 rng(32);
  std::vector<std::uint64_t> products;
  std::vector<std::uint64_t> scans;
  for (const Kind& kind : kinds) {
    const bool few_breaks = kind.kernel == &detail::Implementation::sparse_stretch;
    for (const detail::Implementation& implementation : detail::implementations()) {
      const detail::BlockFn kernel = implementation.*kind.kernel;
      if (!implementation.supported() || kernel == nullptr) continue;
      std::size_t long_stretches = 0;  // taken past kShortSparseBlock
      for (const auto& c : kSignedClasses) {
        for (int round = 0; round < 200; ++round) {
          for (const std::int32_t K : kind.thresholds) {
            // Every length up to 128, then any up to the kernel's most,
            // the most itself included.
            const std::size_t n =
                round < 128      ? static_cast<std::size_t>(round) + 1
                : round % 8 == 0 ? kind.most
                                 : std::uniform_int_distribution<std::size_t>(1, kind.most)(rng);
            const auto a = c.make(rng, n);
            carried_groups(rng, K, products, scans);
            // The plain kernel takes the scans' first steps in one of two
            // ways, chosen from the stretch before: every other round each.
            scratch->work.step_by_step_for = static_cast<std::uint8_t>(round % 2);
            check_block(std::string(implementation.name) + kind.name + ", " + c.name, kernel, a, K,
                        products, scans, *scratch, few_breaks);
            if (HasFatalFailure()) return;
            long_stretches += few_breaks && scratch->sparse.taken > detail::kShortSparseBlock;
          }
        }
      }
      if (few_breaks) {
        EXPECT_GT(long_stretches, 100U) << implementation.name << ": too few long stretches";
      }
    }
  }
}

// The kernel for few breaks on long stretches at the edge of its bound on
// the scans in a lane (a byte): words of 64 elements with exactly two
// elements other than 1 and -1 (2s), placed so that a scan runs on through
// up to 187 elements, taken whole; and with one such element a word, where
// it would be 256 scans, taken only as far as the bound holds. Some 1s are
// -1, so that the scans also pass negative elements (the snapshot's lanes)
// at that size. And scans that wrap around and come back below K, again
// and again. Against the literal scan, with and without carried groups.
TEST(SignedKernels, FewBreaksLongStretchesAtTheLanesBound) {
  // The positions of the 2s in each word, in turn.
  const std::vector<std::vector<std::size_t>> two_a_word = {{0, 1}, {0, 63}, {62, 63}};
  const std::vector<std::vector<std::size_t>> one_a_word = {{0}, {63}};
  const auto stretch = [](const std::vector<std::vector<std::size_t>>& layouts,
                          std::size_t minus_every) {
    std::vector<std::int32_t> a(detail::kSparseBlock, 1);
    for (std::size_t w = 0; 64 * w < a.size(); ++w) {
      for (const std::size_t at : layouts[w % layouts.size()]) {
        if (64 * w + at < a.size()) a[64 * w + at] = 2;
      }
    }
    for (std::size_t i = minus_every - 1; i < a.size(); i += minus_every) {
      if (a[i] == 1) a[i] = -1;
    }
    return a;
  };
  struct Case {
    const char* name;
    std::vector<std::int32_t> a;
    bool whole;
  };
  // 56 1s, then -65535 65537 641 6700417 (whose product is 1 modulo 2^64)
  // and -1 -1: every scan comes back to 1 at the last (a list group back
  // below K at a negative element), and they add up, as in a lane they
  // would pass 255.
  std::vector<std::int32_t> back_to_one;
  while (back_to_one.size() + 62 <= detail::kSparseBlock) {
    back_to_one.insert(back_to_one.end(), 56, 1);
    back_to_one.insert(back_to_one.end(), {-65535, 65537, 641, 6700417, -1, -1});
  }
  const Case cases[] = {
      {"back to 1 every 60", back_to_one, true},
      {"two 2s a word", stretch(two_a_word, detail::kSparseBlock + 1), true},
      {"two 2s a word, -1 every 97", stretch(two_a_word, 97), true},
      {"two 2s a word, -1 every 5", stretch(two_a_word, 5), true},
      {"one 2 a word", stretch(one_a_word, detail::kSparseBlock + 1), false},
      {"one 2 a word, -1 every 97", stretch(one_a_word, 97), false},
  };
  auto scratch = std::make_unique<detail::Scratch>();
  std::mt19937_64 rng(7);
  std::vector<std::uint64_t> products;
  std::vector<std::uint64_t> scans;
  for (const detail::Implementation& implementation : detail::implementations()) {
    if (!implementation.supported() || implementation.sparse_stretch == nullptr) continue;
    for (const Case& c : cases) {
      for (const std::int32_t K : {2, 9, 16}) {
        for (const bool carried : {false, true}) {
          if (carried) {
            carried_groups(rng, K, products, scans);
          } else {
            products.clear();
            scans.clear();
          }
          const std::string where = std::string(implementation.name) + ", " + c.name;
          check_block(where, implementation.sparse_stretch, c.a, K, products, scans, *scratch,
                      true);
          if (HasFatalFailure()) return;
          if (c.whole) {
            EXPECT_EQ(scratch->sparse.taken, c.a.size()) << where;
          } else {
            EXPECT_LT(scratch->sparse.taken, c.a.size()) << where;
          }
        }
      }
    }
  }
}

// The kernel for few breaks where its list groups (negative products held
// exactly) cross a segment of positive elements to the edge of wrapping
// around: a magnitude M times the segment's product P at 2^63 exactly, one
// factor past it, P passing 2^64 (once back below 2^63 in the same four
// factors); segments of every length mod 4 up to the wrap; wrapped products
// that come back to 1 at the next negative element, or meet a zero there.
// Each from every start, against the literal scan.
TEST(SignedKernels, FewBreaksAtTheEdgeOfWrapping) {
  const auto twos = [](std::size_t count) { return std::vector<std::int32_t>(count, 2); };
  const auto join = [](std::initializer_list<std::vector<std::int32_t>> parts) {
    std::vector<std::int32_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  struct Case {
    const char* name;
    std::vector<std::int32_t> a;
  };
  const Case cases[] = {
      // -1 then 2^63: -2^63, which is its own negation at the next -1.
      {"2^63 in twos", join({{-1}, twos(63), {-1, 3}})},
      {"2^63 in four factors", {5, -1, 65536, 65536, 65536, 32768, -1, 2}},
      {"2^63 times 2, wrapping to 0", join({{-1}, twos(64), {-1, 1}})},
      {"one factor past 2^63", {-1, 65536, 65536, 65536, 32768, 3, -1, 1}},
      // 3 * 2^61 < 2^63 < 3 * 2^62.
      {"3 times 2^61 and 2^62", join({{-3}, twos(61), {-1}, twos(2), {-3}, twos(62), {-2}})},
      // P past 2^64 in a four's inner product, or in the chain across fours.
      {"past 2^64 within four", {-2, kMax, kMax, kMax, 3, 5, 7, -1, 2}},
      // 2^32 (2^31 - 1)^2 = 2^32 (mod 2^64): the four's product wraps back
      // below 2^63, while -2 times the first three already wrapped to 2^33.
      {"past 2^64 and back within four", {-2, 65536, 65536, kMax, kMax, -1, 2}},
      {"past 2^64 across fours", {-2, 3, 5, 7, kMax, kMax, kMax, kMax, -1, 2}},
      {"segments of 60 to 62 twos", join({{-1}, twos(60), {-1}, twos(61), {-1}, twos(62), {-1}})},
      {"segments of 63 to 65 twos", join({{-1}, twos(63), {-1}, twos(64), {-3}, twos(65), {-5}})},
      {"segments of 66 and 67 twos", join({{-1}, twos(66), {-1}, twos(67), {-1}})},
      // -65535 * 65537 * 641 * 6700417 = 1 - 2^64: -1 after wrapping,
      // then 1 at the -1 (a list group back as a lane), or 0 at a zero.
      {"back to 1 at the break", {-65535, 65537, 641, -6700417, -1, 2, 2, -1}},
      {"back to 1, then a zero", {-65535, 65537, 641, -6700417, 0, 2, -1}},
      {"wrapped, then a zero", join({{-3}, twos(63), {0}, twos(3), {-1}})},
  };
  // The same after 300 elements of 1..20 with every 16th negated, so that
  // they happen in a long stretch, where a list group that comes back below
  // K stays one.
  std::vector<std::int32_t> lead(300);
  for (std::size_t i = 0; i < lead.size(); ++i) {
    lead[i] = static_cast<std::int32_t>(i * 7 % 20 + 1) * (i % 16 == 15 ? -1 : 1);
  }
  auto scratch = std::make_unique<detail::Scratch>();
  for (const detail::Implementation& implementation : detail::implementations()) {
    if (!implementation.supported() || implementation.sparse_stretch == nullptr) continue;
    for (const Case& c : cases) {
      for (const bool after_lead : {false, true}) {
        const std::vector<std::int32_t> whole = after_lead ? join({lead, c.a}) : c.a;
        ASSERT_LE(whole.size(), detail::kSparseBlock) << c.name;
        for (std::size_t start = 0; start < c.a.size(); ++start) {
          const std::vector<std::int32_t> a(whole.begin() + static_cast<std::ptrdiff_t>(start),
                                            whole.end());
          for (const std::int32_t K : {2, 3, 16}) {
            const std::string where =
                std::string(implementation.name) + ", " + c.name + (after_lead ? ", long" : "");
            check_block(where, implementation.sparse_stretch, a, K, {}, {}, *scratch, true);
            if (HasFatalFailure()) return;
            if (after_lead) {
              EXPECT_EQ(scratch->sparse.taken, a.size()) << where;
            }
          }
        }
      }
    }
  }
}

#if SUBARRAY_PRODUCT_TARGET_X86_64
// Every crossing of the few-breaks kernel's list groups this CPU runs,
// called directly against each group taken one element at a time: segments
// of every length up to the stretch's most (whole vectors, one more and one
// fewer), of small, large and power-of-two elements, and groups of any
// product, small negative ones that wrap inside the segment among them.
TEST(SignedKernels, FewBreaksCrossingsAgreeWithEachGroupStepByStep) {
  struct Crossing {
    const char* implementation;
    detail::CrossFn cross;
  };
  const Crossing crossings[] = {
      {"sse4", kernels::sse4::cross_exactly},
      {"avx2", kernels::avx2::cross_exactly},
      {"avx512", kernels::avx512::cross_exactly},
  };
  std::mt19937_64 rng(41);
  const auto element = [&rng](int kind) -> std::int32_t {
    switch (kind) {
      case 0:
        return std::uniform_int_distribution<std::int32_t>(1, 20)(rng);
      case 1:
        return std::int32_t{1} << std::uniform_int_distribution<int>(0, 3)(rng);
      case 2:
        return std::uniform_int_distribution<std::int32_t>(1, kMax)(rng);
      default:
        return rng() % 4 == 0 ? 3 : 1;
    }
  };
  const auto product = [&rng]() -> std::uint64_t {
    switch (rng() % 3) {
      case 0:  // a lane turned negative: -(1..15) * (1..20)
        return 0 - (rng() % 15 + 1) * (rng() % 20 + 1);
      case 1:
        return 0 - (std::uint64_t{1} << (rng() % 64));
      default:
        return rng();
    }
  };
  std::vector<std::uint64_t> products;
  std::vector<std::uint64_t> scans;
  std::vector<std::uint64_t> prefix(detail::kSparseBlock);
  for (const Crossing& crossing : crossings) {
    if (detail::find_implementation(crossing.implementation) == nullptr) continue;
    for (int round = 0; round < 3000; ++round) {
      const std::size_t n =
          std::uniform_int_distribution<std::size_t>(1, detail::kSparseBlock)(rng);
      std::vector<std::int32_t> a(n);
      const int kind = static_cast<int>(rng() % 4);
      for (std::int32_t& x : a) x = element(kind);
      const std::size_t from = rng() % 2 == 0 ? 0 : rng() % n;
      // Lengths around whole vectors, or any.
      std::size_t length = rng() % (n - from + 1);
      if (round % 2 == 0) {
        const std::size_t near = 8 * (rng() % 32) + rng() % 3 - 1;
        if (near <= n - from) length = near;
      }
      const std::size_t to = from + length;
      const auto K = static_cast<std::int64_t>(std::array{2, 5, 16}[rng() % 3]);
      products.resize(rng() % 16);
      scans.resize(products.size());
      for (std::size_t g = 0; g < products.size(); ++g) {
        products[g] = product();
        scans[g] = rng() % 200 + 1;
      }

      detail::Crossed want;
      std::vector<std::pair<std::uint64_t, std::uint64_t>> want_kept;
      for (std::size_t g = 0; g < products.size(); ++g) {
        std::uint64_t q = products[g];
        std::size_t j = from;
        for (; j < to; ++j) {
          q *= static_cast<std::uint64_t>(a[j]);
          if (static_cast<std::int64_t>(q) >= K || q == 0) break;
        }
        if (j == to) {
          want.runs += scans[g] * length;
          want_kept.emplace_back(q, scans[g]);
        } else if (q == 0) {
          want.runs += scans[g] * (n - from);
          want.zero_scans += scans[g];
        } else {
          want.runs += scans[g] * (j - from);
        }
      }

      auto got_products = products;
      auto got_scans = scans;
      detail::ListGroups list{got_products.data(), got_scans.data(), products.size()};
      const detail::Crossed got = crossing.cross(list, a.data(), from, to, n, K, prefix.data());
      const auto where = [&] {
        return std::string(crossing.implementation) + ", K " + std::to_string(K) + ", from " +
               std::to_string(from) + " to " + std::to_string(to) + ", groups " +
               testing::PrintToString(products) + ", " + testing::PrintToString(a);
      };
      ASSERT_EQ(got.runs, want.runs) << where();
      ASSERT_EQ(got.zero_scans, want.zero_scans) << where();
      ASSERT_EQ(list.size, want_kept.size()) << where();
      for (std::size_t g = 0; g < list.size; ++g) {
        ASSERT_EQ(got_products[g], want_kept[g].first) << where();
        ASSERT_EQ(got_scans[g], want_kept[g].second) << where();
      }
    }
  }
}
#endif

// Every first pass for the kernel for mostly positive stretches this CPU
// can run, the plain one first, each with its segment product.
struct BrokenPass {
  std::string name;
  detail::BrokenPassFn pass;
  detail::SegmentProductFn product;
  bool dense;  // it decides the scans that cross negative elements
};
std::vector<BrokenPass> broken_passes() {
  std::vector<BrokenPass> passes = {
      {"plain", detail::broken_pass_portable, detail::run_product, false}};
  for (const detail::Implementation& implementation : detail::implementations()) {
    if (implementation.supported() && implementation.broken_pass != nullptr &&
        implementation.broken_pass != detail::broken_pass_portable) {
      passes.push_back({implementation.name, implementation.broken_pass,
                        implementation.segment_product, implementation.dense_broken_pass});
    }
  }
  return passes;
}

// The inputs for the kernel for mostly positive stretches: class `which`
// of the positive classes with breaks and then the signed ones (of
// count_inputs.h), in a stretch whose length goes with `round` (0 to 29):
// kBlock, 32 to 34, 20 and 25, then random.
constexpr std::size_t kBrokenClasses = std::size(kPositiveClasses) + std::size(kSignedClasses);
std::pair<std::string, std::vector<std::int32_t>> broken_input(std::mt19937_64& rng,
                                                               std::size_t which, int round) {
  std::uniform_int_distribution<std::size_t> length(1, detail::kBlock);
  const std::size_t n = round == 0  ? detail::kBlock
                        : round < 4 ? 31 + static_cast<std::size_t>(round)
                        : round < 6 ? static_cast<std::size_t>(round) * 5
                                    : length(rng);
  if (which < std::size(kPositiveClasses)) {
    const PositiveClass& c = kPositiveClasses[which];
    return {std::string(c.name), positive_stretches(rng, c.pool, n, c.stretch, c.breaks)};
  }
  const SignedClass& c = kSignedClasses[which - std::size(kPositiveClasses)];
  return {std::string(c.name), c.make(rng, n)};
}

// Calls f(name, a, K) for each input of the kernel for mostly positive
// stretches (broken_input: every class, 30 rounds) with each K of the
// tests, until a fatal failure.
template <typename F>
void for_each_broken_input(std::mt19937_64& rng, const F& f) {
  for (std::size_t which = 0; which < kBrokenClasses; ++which) {
    for (int round = 0; round < 30; ++round) {
      const auto made = broken_input(rng, which, round);
      for (const std::int32_t K : {2, 3, 5, 15, 16}) {
        f(made.first, made.second, K);
        if (testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

// The kernel for mostly positive stretches with each first pass this CPU
// can run (the plain one too), on stretches of up to kBlock elements with
// rare breaks of every kind, and on inputs of any sign, with carried
// groups: it declines with the carried groups untouched, or takes a
// stretch from the front whose count and groups are the literal scan's.
TEST(BrokenRuns, AgreeWithTheLiteralScanOfEachScan) {
  auto scratch = std::make_unique<detail::Scratch>();
  std::mt19937_64 rng(34);
  std::vector<std::uint64_t> products;
  std::vector<std::uint64_t> scans;
  for (const BrokenPass& pass : broken_passes()) {
    std::size_t taken_whole = 0;
    for_each_broken_input(
        rng, [&](const std::string& name, const std::vector<std::int32_t>& a, std::int32_t K) {
          carried_groups(rng, K, products, scans);
          auto got_products = products;
          auto got_scans = scans;
          const std::size_t kept = detail::broken_block(
              pass.pass, pass.product, a.data(), a.size(), K,
              {got_products.data(), got_scans.data(), products.size()}, *scratch);
          const auto where = [&] { return pass.name + ", " + name + ", K " + std::to_string(K); };
          if (kept == detail::kDeclined) {
            ASSERT_EQ(got_products, products) << where();
            ASSERT_EQ(got_scans, scans) << where();
            return;
          }
          const std::size_t taken = scratch->broken.taken;
          ASSERT_GE(taken, std::min(a.size(), detail::kBrokenWindow)) << where();
          ASSERT_LE(taken, a.size()) << where();
          taken_whole += taken == a.size() ? 1U : 0U;
          // The same stretch again, by itself, against the literal scan.
          const std::vector<std::int32_t> stretch(a.begin(),
                                                  a.begin() + static_cast<std::ptrdiff_t>(taken));
          const auto block = [&](const std::int32_t* elements, std::size_t size, std::int64_t k,
                                 const detail::Groups& carried, detail::Scratch& s) {
            const std::size_t groups =
                detail::broken_block(pass.pass, pass.product, elements, size, k, carried, s);
            EXPECT_EQ(s.broken.taken, size) << where();
            return groups;
          };
          check_block(where(), block, stretch, K, products, scans, *scratch);
        });
    if (HasFatalFailure()) return;
    EXPECT_GT(taken_whole, 100U) << pass.name << ": the kernel took too few whole inputs";
  }
}

// The kernel with `pass` on a fixture a it must take whole, without
// carried groups, against the literal scan.
void check_whole_broken_block(const std::string& where, const BrokenPass& pass,
                              const std::vector<std::int32_t>& a, std::int32_t K,
                              detail::Scratch& scratch) {
  const auto block = [&](const std::int32_t* elements, std::size_t size, std::int64_t k,
                         const detail::Groups& carried, detail::Scratch& s) {
    const std::size_t groups =
        detail::broken_block(pass.pass, pass.product, elements, size, k, carried, s);
    EXPECT_NE(groups, detail::kDeclined) << where;
    EXPECT_EQ(s.broken.taken, size) << where;
    return groups;
  };
  check_block(where, block, a, K, {}, {}, scratch);
}

// The scans that a dense pass decides past a negative element, at the edge
// of its bound on bits, in 128 elements with six negative elements (so that
// a dense pass decides them, and every pass takes them whole): 3 and 5
// (product 15), then a negative element y where the magnitude reaches K, e
// factors f and y again. With y = -2 and f = 2 the bits from y to y sum to
// e + 2, within 63 with bw(15) = 4 up to e = 57, where the product at the
// second y is 15 * 2^59 < 2^63; at e = 58 it is 15 * 2^60, which wraps.
// With -1024 and 1024 the edge is at e = 3 and 4; INT32_MIN never passes
// the bound (and always wraps).
TEST(BrokenRuns, CrossingScansAtTheEdgeOfTheBoundOnBits) {
  struct Case {
    std::int32_t negative;
    std::int32_t factor;
    std::size_t fewest;
    std::size_t most;
  };
  const Case cases[] = {{-2, 2, 50, 62}, {-1024, 1024, 0, 6}, {INT32_MIN, 2, 0, 8}};
  std::vector<std::int32_t> start(32, 1);
  start[5] = -3;
  start[20] = -2;
  start[9] = start[14] = 3;
  auto scratch = std::make_unique<detail::Scratch>();
  for (const BrokenPass& pass : broken_passes()) {
    for (const Case& c : cases) {
      for (std::size_t e = c.fewest; e <= c.most; ++e) {
        std::vector<std::int32_t> a = start;
        a.insert(a.end(), {3, 5, c.negative});
        a.insert(a.end(), e, c.factor);
        a.push_back(c.negative);
        const std::size_t used = a.size();
        a.resize(128, 1);
        for (const std::size_t i : {70U, 80U, 100U, 110U}) {
          if (i >= used) a[i] = 2;  // no window of 1s alone
        }
        a[120] = a[124] = -3;
        for (const std::int32_t K : {2, 8, 15, 16}) {
          check_whole_broken_block(pass.name + ", e " + std::to_string(e) + " of " +
                                       std::to_string(c.factor) + " after " +
                                       std::to_string(c.negative),
                                   pass, a, K, *scratch);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// Products that wrap around at the negative element that ends a segment,
// where the kernel decides the usual long scans' ends without walking
// them: a scan of product 15 before -1024, then four factors of 1024,
// reaches 15 * 2^60 at the next -1024, which wraps to a negative product
// that runs on; with a smaller product, or fewer factors, it ends there.
TEST(BrokenRuns, ProductsThatWrapAtTheNextNegativeElement) {
  const std::vector<std::int32_t> middles[] = {
      {3, 5, -1024, 1024, 1024, 1024, 1024, -1024}, {15, -1024, 1024, 1024, 1024, 1024, -1024},
      {2, 3, -1024, 1024, 1024, 1024, 1024, -1024}, {3, 5, -1024, 1024, 1024, 1024, -1024},
      {3, 5, -1023, 1025, 1024, 1024, 1023, -1024}, {3, 5, -1024, 1024, 1024, 1024, 1024, -1}};
  auto scratch = std::make_unique<detail::Scratch>();
  for (const BrokenPass& pass : broken_passes()) {
    for (const auto& middle : middles) {
      std::vector<std::int32_t> a(40, 1);
      a.insert(a.end(), middle.begin(), middle.end());
      a.resize(64, 1);
      for (const std::int32_t K : {2, 15, 16}) {
        check_whole_broken_block(pass.name + ", " + testing::PrintToString(middle), pass, a, K,
                                 *scratch);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// The usual long scans decided from the pass's bound on the magnitudes, at
// its edge: e factors between two negative elements, after a start whose
// product reaches the first of them. With 2 and -2 (|x| <= 2^1, c = 4) the
// bound settles e <= 56 (e + 3 + 4 <= 63); at e = 58 a start of product 8
// reaches 2^63 at the second -2, which wraps, so its scan must be walked.
// With 63 or 64 and -64 no bound is made and the exact products decide
// (e = 8 wraps 15 * 2^60). Whole windows of 32, as the AVX2 pass makes its
// bound only from those.
TEST(BrokenRuns, UsualEndsAtTheEdgeOfTheMagnitudeBound) {
  struct Case {
    std::vector<std::int32_t> start;
    std::int32_t factor;
    std::int32_t negative;
    std::size_t fewest;
    std::size_t most;
  };
  const Case cases[] = {
      {{2, 2, 2}, 2, -2, 54, 62}, {{3, 5}, 64, -64, 3, 10}, {{3, 5}, 63, -64, 3, 10}};
  auto scratch = std::make_unique<detail::Scratch>();
  for (const BrokenPass& pass : broken_passes()) {
    for (const Case& c : cases) {
      for (std::size_t e = c.fewest; e <= c.most; ++e) {
        std::vector<std::int32_t> a(40, 1);
        a.insert(a.end(), c.start.begin(), c.start.end());
        a.push_back(c.negative);
        a.insert(a.end(), e, c.factor);
        a.push_back(c.negative);
        a.resize((a.size() + 31) / 32 * 32, 1);
        for (const std::int32_t K : {2, 8, 15, 16}) {
          check_whole_broken_block(
              pass.name + ", e " + std::to_string(e) + " of " + std::to_string(c.factor), pass, a,
              K, *scratch);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// The long scans decided with their own product p before the negative
// element they reach first, in stretches the kernel takes whole:
// - powers of two past it whose product passes 2^63 bring the product to 0
//   (-2^63 is still negative, and one more factor of 2 makes it 0), unless
//   p or an entry on the way is not a power of two (3 * -2^62 wraps to
//   2^62, which ends the scan), at 60 to 67 bits in all, with the last
//   four in a 16;
// - two negative elements close together make the product positive again,
//   p times the magnitudes between: K or more ends the scan at the second,
//   below K it goes on with that product.
TEST(BrokenRuns, ScansDecidedWithTheirOwnProduct) {
  const auto repeat = [](std::size_t count, std::int32_t x) {
    return std::vector<std::int32_t>(count, x);
  };
  std::vector<std::vector<std::int32_t>> middles;
  const std::vector<std::int32_t> starts[] = {{}, {2}, {2, 2}, {4}, {2, 4}, {3}, {5}, {3, 5}};
  for (const auto& start : starts) {
    for (const std::int32_t negative : {-1, -2, -4, -3}) {
      for (std::size_t bits = 60; bits <= 67; ++bits) {
        for (const std::vector<std::int32_t>& end :
             {std::vector<std::int32_t>{-1}, std::vector<std::int32_t>{0, 2, 2, -1},
              std::vector<std::int32_t>{}}) {
          std::vector<std::int32_t> m = start;
          m.push_back(negative);
          const auto twos = repeat(bits - 4, 2);
          m.insert(m.end(), twos.begin(), twos.end());
          m.push_back(16);  // the last four bits in one entry
          m.insert(m.end(), end.begin(), end.end());
          middles.push_back(m);
          // A 3 first or last but one, or 17 for the 16.
          m[start.size() + 1] = 3;
          middles.push_back(m);
          m[start.size() + 1] = 2;
          m[start.size() + bits - 4] = 3;
          middles.push_back(m);
          m[start.size() + bits - 4] = 2;
          m[start.size() + bits - 3] = 17;
          middles.push_back(m);
        }
      }
    }
  }
  for (const auto& start : starts) {
    for (const std::vector<std::int32_t>& between :
         {std::vector<std::int32_t>{}, {2}, {2, 2}, {3}, {2, 2, 2}, {7}}) {
      for (const std::int32_t second : {-1, -2, -3}) {
        std::vector<std::int32_t> m = start;
        m.push_back(-1);
        m.insert(m.end(), between.begin(), between.end());
        m.insert(m.end(), {second, 2, 1, 3, 2, 2, 2, 2, 2});
        middles.push_back(m);
      }
    }
  }
  auto scratch = std::make_unique<detail::Scratch>();
  for (const BrokenPass& pass : broken_passes()) {
    for (const auto& middle : middles) {
      std::vector<std::int32_t> a(40, 1);
      a.insert(a.end(), middle.begin(), middle.end());
      a.resize((a.size() + 31) / 32 * 32, 1);
      for (const std::int32_t K : {2, 3, 8, 15, 16}) {
        check_whole_broken_block(pass.name + ", " + testing::PrintToString(middle), pass, a, K,
                                 *scratch);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Where the scan from entry r of a stretch a[0..n) ends: the position of
// the element that ends it, n if it reaches 0, or -1 if it runs past n.
std::int64_t literal_stop(const std::vector<std::int32_t>& a, std::size_t n, std::size_t from,
                          std::int64_t K) {
  std::uint64_t product = 1;
  for (std::size_t j = from; j < n; ++j) {
    product *= static_cast<std::uint64_t>(static_cast<std::int64_t>(a[j]));
    if (static_cast<std::int64_t>(product) >= K) return static_cast<std::int64_t>(j);
    if (product == 0) return static_cast<std::int64_t>(n);
  }
  return -1;
}

// Each family's first pass this CPU can run against the plain pass, on the
// inputs of BrokenRuns.AgreeWithTheLiteralScanOfEachScan: the same stretch
// (with a dense pass's limits for a dense pass), entries, breaks, and its
// bound on the magnitudes, where it makes one, holds for every element
// taken. A pass that is not dense leaves the same entries long and has the
// same sum and starts at 0. A dense one leaves some of those long, in
// order, and no other; each of the others it decides as the literal scan.
TEST(BrokenPasses, AgreeWithThePlainPass) {
  auto expected = std::make_unique<detail::Scratch>();
  auto got = std::make_unique<detail::Scratch>();
  std::mt19937_64 rng(36);
  const std::vector<BrokenPass> passes = broken_passes();
  for (std::size_t p = 1; p < passes.size(); ++p) {  // (the first is the plain one)
    const BrokenPass& pass = passes[p];
    std::size_t decided_past = 0;  // by a dense pass, of the plain pass's long entries
    for_each_broken_input(rng, [&](const std::string& name, const std::vector<std::int32_t>& a,
                                   std::int32_t K) {
      const auto where = [&] {
        return pass.name + ", " + name + ", n " + std::to_string(a.size()) + ", K " +
               std::to_string(K);
      };
      detail::BrokenWork& want = expected->broken;
      detail::BrokenWork& have = got->broken;
      have.magnitude_log = 64;
      std::uint64_t sum =
          pass.dense ? detail::broken_pass_plain(a.data(), a.size(), K, expected->run, want,
                                                 detail::kMaxDenseBrokenBreaks,
                                                 detail::kDenseBrokenNegatives)
                     : detail::broken_pass_portable(a.data(), a.size(), K, expected->run, want);
      const std::uint64_t got_sum = pass.pass(a.data(), a.size(), K, got->run, have);
      const std::size_t taken = want.taken;
      ASSERT_EQ(have.taken, taken) << where();
      if (taken == 0) return;
      const std::size_t end = expected->run.end;
      ASSERT_EQ(got->run.end, end) << where();
      for (std::size_t r = 0; r <= end; ++r) {
        ASSERT_EQ(got->run.v[r], expected->run.v[r]) << where() << ", entry " << r;
        ASSERT_EQ(got->run.q[r], expected->run.q[r]) << where() << ", entry " << r;
      }
      for (std::size_t r = end; r <= end + 3; ++r) ASSERT_EQ(got->run.v[r], 1) << where();
      for (std::size_t i = 0; i < end - detail::kPad; ++i) {
        ASSERT_EQ(have.breaks[i / 64] >> (i % 64) & 1U, want.breaks[i / 64] >> (i % 64) & 1U)
            << where() << ", entry " << detail::kPad + i;
      }
      // The plain pass's long entries that this one decides, checked
      // one by one against the literal scan.
      std::uint64_t zero_starts = want.zero_starts;
      std::size_t l = 0;
      for (std::size_t w = 0; w < want.long_count; ++w) {
        const std::int32_t r = want.longs[w];
        if (l < have.long_count && have.longs[l] == r) {
          ++l;
          continue;
        }
        ASSERT_TRUE(pass.dense) << where() << ", long entry " << r;
        const auto gap = static_cast<std::uint64_t>(expected->run.q[r] - expected->run.q[r - 1]);
        const std::int64_t stop =
            literal_stop(a, taken, static_cast<std::size_t>(expected->run.q[r]), K);
        ASSERT_GE(stop, 0) << where() << ", entry " << r << " decided, but runs on";
        sum += gap * static_cast<std::uint64_t>(stop);
        if (stop == static_cast<std::int64_t>(taken)) zero_starts += gap;  // reached 0
        ++decided_past;
      }
      ASSERT_EQ(l, have.long_count) << where() << ": long entries the plain pass decides";
      ASSERT_EQ(got_sum, sum) << where();
      ASSERT_EQ(have.zero_starts, zero_starts) << where();
      if (have.magnitude_log < 64) {
        for (std::size_t j = 0; j < taken; ++j) {
          const auto magnitude = static_cast<std::uint64_t>(
              a[j] < 0 ? -static_cast<std::int64_t>(a[j]) : static_cast<std::int64_t>(a[j]));
          ASSERT_LE(magnitude, std::uint64_t{1} << have.magnitude_log)
              << where() << ", element " << j;
        }
      }
    });
    if (HasFatalFailure()) return;
    if (pass.dense) {
      EXPECT_GT(decided_past, 1000U) << pass.name << ": too few scans decided past the plain pass";
    }
  }
}

// Each family's segment product this CPU can run, against the plain one,
// on runs of every length up to 100 of small factors, of large ones, and of
// one factor repeated (2, 3, 2^31 - 1), so that the products cross 2^53,
// 2^62, 2^63 and 2^64 at every length; and 2^62 times 3 and 2^63 exactly.
TEST(SegmentProducts, AgreeWithThePlainProduct) {
  std::mt19937_64 rng(35);
  const auto random_run = [&rng](std::size_t n, std::int32_t low, std::int32_t high) {
    std::uniform_int_distribution<std::int32_t> value(low, high);
    std::vector<std::int32_t> v(n);
    for (auto& x : v) x = value(rng);
    return v;
  };
  for (const detail::Implementation& implementation : detail::implementations()) {
    if (!implementation.supported() || implementation.segment_product == nullptr) continue;
    for (std::size_t n = 0; n <= 100; ++n) {
      std::vector<std::vector<std::int32_t>> runs = {random_run(n, 2, 4),
                                                     random_run(n, 2, 20),
                                                     random_run(n, 2, kMax),
                                                     std::vector<std::int32_t>(n, 2),
                                                     std::vector<std::int32_t>(n, 3),
                                                     std::vector<std::int32_t>(n, kMax)};
      if (n != 0) {
        runs.emplace_back(n, 2);
        runs.back().back() = 3;
      }
      for (const auto& v : runs) {
        ASSERT_EQ(implementation.segment_product(v.data(), v.size()),
                  detail::run_product(v.data(), v.size()))
            << implementation.name << ", " << testing::PrintToString(v);
      }
    }
  }
}

// The positive-run block with each positive-run kernel this CPU can run
// (and the portable one for every K), on runs of every length class with
// carried groups, positive and negative.
TEST(PositiveBlocks, AgreeWithTheLiteralScanOfEachScan) {
  std::vector<Kernel> kernels = {{"portable, any K", detail::positive_run_portable, kMax}};
  for (const detail::Implementation& implementation : detail::implementations()) {
    if (implementation.supported()) {
      kernels.push_back({implementation.name, implementation.positive_run, 16});
    }
  }
  auto scratch = std::make_unique<detail::Scratch>();
  std::mt19937_64 rng(33);
  std::uniform_int_distribution<std::size_t> length(1, 300);
  std::vector<std::uint64_t> products;
  std::vector<std::uint64_t> scans;
  for (const Kernel& kernel : kernels) {
    for (const auto& c : kPositiveClasses) {
      if (std::any_of(c.pool.begin(), c.pool.end(), [](std::int32_t x) { return x < 1; })) continue;
      for (int round = 0; round < 40; ++round) {
        const std::size_t n = round == 0  ? detail::kBlock
                              : round < 8 ? 31 + static_cast<std::size_t>(round)
                                          : length(rng);
        const auto a = random_array(rng, c.pool, n);
        for (const std::int32_t K : {2, 3, 16, 17, 100, 46341, kMax}) {
          if (K > kernel.max_k) continue;
          carried_groups(rng, K, products, scans);
          const auto block = [&](const std::int32_t* elements, std::size_t size, std::int64_t k,
                                 const detail::Groups& carried, detail::Scratch& s) {
            return detail::positive_block(kernel.run, elements, size, k, carried, s);
          };
          check_block(std::string(kernel.name) + ", " + c.name, block, a, K, products, scans,
                      *scratch);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

}  // namespace
