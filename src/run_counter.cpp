// The streaming count: the literal per-start scan, with the scans still
// running grouped by their running product.
//
// Why grouping is exact. A scan's future depends only on its running product
// and the elements still to come: each element multiplies the product, and
// the scan counts the run while the product stays below K and ends at the
// first product that does not. So scans with equal products can be kept as
// one group with a multiplicity. On each element x every group's product is
// multiplied by x, the groups whose product reaches K end, and the scan
// starting at x is a scan of product 1 about to take x: it joins the group
// whose product was 1 before x (if there is one) or makes a group of its own.
// Every scan still running after x then counts one run. Scans whose product
// is 0 never end (0 < K): they are only counted. With K <= 1 no scan starts,
// since the initial product 1 is not below K.
//
// Why the groups stay few. Take products without wrap-around. Two scans
// from i < j have the products P(i..t) = P(i..j-1) * P(j..t) at element t,
// equal only if P(i..j-1) = 1, and then the scan from j joined that of i at
// element j. So groups hold distinct products, and their magnitudes divide
// one another: distinct ones differ by a factor of at least 2. Live positive
// products lie in [1, K - 1], at most L values, L being the bit length of
// K - 1. A negative product at t comes from a scan that was positive (or
// about to start, product 1) just before the last negative element e <= t,
// and the elements after e map distinct products to distinct products, so
// there are at most L + 1 negative groups: 2L + 1 in all, 9 for K = 16 and
// 63 for any 32-bit K, within the fixed arrays. Wrapped products have no such
// bound (alternating 1 - 2^22 and 1 + 2^22 keeps about half the scans alive
// for 2^20 elements, all with different products); then the groups move to
// the heap, 16 bytes each, for as long as they outnumber the fixed arrays.
//
// Four ways through a push: runs of positive elements (push_positive) and
// other stretches while few scans run (push_signed) a block at a time,
// through the block kernels of the counter's implementation
// (src/kernels/block.h); runs of 1 and -1 in closed form (push_units); and
// the element steps for the rest. All keep the same groups; the element
// steps are the reference for the others.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "implementation.h"
#include "kernels/block.h"
#include "saturating.h"
#include "subarray-product.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace subarray_product {
namespace {

using detail::saturating_add;
using detail::saturating_mul;

// 1 + 2 + ... + n, saturating: the runs of n scans that all start, one after
// another, and all run to the end.
std::uint64_t triangle(std::uint64_t n) {
  return n % 2 == 0 ? saturating_mul(n / 2, n + 1) : saturating_mul(n, n / 2 + 1);
}

using detail::kBlock;
using detail::kPad;

// Runs of positive elements are taken kBlock at a time, and from
// kMinPositiveRun on (below that the work per run outweighs the element steps
// it saves).
constexpr std::size_t kMinPositiveRun = 32;

// Stretches of other elements go to the signed kernel from kMinSignedRun on
// (shorter ones, such as single elements pushed one by one, take the element
// steps: the kernel's fixed work per stretch outweighs theirs), and only while
// fewer scans run than the implementation's max_live_for_signed. Many running
// scans mean long-lived ones (units with a few 2s among them, long negative
// products), which keep the kernel's lanes busy far into the stretch; where
// its lanes are few or plain, the element steps, one multiply per group of
// equal products, are faster there (src/implementation.h).
constexpr std::size_t kMinSignedRun = 8;
// Without a kernel for few breaks (below), a window with as few breaks as it
// would take goes to the signed kernel only while fewer than
// kMaxLiveForPlainSparse scans run: the scans that pass its negative
// elements live on to the next, and the kernel's lanes with them. 1..3 with
// one in ten negated took 0.85x the time with 4 (`sse2` and `portable`),
// 0.75x with 2, but then 1..20 with one in ten negated 1.13x at `sse2`.
constexpr std::uint64_t kMaxLiveForPlainSparse = 4;
// And only windows with kMinSignedBreaks or more negative elements or zeros
// among their 32: with one, the runs of positive elements around it are long,
// and the element steps take them as blocks, where a negative element would
// keep the kernel's lanes that pass it busy to the next one.
constexpr std::uint64_t kMinSignedBreaks = 2;
// Where the implementation has a kernel for stretches with few negative
// elements or zeros, a stretch with at most one in kSparseBreaks goes to it
// (docs/measurements.md).
constexpr std::size_t kSparseBreaks = 5;
// That kernel follows the scans running into a stretch as groups by
// product, not a lane each, so it takes a window with kMinSparseBreaksWhileBusy
// or more breaks however many scans run: 1..3 with one in ten negated,
// where ten or so often run, took 0.81x the time (`avx512`) and 0.85x
// (`sse4`). From windows of two breaks on, 1 and 2 with one in 64 -2 took
// 1.1x the time at `sse4` (then without the kernel for mostly positive
// stretches, so that the element steps took them).
constexpr std::size_t kMinSparseBreaksWhileBusy = 3;
// A stretch for the kernel for mostly positive stretches that ends before
// kShortBrokenRun elements keeps the next kBlock from it; one whose kernel
// walked element by element more than one scan every kWalkedBrokenScans
// elements, the next kWalkedBrokenBlocks kBlock.
constexpr std::size_t kShortBrokenRun = 4 * kMinPositiveRun;
constexpr std::size_t kWalkedBrokenScans = 16;
constexpr std::size_t kWalkedBrokenBlocks = 64;

// Inside a window that takes the element steps because many scans run, a
// run of kMinBusyUnits or more 1 and -1 goes in closed form (push_units):
// there its scans run on through it, one multiply per group at its end
// rather than one per group and element (docs/measurements.md).
constexpr std::size_t kMinBusyUnits = 8;

// Inside a window that takes the element steps, a run of kMinShortRun or
// more positive elements still goes as a block (it may reach past the
// window): after a negative element or a zero the rest of a long positive
// run would otherwise take the element steps up to the window's end, with
// every scan that passed the negative element still running
// (docs/measurements.md).
constexpr std::size_t kMinShortRun = 8;

// The windows' tests, as bit masks of up to 32 elements: bit j set for each
// a[j] of a[0..n) (n <= 32) that the test marks, without a branch an
// element. Each test is the sign bit of a function of the element, taken on
// one element or, with SSE2 (every x86-64), on four in a vector, whose sign
// bits one movemask gathers (a whole window's packed to bytes first, 16
// elements a movemask).
template <class Test>
std::uint32_t window_bits(const std::int32_t* a, std::size_t n) {
  constexpr Test test;
#if defined(__SSE2__)
  if (n == 32) {
    // A whole window: the tests' sign bits packed down to bytes (signed
    // saturation keeps them), 16 elements a movemask.
    const auto tested = [a, test](std::size_t k) {
      return test(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 4 * k)));
    };
    const auto sixteen = [&tested](std::size_t k) {
      return static_cast<std::uint32_t>(
          _mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(tested(k), tested(k + 1)),
                                            _mm_packs_epi32(tested(k + 2), tested(k + 3)))));
    };
    return sixteen(0) | sixteen(4) << 16;
  }
