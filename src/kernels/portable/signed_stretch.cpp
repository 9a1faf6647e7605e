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

std::size_t signed_stretch_portable(const std::int32_t* a, std::size_t n, std::int64_t K,
                                    Groups carried, Scratch& scratch) {
  std::int64_t* const x = scratch.work.x;
  BlockCount& out = scratch.count;
  for (std::size_t j = 0; j < n; ++j) x[j] = a[j];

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

  // The starts: the scan from s counts x[s..j) if it ends at j, and every
  // element to the end if it reaches 0 or the end. Past the end the elements
  // read 0, so that a scan that runs to the end becomes 0 there, as one that
  // meets a zero does; the product is tested for 0 only every four steps,
  // which a scan at 0 takes to no effect (0 is below K): one test a step
  // fewer where scans are short.
  for (std::size_t j = n; j < n + 4; ++j) x[j] = 0;
  std::uint64_t zeroed[kSignedBlock / 64] = {};
  std::uint64_t counted = 0;
  // The marks of a word of 64 starts are kept in a register: or-ing each
  // into memory made every start wait for the store of the one before.
  for (std::size_t s = 0; s < n;) {
    const std::size_t word_end = std::min(n, s - s % 64 + 64);
    std::uint64_t word = 0;
    for (; s < word_end; ++s) {
      std::uint64_t p = 1;
      std::size_t j = s;
      for (;; j += 4) {
        p *= static_cast<std::uint64_t>(x[j]);
        if (static_cast<std::int64_t>(p) >= K) break;
        p *= static_cast<std::uint64_t>(x[j + 1]);
        if (static_cast<std::int64_t>(p) >= K) {
          j += 1;
          break;
        }
        p *= static_cast<std::uint64_t>(x[j + 2]);
        if (static_cast<std::int64_t>(p) >= K) {
          j += 2;
          break;
        }
        p *= static_cast<std::uint64_t>(x[j + 3]);
        if (static_cast<std::int64_t>(p) >= K) {
          j += 3;
          break;
        }
        if (p == 0) {
          j = n;
          break;
        }
      }
      const bool to_end = j == n;
      counted += j - s;
      word |= std::uint64_t{to_end} << (s % 64);
    }
    zeroed[(word_end - 1) / 64] = word;
  }
  runs = saturating_add(runs, counted);

  // As the vector kernels.
  zero_scans = saturating_add(zero_scans, group_survivors(x, n, zeroed, scratch.work.suffix, out));
  out.runs = runs;
  out.zero_scans = zero_scans;
  return kept;
}

}  // namespace subarray_product::detail
