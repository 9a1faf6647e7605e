// The signed-stretch kernel in plain code: the literal scan of each start
// in the stretch, one after another, each until its product reaches K or 0
// or the stretch ends; the carried groups alike. It shares the end of the
// vector kernels (group_survivors, src/kernels/block.cpp), whose lanes it
// marks as they do: a lane "at 0" is one that became 0 or ran to the
// stretch's end (the vector lanes read 0s past it), and group_survivors
// tells the two apart by the product of the lane's elements.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "kernels/block.h"
#include "saturating.h"

namespace subarray_product::detail {

namespace {

// The scans from the starts of x[0..n), followed by four zeros, with the
// marks of those that became 0 or ran to the end in `zeroed`; returns the
// elements they counted. The scan from s counts x[s..j) if it ends at j, and
// every element to the end if it reaches 0 or the end. Past the end the
// elements read 0, so that a scan that runs to the end becomes 0 there, as
// one that meets a zero does; the product is tested for 0 only every four
// steps, which a scan at 0 takes to no effect (0 is below K): one test a
// step fewer where scans are short. The scan from s takes step by step from
// x[j] on, with product p so far (both in and out).
[[gnu::always_inline]] inline void scan_on(const std::int64_t* x, std::size_t n, std::int64_t K,
                                           std::uint64_t& p, std::size_t& j) {
  for (;; j += 4) {
    p *= static_cast<std::uint64_t>(x[j]);
    if (static_cast<std::int64_t>(p) >= K) return;
    p *= static_cast<std::uint64_t>(x[j + 1]);
    if (static_cast<std::int64_t>(p) >= K) {
      j += 1;
      return;
    }
    p *= static_cast<std::uint64_t>(x[j + 2]);
    if (static_cast<std::int64_t>(p) >= K) {
      j += 2;
      return;
    }
    p *= static_cast<std::uint64_t>(x[j + 3]);
    if (static_cast<std::int64_t>(p) >= K) {
      j += 3;
      return;
    }
    if (p == 0) {
      j = n;
      return;
    }
  }
}

// The starts of x[0..n), every start's first four products at once, the
// scan's length read off their comparisons with K (step t + 1 is taken if
// the first t + 1 products are all below K); only a scan still running after
// them goes on a test a step, and is counted in long_scans. A scan at 0
// after them is at 0 for good; one still running has s + 4 < n (x[n] is 0),
// so scan_on reads x[n + 3] at most. The marks of a word of 64 starts are
// kept in a register: or-ing each into memory made every start wait for the
// store of the one before.
std::uint64_t count_starts_at_once(const std::int64_t* x, std::size_t n, std::int64_t K,
                                   std::uint64_t* zeroed, std::size_t& long_scans) {
  std::uint64_t counted = 0;
  for (std::size_t s = 0; s < n;) {
    const std::size_t word_end = std::min(n, s - s % 64 + 64);
    std::uint64_t word = 0;
    for (; s < word_end; ++s) {
      auto p = static_cast<std::uint64_t>(x[s]);
      bool running = static_cast<std::int64_t>(p) < K;
      std::size_t j = s + running;
      for (std::size_t t = 1; t < 4; ++t) {
        p *= static_cast<std::uint64_t>(x[s + t]);
        running &= static_cast<std::int64_t>(p) < K;
        j += running;
      }
      if (running) {
        if (p == 0) {
          j = n;
        } else {
          ++long_scans;
          scan_on(x, n, K, p, j);
        }
      }
      counted += j - s;
      word |= std::uint64_t{j == n} << (s % 64);
    }
    zeroed[(word_end - 1) / 64] = word;
  }
  return counted;
}

// The starts of x[0..n) (n >= 1), every start's first two products at
// once, without a branch; the starts still running after them are noted,
// with their products, in `work`, and taken a test a step in a loop of their
// own after all the others. Where most elements are negative, nearly every
// scan takes two steps (a negative product, then a positive one, mostly K or
// more), and the few that go on (all -20..-1: one in nine) made the test of
// the second step a mispredicted branch in the loop over the starts; in
// their own loop the lengths follow the magnitudes' pattern again. A scan at
// 0 after two steps goes on there too (at 0, scan_on takes four steps to no
// effect and ends it at n). The last start has one element, and its scan
// runs to the end if that is below K; every other start has two, so a scan
// still running after them has s + 2 <= n, and scan_on reads x[n + 3] at
// most (and only adds to what the first two steps counted). No scan that
// ends within two steps runs to the end.
std::uint64_t count_starts_by_pairs(const std::int64_t* x, std::size_t n, std::int64_t K,
                                    std::uint64_t* zeroed, SignedWork& work) {
  std::uint64_t counted = 0;
  std::size_t pending = 0;
  for (std::size_t s = 0; s + 1 < n; ++s) {
    const auto p = static_cast<std::uint64_t>(x[s]);
    const std::uint64_t q = p * static_cast<std::uint64_t>(x[s + 1]);
    const bool first = static_cast<std::int64_t>(p) < K;
    const bool second = first & (static_cast<std::int64_t>(q) < K);
    counted += std::size_t{first} + std::size_t{second};
    work.pending_starts[pending] = static_cast<std::uint8_t>(s);
    work.pending_products[pending] = q;
    pending += std::size_t{second};
  }
  const bool last = x[n - 1] < K;
  counted += std::size_t{last};
  zeroed[(n - 1) / 64] |= std::uint64_t{last} << ((n - 1) % 64);
  for (std::size_t k = 0; k < pending; ++k) {
    const std::size_t s = work.pending_starts[k];
    std::uint64_t p = work.pending_products[k];
    std::size_t j = s + 2;
    scan_on(x, n, K, p, j);
    counted += j - (s + 2);
    zeroed[s / 64] |= std::uint64_t{j == n} << (s % 64);
  }
  return counted;
}

}  // namespace

std::size_t signed_stretch_portable(const std::int32_t* a, std::size_t n, std::int64_t K,
                                    const Groups& groups_in, Scratch& scratch) {
  const Groups carried = groups_in;
  std::int64_t* const x = scratch.work.x;
  BlockCount& out = scratch.count;
  // The negative elements counted by their sign bits: a compare here kept
  // the compiler from vectorising the loop.
  std::size_t negatives = 0;
  for (std::size_t j = 0; j < n; ++j) {
    x[j] = a[j];
    negatives += static_cast<std::uint32_t>(a[j]) >> 31;
  }

  std::uint64_t runs = 0;
  std::uint64_t zero_scans = 0;
  std::size_t kept = 0;
  for (std::size_t g = 0; g < carried.count; ++g) {
    std::uint64_t p = carried.products[g];
    const std::uint64_t m = carried.scans[g];
    std::size_t d = 0;
    bool ended = false;
    for (; d < n; ++d) {
      p *= static_cast<std::uint64_t>(x[d]);
      if (static_cast<std::int64_t>(p) >= K) {
        ended = true;
        break;
      }
      if (p == 0) break;
    }
    if (ended) {
      runs = saturating_add(runs, saturating_mul(m, d));  // it counted x[0..d)
    } else {
      runs = saturating_add(runs, saturating_mul(m, n));
      if (p == 0) {
        zero_scans = saturating_add(zero_scans, m);
      } else {
        carried.products[kept] = p;
        carried.scans[kept] = m;
        ++kept;
      }
    }
  }

  // The starts, in one of two ways (docs/measurements.md). Each scan's end
  // is a branch, mispredicted wherever the scans' lengths vary from one
  // start to the next, and that costs about as much as a short scan. So
  // where scans are mostly short, their first four steps are taken at once
  // (count_starts_at_once). But where most elements are negative, nearly
  // every scan takes two steps, and four products at once cost more than
  // two and a loop of its own for the few that go on
  // (count_starts_by_pairs: all -20..-1, 0.7x the time of a test a step for
  // every start, which had beaten four at once there); and where most
  // scans run past four steps, their ends are mispredicted either way, and
  // the fewer products at once the better. A stretch whose scans ran long
  // sends the next seven to the two steps at once, and the eighth tries
  // again.
  for (std::size_t j = n; j < n + 4; ++j) x[j] = 0;
  std::uint64_t zeroed[kSignedBlock / 64] = {};
  std::uint64_t counted = 0;
  std::size_t long_scans = 0;
  std::uint8_t& step_by_step = scratch.work.step_by_step_for;
  if (4 * negatives < 3 * n && step_by_step == 0) {
    counted = count_starts_at_once(x, n, K, zeroed, long_scans);
    if (2 * long_scans > n) step_by_step = 7;
  } else {
    if (step_by_step != 0) --step_by_step;
    counted = count_starts_by_pairs(x, n, K, zeroed, scratch.work);
  }
  runs = saturating_add(runs, counted);

  // As the vector kernels.
  zero_scans = saturating_add(zero_scans, group_survivors(x, n, zeroed, scratch.work.suffix, out));
  out.runs = runs;
  out.zero_scans = zero_scans;
  return kept;
}

}  // namespace subarray_product::detail