#endif
  std::uint32_t bits = 0;
  std::size_t j = 0;
#if defined(__SSE2__)
  for (; j + 4 <= n; j += 4) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + j));
    bits |= static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(test(x)))) << j;
  }
#endif
  for (; j < n; ++j) bits |= (test(static_cast<std::uint32_t>(a[j])) >> 31) << j;
  return bits;
}

// The n lowest of a window's bits (all 32 for n = 32).
std::uint32_t low_mask(std::size_t n) { return n >= 32 ? ~0u : (1u << n) - 1; }

// Not positive: x | (x - 1) has its sign bit set exactly when x <= 0.
struct NonPositive {
  std::uint32_t operator()(std::uint32_t x) const { return x | (x - 1); }
#if defined(__SSE2__)
  __m128i operator()(__m128i x) const {
    return _mm_or_si128(x, _mm_sub_epi32(x, _mm_set1_epi32(1)));
  }
#endif
};

// Negative: the sign bit itself.
struct Negative {
  std::uint32_t operator()(std::uint32_t x) const { return x; }
#if defined(__SSE2__)
  __m128i operator()(__m128i x) const { return x; }
#endif
};

// Not 1 or -1: y = (x + 1) & ~2 is 0 exactly for x = -1 and x = 1, and
// y | -y has its sign bit set exactly when y is not 0.
struct NonUnit {
  std::uint32_t operator()(std::uint32_t x) const {
    const std::uint32_t y = (x + 1) & ~2u;
    return y | (0 - y);
  }
#if defined(__SSE2__)
  __m128i operator()(__m128i x) const {
    const __m128i y = _mm_and_si128(_mm_add_epi32(x, _mm_set1_epi32(1)), _mm_set1_epi32(~2));
    return _mm_or_si128(y, _mm_sub_epi32(_mm_setzero_si128(), y));
  }
#endif
};

