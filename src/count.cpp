// The array forms of the count: the streaming counter (src/run_counter.cpp)
// over the whole array. One algorithm for both: the counter beat an earlier
// pass of the array's own on every input class (docs/measurements.md).
//
// The counter needs memory only for inputs whose wrapped products keep many
// scans running at once. Should that memory not be had, the array is still
// there to scan literally: slower (as slow as those inputs are for any scan
// from each start) but exact, and without memory of its own.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <span>

#include "subarray-product.h"

static_assert(sizeof(int) == sizeof(std::int32_t), "the classic interface assumes a 32-bit int");

namespace {

// The rule as it reads: from each start, multiply while the product is below K.
std::int64_t literal_scan(std::span<const std::int32_t> elements, std::int32_t K) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    std::uint64_t product = 1;  // unsigned, so that it wraps; compared as signed
    for (std::size_t j = i; j < elements.size() && static_cast<std::int64_t>(product) < K; ++j) {
      product *= static_cast<std::uint64_t>(static_cast<std::int64_t>(elements[j]));
      if (static_cast<std::int64_t>(product) >= K) break;
      if (++total > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::numeric_limits<std::int64_t>::max();
      }
    }
  }
  return static_cast<std::int64_t>(total);
}

}  // namespace

std::int64_t count_SubArray_Product_Less_Than_K(std::span<const std::int32_t> elements,
                                                std::int32_t K) {
  try {
    subarray_product::RunCounter counter(K);
    counter.push(elements);
    return counter.count();
  } catch (const std::bad_alloc&) {
    return literal_scan(elements, K);
  }
}

int count_SubArray_Product_Less_Than_K(int* arr, int n, int K) {
  if (n <= 0) return 0;
  const std::int64_t count = count_SubArray_Product_Less_Than_K(
      std::span<const std::int32_t>(arr, static_cast<std::size_t>(n)), K);
  return count > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                 : static_cast<int>(count);
}
