// The counting rule written out step by step, as the trusted reference for
// the tests, fuzzers and benchmarks: for every start, extend the run while the
// running product is below K, one multiplication per examined run. Quadratic
// on many inputs, obviously right on all of them.

#ifndef SUBARRAY_PRODUCT_LITERAL_SCAN_H
#define SUBARRAY_PRODUCT_LITERAL_SCAN_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace subarray_product::reference {

template <typename T>
std::uint64_t literal_count(std::span<const T> elements, std::int32_t K) {
  const std::int64_t threshold = K;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    // Unsigned, so that the product wraps modulo 2^64; read back as signed.
    std::uint64_t product = 1;
    std::size_t j = i;
    while (j < elements.size() && static_cast<std::int64_t>(product) < threshold) {
      product *= static_cast<std::uint64_t>(static_cast<std::int64_t>(elements[j]));
      if (static_cast<std::int64_t>(product) < threshold) {
        ++total;
        ++j;
      } else {
        break;
      }
    }
  }
  return total;
}

inline std::uint64_t literal_count(std::span<const std::int32_t> elements, std::int32_t K) {
  return literal_count<std::int32_t>(elements, K);
}

// For every start i, where the same scan stops: the index of the element that
// brings the product to K or more, or elements.size(). Then the literal count
// of any prefix follows without scanning again (prefix_count).
inline std::vector<std::size_t> literal_ends(std::span<const std::int32_t> elements,
                                             std::int32_t K) {
  const std::int64_t threshold = K;
  std::vector<std::size_t> ends(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    std::uint64_t product = 1;
    std::size_t j = i;
    while (j < elements.size() && static_cast<std::int64_t>(product) < threshold) {
      product *= static_cast<std::uint64_t>(static_cast<std::int64_t>(elements[j]));
      if (static_cast<std::int64_t>(product) >= threshold) break;
      ++j;
    }
    // With K <= 1 no scan starts: it stops at once.
    ends[i] = static_cast<std::int64_t>(1) < threshold ? j : i;
  }
  return ends;
}

// The literal count of elements[0..size), from literal_ends of all of them:
// the scan from i counts the runs that end before its stop and inside the
// prefix.
inline std::uint64_t prefix_count(const std::vector<std::size_t>& ends, std::size_t size) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < size; ++i) total += std::min(ends[i], size) - i;
  return total;
}

}  // namespace subarray_product::reference

#endif  // SUBARRAY_PRODUCT_LITERAL_SCAN_H