std::uint32_t non_positive(const std::int32_t* a, std::size_t n) {
  return window_bits<NonPositive>(a, n);
}
std::uint32_t negative(const std::int32_t* a, std::size_t n) { return window_bits<Negative>(a, n); }
std::uint32_t non_unit(const std::int32_t* a, std::size_t n) { return window_bits<NonUnit>(a, n); }

// 1 or -1. A window's test for a run of them looks at its first element
// before all of them.
bool is_unit(std::int32_t x) { return (NonUnit{}(static_cast<std::uint32_t>(x)) >> 31) == 0; }

// The length of the run at the front of a[0..size) without an element that
// `Test` marks. With SSE2, 32 elements a step are only tested for any mark
// (the tests' sign bits or-ed together, one movemask), which is half the
// work of their bit mask; the step with a mark, and the rest, take the
// windows' masks.
template <class Test>
std::size_t prefix_without(const std::int32_t* a, std::size_t size) {
  std::size_t k = 0;
#if defined(__SSE2__)
  constexpr Test test;
  for (; k + 32 <= size; k += 32) {
    __m128i any = test(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k)));
    for (std::size_t j = 4; j < 32; j += 4) {
      any = _mm_or_si128(any, test(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k + j))));
    }
    if (_mm_movemask_ps(_mm_castsi128_ps(any)) != 0) break;
  }
#endif
  while (k < size) {
    const std::size_t n = std::min<std::size_t>(size - k, 32);
    const std::uint32_t bits = window_bits<Test>(a + k, n);
    if (bits != 0) return k + static_cast<std::size_t>(std::countr_zero(bits));
    k += n;
  }
  return k;
}

std::size_t positive_prefix(const std::int32_t* a, std::size_t size) {
  return prefix_without<NonPositive>(a, size);
}

std::size_t unit_prefix(const std::int32_t* a, std::size_t size) {
  return prefix_without<NonUnit>(a, size);
}

// The groups' arrays, full at `groups`, moved to heap arrays twice as large.
[[gnu::noinline, gnu::cold]] void grow_groups(std::vector<std::uint64_t>& spill_products,
                                              std::vector<std::uint64_t>& spill_scans,
                                              const std::uint64_t* products,
                                              const std::uint64_t* scans, std::size_t groups) {
  std::vector<std::uint64_t> grown_products(2 * groups);
  std::vector<std::uint64_t> grown_scans(2 * groups);
  std::copy_n(products, groups, grown_products.begin());
  std::copy_n(scans, groups, grown_scans.begin());
  spill_products.swap(grown_products);
  spill_scans.swap(grown_scans);
}

}  // namespace

RunCounter::RunCounter(std::int32_t K) : RunCounter(K, detail::best_implementation()) {}

RunCounter::RunCounter(std::int32_t K, const detail::Implementation& implementation)
    : K_(K), implementation_(&implementation) {}

RunCounter::RunCounter(const RunCounter& other)
    : K_(other.K_),
      implementation_(other.implementation_),
      total_(other.total_),
      live_scans_(other.live_scans_),
      zero_scans_(other.zero_scans_),
      groups_(other.groups_),
      one_(other.one_),
      fixed_products_(other.fixed_products_),
      fixed_scans_(other.fixed_scans_),
      spill_products_(other.spill_products_),
      spill_scans_(other.spill_scans_) {}

RunCounter& RunCounter::operator=(const RunCounter& other) {
  if (this != &other) {
    // The vectors first: if they cannot be had, this counter is unchanged.
    spill_products_ = other.spill_products_;
    spill_scans_ = other.spill_scans_;
    K_ = other.K_;
    implementation_ = other.implementation_;
    total_ = other.total_;
    live_scans_ = other.live_scans_;
    zero_scans_ = other.zero_scans_;
    groups_ = other.groups_;
    one_ = other.one_;
    fixed_products_ = other.fixed_products_;
    fixed_scans_ = other.fixed_scans_;
  }
  return *this;
}

