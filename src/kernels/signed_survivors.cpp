// The scalar end of the signed-stretch kernels: the lanes still running
// after a stretch, grouped by product.

#include <bit>
#include <cstddef>
#include <cstdint>

#include "kernels/block.h"

namespace subarray_product::detail {

// The lanes at 0 (bit s % 64 of zeroed[s / 64]) after a stretch of n
// elements x: a lane's scan became 0 exactly when the product of x[s..n) is
// 0 (0 times anything is 0), and otherwise still runs with that product.
// Those products are multiplied out from the end back to the first lane at
// 0, and only until one is 0, since every earlier one is 0 as well. Puts
// the running ones in out's survivors, grouped by product (a search among
// those found so far: there are few), and returns the number of the others.
std::uint64_t group_survivors(const std::int64_t* x, std::size_t n, const std::uint64_t* zeroed,
                              std::uint64_t* suffix, SignedBlock& out) {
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
      gone += static_cast<std::uint64_t>(std::popcount(zeroed[w] & ~running));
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
