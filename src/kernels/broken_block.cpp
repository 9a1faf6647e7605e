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
  Segments(const Compressed& run, const BrokenWork& work, std::size_t end,
           SegmentProductFn segment_product)
      : run_(run), work_(work), end_(end), product_of_(segment_product) {}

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
    made_ = false;
    prefixes_ = 0;
    checked_ = false;
  }
  std::size_t next() const { return next_; }
  // Made when first asked for: the usual ends often settle without it.
  std::uint64_t product() {
    if (!made_) {
      // Entries of magnitude at most 2^1 are 2s here (positive, not 1).
      const std::size_t e = next_ - start_;
      product_ = work_.magnitude_log > 1 ? product_of_(run_.v + start_, e)
                 : e < 64                ? std::uint64_t{1} << e
                                         : 0;
      made_ = true;
    }
    return product_;
  }

  // Whether every entry's magnitude is a power of two (they are positive).
  bool powers_of_two() {
    if (!checked_) {
      std::size_t t = start_;
      while (t < next_ && (run_.v[t] & (run_.v[t] - 1)) == 0) ++t;
      powers_of_two_ = t == next_;
      checked_ = true;
    }
    return powers_of_two_;
  }

  // For a segment whose product passes 2^63: the most entries from its
  // start whose product, times `magnitude`, is at most 2^63, and their
  // product. The prefix products are made once a segment (at most 63, each
  // entry at least doubling them).
  std::size_t safe_prefix(std::uint64_t magnitude, std::uint64_t& product) {
    if (prefixes_ == 0) {
      std::uint64_t p = 1;
      prefix_[0] = 1;
      std::size_t k = 0;
      while (start_ + k < next_ && k + 1 < kPrefixes &&
             !__builtin_mul_overflow(p, static_cast<std::uint64_t>(run_.v[start_ + k]), &p) &&
             p <= kLimit) {
        prefix_[++k] = p;
      }
      prefixes_ = k + 1;
    }
    // The last k with prefix_[k] <= 2^63 / magnitude (prefix_[0] = 1 is),
    // by bisection: the prefixes increase.
    const std::uint64_t most = kLimit / magnitude;
    std::size_t k = 0;
    std::size_t above = prefixes_;  // prefix_[above] > most, or past the end
    while (above - k > 1) {
      const std::size_t middle = k + (above - k) / 2;
      if (prefix_[middle] <= most) {
        k = middle;
      } else {
        above = middle;
      }
    }
    product = prefix_[k];
    return k;
  }

 private:
  const Compressed& run_;
  const BrokenWork& work_;
  std::size_t end_;
  SegmentProductFn product_of_;
  std::size_t start_ = 0;  // no segment starts before kPad
  std::size_t next_ = 0;
  std::uint64_t product_ = 0;
  bool made_ = false;     // product_ is this segment's
  bool checked_ = false;  // powers_of_two_ is
  bool powers_of_two_ = false;
  static constexpr std::size_t kPrefixes = 65;
  std::size_t prefixes_ = 0;  // 0 until made for this segment
  std::uint64_t prefix_[kPrefixes];
};

struct Walk {
  std::int64_t stop;  // the position of the element that ends it, or n
  bool ended;
  std::uint64_t product;  // there (0 if it became 0)
  std::size_t steps;      // the work it took
};

// The scan with product p (nonzero, below K) about to take entry t, walked
// to its end. The product and the steps are locals, returned: through
// references (the same type, so they might alias) each step stored and
// reloaded both.
Walk walk(const Compressed& run, Segments& segments, std::size_t t, std::size_t end, std::size_t n,
          std::int64_t K, std::uint64_t p) {
  const std::int32_t* const v = run.v;
  std::size_t steps = 0;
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
      // Else as far into it as no product can wrap, then step by step.
      if (segments.product() == 0) {
        std::uint64_t part = 1;
        const std::size_t k = segments.safe_prefix(0 - p, part);
        if (k != 0) {
          p *= part;
          t += k;
          continue;
        }
      }
    }
    p *= static_cast<std::uint64_t>(static_cast<std::int64_t>(v[t]));
    if (static_cast<std::int64_t>(p) >= K) return {run.q[t], true, p, steps};
    if (p == 0) return {static_cast<std::int64_t>(n), false, p, steps};
    ++t;
  }
  return {static_cast<std::int64_t>(n), false, p, steps};
}