RunCounter::~RunCounter() { delete scratch_; }

std::int64_t RunCounter::count() const {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(total_, kMax));
}

void RunCounter::push(std::span<const std::int32_t> elements) {
  if (K_ <= 1) return;  // no scan ever starts
  const std::int32_t* const a = elements.data();
  const std::size_t size = elements.size();
  const detail::BlockFn signed_kernel =
      size >= kMinSignedRun ? implementation_->signed_stretch : nullptr;
  const detail::BlockFn sparse_kernel =
      size >= kMinSignedRun && K_ <= 16 ? implementation_->sparse_stretch : nullptr;
  const detail::BrokenPassFn broken_kernel =
      size >= kMinPositiveRun && K_ <= 16 ? implementation_->broken_pass : nullptr;
  // The windows it is offered (src/kernels/block.h): with a dense pass,
  // up to as many negative elements as the pass takes in its first window.
  const bool dense = implementation_->dense_broken_pass;
  const std::size_t max_broken_breaks =
      dense ? detail::kMaxDenseBrokenBreaks : detail::kMaxBrokenBreaks;
  const std::size_t max_broken_negatives =
      dense ? detail::kBrokenWindow / detail::kDenseBrokenNegatives : 1;
  // The kernels' room, made before anything is counted, so that a failure to
  // get it leaves the counter as it was.
  if (scratch_ == nullptr && (size >= kMinShortRun || signed_kernel != nullptr ||
                              sparse_kernel != nullptr || broken_kernel != nullptr)) {
    scratch_ = new detail::Scratch;
  }
  // Where the kernel for broken runs may be tried again: it may reach into
  // the next push.
  std::uint64_t declined_until = scratch_ != nullptr ? scratch_->broken_declined_for : 0;
  // Whether a[i] follows a stretch that the kernel for few breaks took as
  // far as it takes one: the stretch goes on there, without the windows'
  // tests, which otherwise sent about every other such cut through a run of
  // positive elements and a window of element steps first (1..20 with every
  // 20th negated: 0.90x to 0.96x the count's time; docs/measurements.md).
  bool chained = false;
  for (std::size_t i = 0; i < size;) {
    const bool chain = chained;
    chained = false;
    // kMinPositiveRun elements at a time: a run of positive elements (up to
    // kBlock) or of units goes on as far as it reaches; then a signed stretch
    // while few scans run; anything else takes the element steps.
    const std::size_t window = std::min(size - i, kMinPositiveRun);
    const std::uint32_t breaks = non_positive(a + i, window);
    if (!chain && window == kMinPositiveRun && breaks == 0) {
      const std::size_t run =
          kMinPositiveRun +
          positive_prefix(a + i + kMinPositiveRun, std::min(size - i, kBlock) - kMinPositiveRun);
      push_positive(a + i, run);
      i += run;
      continue;
    }
    if (!chain && window == kMinPositiveRun && is_unit(a[i]) && non_unit(a + i, window) == 0) {
      const std::size_t run =
          kMinPositiveRun + unit_prefix(a + i + kMinPositiveRun, size - i - kMinPositiveRun);
      push_units(a + i, run);
      i += run;
      continue;
    }
    const auto window_breaks = static_cast<std::size_t>(detail::bit_count(breaks));
    // A mostly positive stretch (at most one negative element in this
    // window, or more for a dense pass), while the groups fit the fixed
    // arrays.
    if (!chain && broken_kernel != nullptr && window == kMinPositiveRun && i >= declined_until &&
        window_breaks <= max_broken_breaks && spill_products_.empty() &&
        detail::bit_count(negative(a + i, window)) <= max_broken_negatives) {
      const std::size_t taken = push_broken(a + i, std::min(size - i, kBlock));
      if (taken != 0) {
        // A stretch cut short by its negative elements or zeros: where they
        // are that dense, the other ways are faster, for the next kBlock
        // elements (1..20 with one in ten negated: 1.05x the time of the
        // others with this rule, 1.1x and more without). So they are where
        // the scans that pass a negative element wrap around before the
        // next one, which the kernel walks element by element, for the
        // next kWalkedBrokenBlocks kBlock: its own stretch takes up to
        // kBlock (1..20 with every 20th negated: 0.90x the time with kBlock,
        // 0.85x with 8 kBlock, and 0.94x and 0.93x of that with 64 at `avx2`
        // and `sse4`; docs/measurements.md).
        const bool walks = scratch_->broken.walked * kWalkedBrokenScans > taken;
        if (taken < kShortBrokenRun || walks) {
          declined_until = i + taken + (walks ? kWalkedBrokenBlocks * kBlock : kBlock);
        }
        i += taken;
        continue;
      }
      // Declined: this window, or (the kernel's walks over budget) the
      // stretch, take the other ways.
      declined_until = i + (scratch_->broken.taken == 0 ? kMinPositiveRun : kBlock);
    }
    const bool few_breaks = chain || window_breaks * kSparseBreaks <= window;
    const bool sparse = sparse_kernel != nullptr && few_breaks;
    const std::uint64_t most_live = few_breaks && sparse_kernel == nullptr
                                        ? kMaxLiveForPlainSparse
                                        : implementation_->max_live_for_signed;
    if (signed_kernel != nullptr && window >= kMinSignedRun &&
        (chain ||
         ((live_scans_ < most_live || (sparse && window_breaks >= kMinSparseBreaksWhileBusy)) &&
          window_breaks >= kMinSignedBreaks))) {
      // The stretch goes on through windows of many signs or zeros, up to
      // the kernel's limit.
      std::size_t end = i + window;
      std::size_t stretch_breaks = window_breaks;
      const std::size_t most = sparse ? detail::kSparseBlock : detail::kSignedBlock;
      while (end < size && end - i < most) {
        const std::size_t next = std::min({size - end, kMinPositiveRun, most - (end - i)});
        const auto next_breaks =
            static_cast<std::size_t>(detail::bit_count(non_positive(a + end, next)));
        if (next == kMinPositiveRun &&
            (next_breaks < (sparse ? 1 : kMinSignedBreaks) ||
             (sparse && (stretch_breaks + next_breaks) * kSparseBreaks > end + next - i) ||
             (is_unit(a[end]) && non_unit(a + end, next) == 0))) {
          break;
        }
        stretch_breaks += next_breaks;
        end += next;
      }
      // A stretch longer than the signed kernel takes began with few breaks
      // and kept to them (but for a last partial window): it goes to the
      // kernel for few breaks whatever that window holds.
      const bool few = sparse_kernel != nullptr && (end - i > detail::kSignedBlock ||
                                                    stretch_breaks * kSparseBreaks <= end - i);
      const std::size_t taken = push_signed(a + i, end - i, few);
      chained = few && sparse && (end - i == most || taken < end - i) && i + taken < size;
      i += taken;
      continue;
    }
    // The element steps, from the window's first non-positive element (if
    // kMinShortRun or more positive elements come before it, they go as a
    // block) through its last; the positive elements after that begin the
    // next window, which may then be a run of positive elements. Zeros are
    // taken a run at a time, in O(1).
    const std::size_t first =
        breaks == 0 ? window : static_cast<std::size_t>(std::countr_zero(breaks));
    if (first >= kMinShortRun) {
      push_positive(a + i, first);
      i += first;
      continue;
    }
    const std::size_t start = i;
    std::size_t end =
        breaks == 0 ? i + window : i + 32 - static_cast<std::size_t>(std::countl_zero(breaks));
    // Many scans running: the first run of kMinBusyUnits or more 1 and -1
    // among these elements goes in closed form, after the elements before it.
    std::size_t units_at = size;
    if (live_scans_ >= most_live && window >= kMinBusyUnits) {
      const std::uint32_t units = ~non_unit(a + i, window) & low_mask(window);
      std::uint32_t starts = units;
      for (std::size_t k = 1; k < kMinBusyUnits; ++k) starts &= units >> k;
      if (starts != 0) {
        units_at = i + static_cast<std::size_t>(std::countr_zero(starts));
        end = std::min(end, units_at);
      }
    }
    while (i < end) {
      if (a[i] == 0) {
        std::size_t zeros = 1;
        while (i + zeros < size && a[i + zeros] == 0) ++zeros;
        push_zeros(zeros);
        i += zeros;
        continue;
      }
      // A run of kMinShortRun or more positive elements between two breaks
      // goes as a block too.
      const std::uint32_t later = breaks >> (i - start);  // bit 0: a[i]
      const std::size_t run =
          a[i] < 0 || later == 0 ? 0 : static_cast<std::size_t>(std::countr_zero(later));
      if (run >= kMinShortRun) {
        push_positive(a + i, run);
        i += run;
      } else {
        push_element(static_cast<std::uint64_t>(static_cast<std::int64_t>(a[i])));
        ++i;
      }
    }
    if (i == units_at) {
      const std::size_t run = unit_prefix(a + i, size - i);
      push_units(a + i, run);
      i += run;
    }
  }
  if (scratch_ != nullptr) {
    scratch_->broken_declined_for = declined_until - std::min<std::uint64_t>(declined_until, size);
  }
}

