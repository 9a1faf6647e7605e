// The block kernel for a stretch of mostly positive elements broken by a few
// negative elements or zeros, for 2 <= K <= 16, on the compressed form of
// the positive-run kernels (src/kernels/portable/positive_run.cpp).
//
// Why one scan per non-1 element. A 1 changes no product, so the starts
// between two non-1 elements, (q[r - 1], q[r]], all have product 1 up to
// element r and the same products from there on: they end at the same
// element, and a start s counts Q - s runs if the scan ends at position Q
// (or runs to the stretch's end, Q = n). So each non-1 element r is one scan
// standing for its gap of starts, and the starts count
// sum(gap(r) Q(r)) - n (n - 1) / 2 in all (the starts after the last non-1
// element have Q = n).
//
// Most scans end within four non-1 elements while their product stays
// positive: each element >= 2 at least doubles it, and K <= 16. A family's
// first pass decides those in vectors. The rest are long: a product that
// went negative, to 0, or stayed below K through four -1s or to the
// stretch's end. A long scan is walked on exactly, but a negative product
// crosses a whole segment of positive elements between two breaks in one
// multiply when that cannot wrap: with the segment's product P (at most
// 2^63) and |p| P <= 2^63 every partial product stays negative, so below K
// and not 0, and p P is exact. Few scans are long when breaks are few:
// those that reach a negative element with a product below K, and they end
// at the next negative element unless the product is still below K there.
//
// The walks have a budget of steps: inputs can keep many scans below K
// across many elements (runs of -1, products wrapped to INT64_MIN), and
// there the counter's element steps, one multiply per group of equal
// products, are faster. Over budget the kernel declines before it changes
// anything.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "kernels/block.h"
#include "saturating.h"

namespace subarray_product::detail {
namespace {

constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;

// The segment of positive entries that starts at entry s (the first, or
// one after a negative element or zero): the entry of the next break (or
// `end`) and the product of the entries between, if it is at most 2^63
// (else 0). The last one asked for is kept: the long scans are walked in
// order, and those that cross a segment together cross it one after another.
class Segments {
 public:
  Segments(const Compressed& run, const BrokenWork& work, std::size_t end)
      : run_(run), work_(work), end_(end) {}

  void find(std::size_t s) {
    if (s == start_) return;
    start_ = s;
    next_ = end_;
    for (std::size_t w = (s - kPad) / 64; w <= (end_ - kPad) / 64; ++w) {
      std::uint64_t bits = work_.breaks[w];
      if (w == (s - kPad) / 64) bits &= ~std::uint64_t{0} << ((s - kPad) % 64);
      if (bits != 0) {
        next_ = std::min(end_, kPad + 64 * w + static_cast<std::size_t>(std::countr_zero(bits)));
        break;
      }
    }
    product_ = run_product(run_.v + s, next_ - s);
  }
  std::size_t next() const { return next_; }
  std::uint64_t product() const { return product_; }

