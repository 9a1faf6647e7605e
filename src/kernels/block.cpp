// What the block kernels share, in plain code: the positive-run block
// around each family's positive-run kernel, and the end of the
// signed-stretch kernels.

#include "kernels/block.h"

#include <bit>
#include <cstddef>
#include <cstdint>

#include "saturating.h"

namespace subarray_product::detail {

// The scans already running are groups; each is followed through the run's
// non-1 elements alone (a 1 changes no product) until it ends or wraps to 0.
// The scans that start in the run are counted by the kernel
// (src/kernels/portable/positive_run.cpp: after element j they are the starts
// in a window (base(j), j]). At the end that window is split into groups by
// product: the starts after the last non-1 element have product 1, those
// before it its value, and so on while below K.
std::size_t positive_block(PositiveRunFn kernel, const std::int32_t* a, std::size_t n,
                           std::int64_t K, const Groups& groups_in, Scratch& scratch) {
  const Groups carried = groups_in;
  Compressed& run = scratch.run;
  BlockCount& out = scratch.count;
  const std::uint64_t in_run = kernel(a, n, static_cast<std::int32_t>(K), run);
  const std::int32_t* const v = run.v;
  const std::int32_t* const q = run.q;
  const std::size_t end = run.end;

  // The run's product, if it is at most 2^63 (else 0), for the negative
  // groups: a negative product p with |p| times it at most 2^63 takes the
  // run's elements without wrapping, stays negative, so below K and not 0,
  // and becomes p times it (exact, hence also as the wrapping multiply has
  // it). Only a group whose product could wrap takes the elements one by one.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  std::uint64_t whole = 0;
  bool whole_known = false;
  std::uint64_t runs = in_run;
  std::uint64_t zero_scans = 0;
  std::size_t kept = 0;
  for (std::size_t g = 0; g < carried.count; ++g) {
    std::uint64_t p = carried.products[g];
    if (static_cast<std::int64_t>(p) < 0) {
      if (!whole_known) {
        whole = run_product(v + kPad, end - kPad);
        whole_known = true;
      }
      std::uint64_t reach = 0;
      if (whole != 0 && !__builtin_mul_overflow(0 - p, whole, &reach) && reach <= kLimit) {
        runs = saturating_add(runs, saturating_mul(carried.scans[g], n));
        carried.products[kept] = p * whole;
        carried.scans[kept] = carried.scans[g];
        ++kept;
        continue;
      }
    }
    std::uint64_t running = n;  // elements of the run it counts
    bool ended = false;
    for (std::size_t r = kPad; r < end; ++r) {
      p *= static_cast<std::uint64_t>(v[r]);
      if (static_cast<std::int64_t>(p) >= K) {
        running = static_cast<std::uint64_t>(q[r]);
        ended = true;
        break;
      }
      if (p == 0) {
        zero_scans = saturating_add(zero_scans, carried.scans[g]);
        ended = true;
        break;
      }
    }
    runs = saturating_add(runs, saturating_mul(carried.scans[g], running));
    if (!ended) {
      carried.products[kept] = p;
      carried.scans[kept] = carried.scans[g];
      ++kept;
    }
  }
  out.runs = runs;
  out.zero_scans = zero_scans;

  // The scans from the run still running at its end, as groups.
  std::size_t survivors = 0;
  std::int64_t hi = static_cast<std::int64_t>(n) - 1;
  std::uint64_t p = 1;
  for (std::size_t r = end;; --r) {
    const std::int64_t lo = q[r - 1];  // the padding's -1 before the first
    if (hi > lo) {
      out.products[survivors] = p;
      out.scans[survivors] = static_cast<std::uint64_t>(hi - lo);
      ++survivors;
    }
    if (r == kPad) break;
    p *= static_cast<std::uint64_t>(v[r - 1]);  // p < K and v < 2^31: no wrap
    if (static_cast<std::int64_t>(p) >= K) break;
    hi = lo;
  }
  out.survivors = survivors;
  return kept;
}

// The lanes at 0 (bit s % 64 of zeroed[s / 64]) after a stretch of n
// elements x: a lane's scan became 0 exactly when the product of x[s..n) is
// 0 (0 times anything is 0), and otherwise still runs with that product.
// Those products are multiplied out from the end back to the first lane at
// 0, and only until one is 0, since every earlier one is 0 as well. Puts
// the running ones in out's survivors, grouped by product (a search among
// those found so far: there are few), and returns the number of the others.
std::uint64_t group_survivors(const std::int64_t* x, std::size_t n, const std::uint64_t* zeroed,
                              std::uint64_t* suffix, BlockCount& out) {
  constexpr std::size_t kWords = kSignedBlock / 64;
  std::size_t lowest = n;
  for (std::size_t w = kWords; w-- > 0;) {
    if (zeroed[w] != 0) lowest = 64 * w + static_cast<std::size_t>(std::countr_zero(zeroed[w]));
  }
  std::size_t distinct = 0;
  std::uint64_t gone = 0;
  if (lowest < n) {
    std::uint64_t product = 1;
    std::size_t s = n;
    while (s > lowest && product != 0) {
      --s;
      product *= static_cast<std::uint64_t>(x[s]);
      suffix[s] = product;
    }
    const std::size_t first = product != 0 ? s : s + 1;  // the first lane still running
    for (std::size_t w = 0; w < kWords; ++w) {
      const std::size_t base = 64 * w;
      const std::uint64_t running = first <= base        ? ~std::uint64_t{0}
                                    : first >= base + 64 ? 0
                                                         : ~std::uint64_t{0} << (first - base);
      gone += bit_count(zeroed[w] & ~running);
      for (std::uint64_t bits = zeroed[w] & running; bits != 0; bits &= bits - 1) {
        const std::uint64_t wanted =
            suffix[base + static_cast<std::size_t>(std::countr_zero(bits))];
        std::size_t g = 0;
        while (g < distinct && out.products[g] != wanted) ++g;
        if (g == distinct) {
          out.products[distinct] = wanted;
          out.scans[distinct] = 0;
          ++distinct;
        }
        ++out.scans[g];
      }
    }
  }
  out.survivors = distinct;
  return gone;
}

}  // namespace subarray_product::detail