void RunCounter::push_zeros(std::uint64_t zeros) {
  if (K_ <= 1 || zeros == 0) return;
  if (scratch_ != nullptr) {
    scratch_->broken_declined_for -= std::min(scratch_->broken_declined_for, zeros);
  }
  // At the first zero every scan running, and the one starting there, takes
  // the product 0; each later zero starts one more. Before them `running`
  // scans run, so the zeros count (running + 1) + ... + (running + zeros).
  const std::uint64_t running = saturating_add(live_scans_, zero_scans_);
  total_ = saturating_add(total_, saturating_add(saturating_mul(zeros, running), triangle(zeros)));
  zero_scans_ = saturating_add(running, zeros);
  live_scans_ = 0;
  groups_ = 0;
  one_ = kNone;
  settle();
}

void RunCounter::push_element(std::uint64_t x) {
  std::uint64_t* const product = products();
  std::uint64_t* const scans = this->scans();

  if (x == 1) {
    // Every product stays as it is; the new scan joins the group of 1.
    if (one_ != kNone) {
      ++scans[one_];
    } else {
      one_ = groups_;
      add_group(1);
    }
    ++live_scans_;
    total_ = saturating_add(total_, saturating_add(live_scans_, zero_scans_));
    return;
  }

  // Multiply every group, keep those still below K, in order. Without a
  // branch on the product (signs and ends are random on many inputs): each
  // group is written at `kept`, which moves on only if it runs on. A group
  // of product 1 after x runs on (1 < K), and so does the group that was 1
  // (its product is now x) whenever x < K, the only case where was_one is
  // used.
  const std::int64_t K = K_;  // a local: the stores below could alias the member
  const std::size_t groups = groups_;
  const std::size_t one_before = one_;
  std::size_t kept = 0;
  std::size_t was_one = kNone;  // where the group of product 1 went
  std::size_t one = kNone;
  std::uint64_t live = 0;
  std::uint64_t wrapped_to_zero = 0;  // at most the live scans: no overflow
  for (std::size_t k = 0; k < groups; ++k) {
    const std::uint64_t p = product[k] * x;
    const std::uint64_t m = scans[k];
    const auto at_zero = static_cast<std::uint64_t>(p == 0);
    const std::uint64_t runs =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(p) < K) & (at_zero ^ 1);
    wrapped_to_zero += m & (0 - at_zero);
    was_one = k == one_before ? kept : was_one;
    one = p == 1 ? kept : one;
    product[kept] = p;
    scans[kept] = m;
    live += m & (0 - runs);
    kept += static_cast<std::size_t>(runs);
  }
  zero_scans_ = saturating_add(zero_scans_, wrapped_to_zero);
  groups_ = kept;
  one_ = one;

  // The scan starting at x.
  if (static_cast<std::int64_t>(x) < K_) {
    if (was_one != kNone) {
      ++this->scans()[was_one];
    } else if (kept < kFixedGroups && spill_products_.empty()) {
      fixed_products_[kept] = x;
      fixed_scans_[kept] = 1;
      groups_ = kept + 1;
    } else {
      add_group(x);
    }
    ++live;
  }
  live_scans_ = live;
  total_ = saturating_add(total_, saturating_add(live, zero_scans_));
  if (!spill_products_.empty()) settle();
}