// The 64 break bits from entry r on, across a word boundary (the passes
// set the word after the last entry's too).
std::uint64_t breaks_from(const BrokenWork& work, std::size_t r) {
  const std::size_t shift = (r - kPad) % 64;
  const std::uint64_t* const word = work.breaks + (r - kPad) / 64;
  return shift == 0 ? word[0] : word[0] >> shift | word[1] << (64 - shift);
}

// The usual long scans: positive and below K up to a negative element m
// within their first four entries (the first pass left them long, so they
// did not reach K before m), negative across the segment of positive entries
// after m without wrapping, and K or more at the break that ends the
// segment, a negative element: they end there. Whether they do depends on m
// alone, decided once for all the scans that reach m first, with the
// extremes of their product before m, 1 and K - 1: with S the segment's
// product, the product at that break is between |v[m]| S |v[next]| and K - 1
// times that, and if the latter fits in 63 bits, no product on the way
// wrapped. The long scans come in order, so those with the same m come one
// after another.
//
// Often the pass's bound on the magnitudes, |x| <= 2^L, settles it without
// S: with e >= 4 entries in the segment (each 2 or more), the product at the
// break is at least 2^e >= 16 >= K, and (K - 1) times it, with
// c = |v[m]| |v[next]|, is (K - 1) c S < 2^bw(K - 1) 2^bw(c) 2^(L e) (bw the
// bit width), within 63 bits when L e + bw(c) + bw(K - 1) <= 63.
//
// Two more kinds are settled with the scan's own product p before m (at
// most three entries, r..m - 1):
// - With c S < K (two negative elements close together) the product at
//   the break is p c S > 0, exact: K or more ends the scan there, and below
//   K it goes on from the entry after, so the walk starts there.
// - With S > 2^63 and every magnitude on the way a power of two, so p, v[m]
//   and the segment's entries: the product is -2^a, a growing with each
//   entry. It stays negative while a <= 63 (-2^63 is INT64_MIN) and is 0
//   from a = 64 on, which it reaches within the segment (S >= 2^64): such a
//   scan never ends, it runs to the stretch's end at 0. Long runs of 2 take
//   every scan that passes a -1 there.
class UsualEnds {
 public:
  static constexpr std::int64_t kUndecided = -1;
  static constexpr std::int64_t kZero = -2;  // comes to 0 and runs to the end

  UsualEnds(const Compressed& run, const BrokenWork& work, Segments& segments, std::size_t end,
            std::int64_t K)
      : run_(run), work_(work), segments_(segments), end_(end), K_(K) {}

  // Where the scan from entry r ends if it is a usual one, kZero if it comes
  // to 0, else kUndecided; then it is walked from entry `from` with product
  // `product` (left as they are, the scan's start, if no later ones are
  // known). `shared` is the last entry whose scan is decided alike: the
  // scans from r + 1 to m reach m first too, with products that divide this
  // one's, and an end or a 0 for every product below K, or for this one, a
  // power of two, holds for them too.
  std::int64_t stop(std::size_t r, std::size_t& from, std::uint64_t& product, std::size_t& shared) {
    // m within r..r + 3: bit 3 stands in for a later break, and then v[m]
    // is not negative.
    const std::size_t m = r + static_cast<std::size_t>(std::countr_zero(breaks_from(work_, r) | 8));
    if (m != m_) {
      m_ = m;
      decide(m);
    }
    shared = stop_ >= 0 ? m : r;
    if (stop_ != kEach) return stop_;
    std::uint64_t p = 1;
    for (std::size_t t = r; t < m; ++t) p *= static_cast<std::uint64_t>(run_.v[t]);  // below K
    if (zero_) {
      if ((p & (p - 1)) != 0) return kUndecided;
      shared = m;
      return kZero;
    }
    p *= low_;  // below K^2
    if (p >= static_cast<std::uint64_t>(K_)) return run_.q[next_];
    from = next_ + 1;
    product = p;
    return kUndecided;
  }

 private:
  static constexpr std::int64_t kEach = -3;  // decided with each scan's product

