// Internal to the library: the first pass of the kernel for broken runs
// (src/kernels/broken_block.cpp) in plain code, inlined into each family
// that has no vector pass of its own, so that the compiler vectorises it
// for that family's target.
//
// Each factor is clamped to [-K, K], which keeps every product within K^2
// and every decision exact: while the product is in (0, K) it is exact, a
// factor of K or more ends the scan as its clamp to K does, a product is 0
// exactly when a factor is, and a product below 0 makes the scan long
// whatever its value.

#ifndef SUBARRAY_PRODUCT_KERNELS_BROKEN_PASS_H
#define SUBARRAY_PRODUCT_KERNELS_BROKEN_PASS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/block.h"

namespace subarray_product::detail {

// The stretch's length from a[0..n) (src/kernels/block.h), 0 if there is
// none; a dense pass's with kMaxDenseBrokenBreaks and kDenseBrokenNegatives.
[[gnu::always_inline]] inline std::size_t broken_stretch(
    const std::int32_t* a, std::size_t n, std::size_t max_breaks = kMaxBrokenBreaks,
    std::size_t negatives_in = kBrokenNegatives) {
  std::size_t taken = 0;
  std::size_t negatives = 0;
  while (taken < n) {
    const std::size_t next = std::min(n - taken, kBrokenWindow);
    if (next == kBrokenWindow) {
      std::uint32_t breaks = 0;
      std::uint32_t below = 0;
      std::uint32_t units = 0;
      for (std::size_t j = 0; j < kBrokenWindow; ++j) {
        const auto x = static_cast<std::uint32_t>(a[taken + j]);
        breaks += (x | (x - 1)) >> 31;            // x <= 0
        below += x >> 31;                         // x < 0
        units += ((x + 1) & ~2u) == 0 ? 1u : 0u;  // x = 1 or x = -1
      }
      negatives += below;
      if (breaks > max_breaks || (taken != 0 && units == kBrokenWindow) ||
          negatives * negatives_in > taken + kBrokenWindow) {
        break;
      }
    }
    taken += next;
  }
  return taken;
}

[[gnu::always_inline]] inline std::uint64_t broken_pass_plain(
    const std::int32_t* a, std::size_t size, std::int32_t K, Compressed& run, BrokenWork& work,
    std::size_t max_breaks = kMaxBrokenBreaks, std::size_t negatives_in = kBrokenNegatives) {
  const std::size_t n = broken_stretch(a, size, max_breaks, negatives_in);
  work.taken = n;
  if (n == 0) return 0;
  pad(run);
  std::int32_t* const v = run.v;
  std::int32_t* const q = run.q;
  std::fill_n(work.breaks, n / 64 + 2, std::uint64_t{0});
  std::size_t end = kPad;
  for (std::size_t j = 0; j < n; ++j) {
    const std::int32_t x = a[j];
    v[end] = x;
    q[end] = static_cast<std::int32_t>(j);
    const std::size_t e = end - kPad;
    work.breaks[e / 64] |= std::uint64_t{x <= 0} << (e % 64);
    end += x != 1 ? 1 : 0;
  }
  run.end = end;
  for (std::size_t k = 0; k <= 3; ++k) v[end + k] = 1;  // four steps read past the end
  q[end] = static_cast<std::int32_t>(n);

  // Without a branch an entry (which way a scan goes is random on most
  // inputs), in 32-bit lanes: every gap Q is at most n^2 <= 2^24, and so is
  // their sum (the gaps sum to n at most). A byte for each entry says
  // whether its scan is long; the long ones are listed after.
  std::uint8_t* const lengthy = work.lengthy;
  const auto clamp = [K](std::int32_t x) { return x < -K ? -K : x > K ? K : x; };
  const auto below = [K](std::int32_t p) {
    return static_cast<std::uint32_t>(p - 1) < static_cast<std::uint32_t>(K - 1);
  };
  std::uint32_t sum = 0;
  std::uint32_t zero_starts = 0;
  for (std::size_t r = kPad; r < end; ++r) {
    const std::int32_t p1 = clamp(v[r]);
    const std::int32_t p2 = p1 * clamp(v[r + 1]);
    const std::int32_t p3 = clamp(p2) * clamp(v[r + 2]);
    const std::int32_t p4 = clamp(p3) * clamp(v[r + 3]);
    const bool below1 = below(p1);
    const bool below2 = below1 && below(p2);
    const bool below3 = below2 && below(p3);
    // The first product not in (0, K) decides: K or more ends the scan, 0
    // puts it at 0; below 0, or none in four steps, leaves it long.
    const std::int32_t first = !below1 ? p1 : !below2 ? p2 : !below3 ? p3 : p4;
    const std::int32_t stop = !below1 ? q[r] : !below2 ? q[r + 1] : !below3 ? q[r + 2] : q[r + 3];
    const bool ended = first >= K;
    const bool zero = first == 0;
    const auto gap = static_cast<std::uint32_t>(q[r] - q[r - 1]);
    sum += ended  ? gap * static_cast<std::uint32_t>(stop)
           : zero ? gap * static_cast<std::uint32_t>(n)
                  : 0;
    zero_starts += zero ? gap : 0;
    lengthy[r] = ended || zero ? 0 : 1;
  }
  std::size_t longs = 0;
  std::size_t r = kPad;
  for (; r + 8 <= end; r += 8) {
    std::uint64_t eight = 0;
    std::memcpy(&eight, lengthy + r, 8);
    if (eight == 0) continue;
    for (std::size_t k = 0; k < 8; ++k) {
      work.longs[longs] = static_cast<std::int32_t>(r + k);
      longs += lengthy[r + k];
    }
  }
  for (; r < end; ++r) {
    work.longs[longs] = static_cast<std::int32_t>(r);
    longs += lengthy[r];
  }
  work.long_count = longs;
  work.zero_starts = zero_starts;
  return sum;
}

}  // namespace subarray_product::detail

#endif  // SUBARRAY_PRODUCT_KERNELS_BROKEN_PASS_H