// A run of `size` (<= kBlock) elements, all >= 1, through positive_block
// (src/kernels/block.h) with the implementation's positive-run kernel.
void RunCounter::push_positive(const std::int32_t* elements, std::size_t size) {
  const detail::PositiveRunFn kernel =
      K_ <= 16 ? implementation_->positive_run : detail::positive_run_portable;
  const std::uint64_t zero_runs = saturating_mul(zero_scans_, size);
  groups_ =
      detail::positive_block(kernel, elements, size, K_, {products(), scans(), groups_}, *scratch_);
  take_block(zero_runs);
}

// A run of `size` elements, each 1 or -1.
//
// A unit changes no product's magnitude. Once every group's product p has
// |p| < K, no scan can end in the run: a positive product stays below K and a
// negative one turns into one below K. The new scans have products +-1, also
// below K (K >= 2). So from there every scan runs to the run's end: the run
// counts live + (live + 1) + ... per element, each old product is multiplied
// by the run's sign, and each new scan's product is the sign of the run from
// its start on. Only a group below -K breaks that, and it ends at the first
// -1; the elements up to that one take the element steps. (INT64_MIN is
// below -K but its own negation: it stays below K through any units.)
void RunCounter::push_units(const std::int32_t* elements, std::size_t size) {
  std::size_t i = 0;
  for (; i < size; ++i) {
    const std::uint64_t* const product = products();
    bool below = false;
    for (std::size_t g = 0; g < groups_; ++g) {
      // INT64_MIN is its own negation: below K whatever the signs, it runs on.
      const auto p = static_cast<std::int64_t>(product[g]);
      below = below || (p <= -K_ && p != std::numeric_limits<std::int64_t>::min());
    }
    if (!below) break;
    push_element(static_cast<std::uint64_t>(static_cast<std::int64_t>(elements[i])));
  }
  const std::int32_t* const run = elements + i;
  const std::size_t length = size - i;
  if (length == 0) return;

  // Right to left: the parity of the -1s from each start to the run's end,
  // 64 starts at a time. From bit k set where the k-th of them is -1, the
  // shifts and xors leave bit k of `parity` set where the -1s from k to the
  // 64th are odd in number; an odd number after those flips every bit.
  std::uint64_t negative_starts = 0;
  std::uint32_t odd = 0;
  std::size_t front = length;
  for (; front >= 64; front -= 64) {
    const std::int32_t* const block = run + front - 64;
    std::uint64_t parity = negative(block, 32) | std::uint64_t{negative(block + 32, 32)} << 32;
    for (unsigned shift = 1; shift < 64; shift *= 2) parity ^= parity >> shift;
    const std::uint64_t odd_here = detail::bit_count(parity);
    negative_starts += odd != 0 ? 64 - odd_here : odd_here;
    odd ^= static_cast<std::uint32_t>(parity & 1);
  }
  for (std::size_t t = front; t-- > 0;) {
    odd ^= static_cast<std::uint32_t>(run[t]) >> 31;
    negative_starts += odd;
  }
  const std::uint64_t running = saturating_add(live_scans_, zero_scans_);
  const std::uint64_t n = length;
  total_ = saturating_add(total_, saturating_add(saturating_mul(n, running), triangle(n)));

  if (odd != 0) {
    std::uint64_t* const product = products();
    for (std::size_t g = 0; g < groups_; ++g) product[g] = ~product[g] + 1;  // negated, wrapping
  }
  if (negative_starts != 0) merge_group(~std::uint64_t{0}, negative_starts);
  if (negative_starts != n) merge_group(1, n - negative_starts);
  retally();
}