  // Sets stop_: where all the scans that reach m first end, kUndecided, or
  // kEach, with zero_ and low_.
  void decide(std::size_t m) {
    stop_ = kUndecided;
    const std::int32_t* const v = run_.v;
    if (m >= end_ || v[m] >= 0) return;
    segments_.find(m + 1);
    next_ = segments_.next();
    const auto magnitude = [](std::int32_t x) {
      return static_cast<std::uint64_t>(-static_cast<std::int64_t>(x));
    };
    const bool negative_next = next_ < end_ && v[next_] < 0;
    const std::size_t e = next_ - m - 1;
    if (negative_next && e >= 4 && work_.magnitude_log * e < 63) {  // (no bound: 64)
      const std::uint64_t c = magnitude(v[m]) * magnitude(v[next_]);
      const auto bits = static_cast<std::size_t>(
          std::bit_width(c) + std::bit_width(static_cast<std::uint64_t>(K_ - 1)));
      if (work_.magnitude_log * e + bits <= 63) {
        stop_ = run_.q[next_];
        return;
      }
    }
    if (segments_.product() == 0) {
      const std::uint64_t c = magnitude(v[m]);
      // (Magnitudes at most 2^1 are 1 or 2.)
      if ((c & (c - 1)) == 0 && (work_.magnitude_log <= 1 || segments_.powers_of_two())) {
        stop_ = kEach;
        zero_ = true;
      }
      return;
    }
    if (!negative_next) return;
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    if (__builtin_mul_overflow(magnitude(v[m]), segments_.product(), &low) ||
        __builtin_mul_overflow(low, magnitude(v[next_]), &low)) {
      return;
    }
    if (low < static_cast<std::uint64_t>(K_)) {
      stop_ = kEach;
      zero_ = false;
      low_ = low;
    } else if (!__builtin_mul_overflow(low, static_cast<std::uint64_t>(K_ - 1), &high) &&
               high <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      stop_ = run_.q[next_];
    }
  }

  const Compressed& run_;
  const BrokenWork& work_;
  Segments& segments_;
  std::size_t end_;
  std::int64_t K_;
  std::size_t m_ = 0;  // no entry: entries start at kPad
  std::int64_t stop_ = kUndecided;
  std::size_t next_ = 0;   // the break after m's segment
  bool zero_ = false;      // for kEach: the scans come to 0 if their p is a power of two
  std::uint64_t low_ = 0;  // else |v[m]| S |v[next]|, below K
};

}  // namespace

std::size_t broken_block(BrokenPassFn pass, SegmentProductFn segment_product, const std::int32_t* a,
                         std::size_t n, std::int64_t K, const Groups& carried_in,
                         Scratch& scratch) {
  const Groups carried = carried_in;
  Compressed& run = scratch.run;
  BrokenWork& work = scratch.broken;
  BlockCount& out = scratch.count;
  work.magnitude_log = 64;
  std::uint64_t sum = pass(a, n, static_cast<std::int32_t>(K), run, work);
  n = work.taken;
  if (n == 0) return kDeclined;
  const std::size_t end = run.end;
  const std::int32_t* const q = run.q;

  // The long scans, and the survivors grouped by product (few: the products
  // of scans still running are distinct unless they wrapped).
  Segments segments(run, work, end, segment_product);
  UsualEnds usual(run, work, segments, end, K);
  const std::size_t budget = 4 * n + 64;
  work.walked = 0;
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
    std::size_t from = r;
    std::uint64_t product = 1;
    std::size_t shared = r;
    const std::int64_t stop = usual.stop(r, from, product, shared);
    // The long scans from r to `shared` at once where all of them are
    // listed (the list rises), their gaps summing to one difference: most
    // come four or so to a negative element.
    std::size_t last = r;
    if (shared != r && l + (shared - r) < work.long_count &&
        static_cast<std::size_t>(work.longs[l + (shared - r)]) == shared) {
      last = shared;
      l += shared - r;
    }
    const auto gap = static_cast<std::uint64_t>(q[last] - q[r - 1]);
    if (stop >= 0) {
      sum += gap * static_cast<std::uint64_t>(stop);
      continue;
    }
    if (stop == UsualEnds::kZero) {
      sum += gap * n;
      zero_scans += gap;
      continue;
    }
    ++work.walked;
    const Walk w = walk(run, segments, from, end, n, K, product);
    steps += w.steps;
    if (steps > budget) return kDeclined;
    sum += gap * static_cast<std::uint64_t>(w.stop);
    if (w.ended) continue;
    if (w.product == 0) {
      zero_scans += gap;
    } else if (!survive(w.product, gap)) {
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
    const Walk w = walk(run, segments, kPad, end, n, K, carried.products[g]);
    // Its product is K or more if the scan ended, 0 if it became 0 (and
    // counted all n).
    finish_carried_group(carried, g, w.product, n - static_cast<std::size_t>(w.stop), n, K, kept,
                         runs, zero_scans);
  }
  out.runs = runs;
  out.zero_scans = zero_scans;
  out.survivors = survivors;
  return kept;
}

}  // namespace subarray_product::detail