 private:
  const Compressed& run_;
  const BrokenWork& work_;
  std::size_t end_;
  std::size_t start_ = 0;  // no segment starts before kPad
  std::size_t next_ = 0;
  std::uint64_t product_ = 0;
};

struct Walk {
  std::int64_t stop;  // the position of the element that ends it, or n
  bool ended;
};

// The scan with product p (nonzero, below K) about to take entry t, walked
// to its end; p becomes its product there (0 if it became 0). `steps`
// counts the work.
Walk walk(const Compressed& run, Segments& segments, std::size_t t, std::size_t end, std::size_t n,
          std::int64_t K, std::uint64_t& p, std::size_t& steps) {
  const std::int32_t* const v = run.v;
  while (t < end) {
    ++steps;
    if (static_cast<std::int64_t>(p) < 0 && (t == kPad || v[t - 1] <= 0)) {
      segments.find(t);
      std::uint64_t reach = 0;
      if (segments.next() != t && segments.product() != 0 &&
          !__builtin_mul_overflow(0 - p, segments.product(), &reach) && reach <= kLimit) {
        p *= segments.product();
        t = segments.next();
        continue;
      }
    }
    p *= static_cast<std::uint64_t>(static_cast<std::int64_t>(v[t]));
    if (static_cast<std::int64_t>(p) >= K) return {run.q[t], true};
    if (p == 0) return {static_cast<std::int64_t>(n), false};
    ++t;
  }
  return {static_cast<std::int64_t>(n), false};
}

// The usual long scan, from entry r: positive and below K up to a negative
// element m within its first four entries, negative across the segment
// after it without wrapping, and K or more at the break that ends that
// segment, a negative element: it ends there. Returns that element's
// position, or -1 if the scan is not of this kind (walk then takes it).
// Checked in this order, the branches are taken the same way on most scans.
std::int64_t ends_at_next_negative(const Compressed& run, const BrokenWork& work,
                                   Segments& segments, std::size_t r, std::size_t end,
                                   std::int64_t K) {
  const std::int32_t* const v = run.v;
  // The breaks from r on, across a word boundary (the passes set the word
  // after the last entry's too).
  const std::size_t shift = (r - kPad) % 64;
  const std::uint64_t* const word = work.breaks + (r - kPad) / 64;
  const std::uint64_t bits = shift == 0 ? word[0] : word[0] >> shift | word[1] << (64 - shift);
  const std::size_t m = r + static_cast<std::size_t>(std::countr_zero(bits | 8));
  if (m >= end || v[m] >= 0) return -1;
  std::int64_t p = v[m];  // times the entries before it: below K, so |p| < 2^35
  for (std::size_t t = r; t < m; ++t) p *= v[t];
  segments.find(m + 1);
  const std::size_t next = segments.next();
  std::uint64_t reach = 0;
  std::int64_t last = 0;
  if (next >= end || v[next] >= 0 || segments.product() == 0 ||
      __builtin_mul_overflow(static_cast<std::uint64_t>(-p), segments.product(), &reach) ||
      reach > kLimit) {
    return -1;
  }
  // p times the segment is -reach, exact; times the negative v[next]:
  if (__builtin_mul_overflow(reach, static_cast<std::uint64_t>(-static_cast<std::int64_t>(v[next])),
                             &reach) ||
      reach > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return -1;
  }
  last = static_cast<std::int64_t>(reach);
  return last >= K ? run.q[next] : -1;
}

}  // namespace

std::size_t broken_block(BrokenPassFn pass, const std::int32_t* a, std::size_t n, std::int64_t K,
                         const Groups& carried_in, Scratch& scratch) {
  const Groups carried = carried_in;
  Compressed& run = scratch.run;
  BrokenWork& work = scratch.broken;
  BlockCount& out = scratch.count;
  std::uint64_t sum = pass(a, n, static_cast<std::int32_t>(K), run, work);
  n = work.taken;
  if (n == 0) return kDeclined;
  const std::size_t end = run.end;
  const std::int32_t* const q = run.q;

  // The long scans, and the survivors grouped by product (few: the products
  // of scans still running are distinct unless they wrapped).
  Segments segments(run, work, end);
  const std::size_t budget = 4 * n + 64;
  std::size_t steps = 0;
  std::size_t survivors = 0;
  std::uint64_t zero_scans = work.zero_starts;
  const auto survive = [&](std::uint64_t product, std::uint64_t count) {
    std::size_t g = 0;
    while (g < survivors && out.products[g] != product) ++g;
    if (g == survivors) {
      if (survivors == kMaxSurvivors) return false;
      out.products[g] = product;
      out.scans[g] = 0;
      ++survivors;
    }
    out.scans[g] += count;
    return true;
  };
  for (std::size_t l = 0; l < work.long_count; ++l) {
    const auto r = static_cast<std::size_t>(work.longs[l]);
    const auto gap = static_cast<std::uint64_t>(q[r] - q[r - 1]);
    const std::int64_t stop = ends_at_next_negative(run, work, segments, r, end, K);
    if (stop >= 0) {
      sum += gap * static_cast<std::uint64_t>(stop);
      continue;
    }
    std::uint64_t p = 1;
    const Walk w = walk(run, segments, r, end, n, K, p, steps);
    if (steps > budget) return kDeclined;
    sum += gap * static_cast<std::uint64_t>(w.stop);
    if (w.ended) continue;
    if (p == 0) {
      zero_scans += gap;
    } else if (!survive(p, gap)) {
      return kDeclined;
    }
  }
  // The starts after the last non-1 element run to the end with product 1.
  const auto tail = static_cast<std::uint64_t>(static_cast<std::int64_t>(n) - 1 - q[end - 1]);
  if (tail != 0) {
    sum += tail * n;
    if (!survive(1, tail)) return kDeclined;
  }
  std::uint64_t runs = sum - static_cast<std::uint64_t>(n) * (n - 1) / 2;

  // The carried groups, in order.
  std::size_t kept = 0;
  for (std::size_t g = 0; g < carried.count; ++g) {
    std::uint64_t p = carried.products[g];
    const std::uint64_t m = carried.scans[g];
    const Walk w = walk(run, segments, kPad, end, n, K, p, steps);
    runs = saturating_add(runs, saturating_mul(m, static_cast<std::uint64_t>(w.stop)));
    if (w.ended) continue;
    if (p == 0) {
      zero_scans = saturating_add(zero_scans, m);
    } else {
      carried.products[kept] = p;
      carried.scans[kept] = m;
      ++kept;
    }
  }
  out.runs = runs;
  out.zero_scans = zero_scans;
  out.survivors = survivors;
  return kept;
}

}  // namespace subarray_product::detail