// A stretch of 1..kSignedBlock elements of any sign, through the
// implementation's kernel for them, or of 1..kSparseBlock through its kernel
// for few breaks among them (src/kernels/block.h): the elements taken, all
// but where the kernel for few breaks stops short.
std::size_t RunCounter::push_signed(const std::int32_t* elements, std::size_t size,
                                    bool few_breaks) {
  const detail::BlockFn kernel =
      few_breaks ? implementation_->sparse_stretch : implementation_->signed_stretch;
  groups_ = kernel(elements, size, K_, {products(), scans(), groups_}, *scratch_);
  const std::size_t taken = few_breaks ? scratch_->sparse.taken : size;
  take_block(saturating_mul(zero_scans_, taken));
  return taken;
}

// A mostly positive stretch from the first `size` (<= kBlock) elements
// through the implementation's kernel for them (src/kernels/block.h):
// the elements it took, or 0 (and nothing counted) if it declined.
std::size_t RunCounter::push_broken(const std::int32_t* elements, std::size_t size) {
  const std::size_t kept =
      detail::broken_block(implementation_->broken_pass, implementation_->segment_product, elements,
                           size, K_, {products(), scans(), groups_}, *scratch_);
  if (kept == detail::kDeclined) return 0;
  const std::size_t taken = scratch_->broken.taken;
  groups_ = kept;
  take_block(saturating_mul(zero_scans_, taken));
  return taken;
}

// After a block kernel: its runs, with `zero_runs` for the scans that were
// at 0 before it, its new zero scans, and its surviving scans as groups.
void RunCounter::take_block(std::uint64_t zero_runs) {
  const detail::BlockCount& out = scratch_->count;
  total_ = saturating_add(total_, saturating_add(zero_runs, out.runs));
  zero_scans_ = saturating_add(zero_scans_, out.zero_scans);
  // The survivors' products are distinct, so a survivor joins a group only
  // if a kept group has its product: for products below 64, a bit of
  // `kept` tells, and the others are searched for.
  std::uint64_t kept = 0;
  const std::uint64_t* const product = products();
  for (std::size_t g = 0; g < groups_; ++g) {
    kept |= product[g] < 64 ? std::uint64_t{1} << product[g] : 0;
  }
  for (std::size_t s = 0; s < out.survivors; ++s) {
    const std::uint64_t p = out.products[s];
    if (p < 64 && (kept >> p & 1) == 0) {
      add_group(p);
      scans()[groups_ - 1] = out.scans[s];
    } else {
      merge_group(p, out.scans[s]);
    }
  }
  retally();
}

// After a block: the sum of the groups' scans, the group of product 1, and
// the heap given back if the groups fit the fixed arrays again.
void RunCounter::retally() {
  std::uint64_t live = 0;
  const std::uint64_t* const product = products();
  const std::uint64_t* const scans = this->scans();
  std::size_t one = kNone;
  for (std::size_t g = 0; g < groups_; ++g) {
    live += scans[g];
    // Without a branch: whether a product is 1 is random on many inputs.
    const std::size_t is_one = 0 - static_cast<std::size_t>(product[g] == 1);
    one = (g & is_one) | (one & ~is_one);
  }
  one_ = one;
  live_scans_ = live;
  if (!spill_products_.empty()) settle();
}

// Adds `count` scans of product `product`, to its group if there is one.
[[gnu::always_inline]] inline void RunCounter::merge_group(std::uint64_t product,
                                                           std::uint64_t count) {
  const std::uint64_t* const p = products();
  for (std::size_t g = 0; g < groups_; ++g) {
    if (p[g] == product) {
      scans()[g] += count;
      return;
    }
  }
  add_group(product);
  scans()[groups_ - 1] = count;
}

// Appends a group of one scan, moving the groups to the heap if the fixed
// arrays are full (only wrapped products get there). The move is out of line
// (grow_groups), so that the common case inlines.
[[gnu::always_inline]] inline void RunCounter::add_group(std::uint64_t product) {
  const std::size_t capacity = spill_products_.empty() ? kFixedGroups : spill_products_.size();
  if (groups_ == capacity) [[unlikely]] {
    grow_groups(spill_products_, spill_scans_, products(), scans(), groups_);
  }
  products()[groups_] = product;
  scans()[groups_] = 1;
  ++groups_;
}

// Gives heap memory back as the groups end: half of it once they fill less
// than a quarter, and all of it once they fit the fixed arrays with room to
// spare (the slack keeps a count that hovers at a boundary from moving back
// and forth on every element).
void RunCounter::settle() {
  const std::size_t capacity = spill_products_.size();
  if (capacity == 0 || groups_ >= capacity / 4) return;
  if (groups_ <= kFixedGroups / 2) {
    std::copy_n(spill_products_.begin(), groups_, fixed_products_.begin());
    std::copy_n(spill_scans_.begin(), groups_, fixed_scans_.begin());
    std::vector<std::uint64_t>().swap(spill_products_);
    std::vector<std::uint64_t>().swap(spill_scans_);
  } else {
    const auto half = static_cast<std::ptrdiff_t>(capacity / 2);
    std::vector<std::uint64_t>(spill_products_.begin(), spill_products_.begin() + half)
        .swap(spill_products_);
    std::vector<std::uint64_t>(spill_scans_.begin(), spill_scans_.begin() + half)
        .swap(spill_scans_);
  }
}

}  // namespace subarray_product
