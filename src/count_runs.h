// Internal interface of the counting library, for the console program.

#ifndef SUBARRAY_PRODUCT_COUNT_RUNS_H
#define SUBARRAY_PRODUCT_COUNT_RUNS_H

#include <cstdint>
#include <span>

namespace subarray_product {

// The exact count over `elements` followed by `trailing_zeros` elements equal
// to 0, without materialising the zeros: O(elements.size()) time beyond the
// work on `elements` itself, O(1) memory. Saturates at INT64_MAX.
std::int64_t count_with_trailing_zeros(std::span<const std::int32_t> elements,
                                       std::uint64_t trailing_zeros, std::int32_t K);

// The same over elements that all fit in a byte, as the console program keeps
// small numbers.
std::int64_t count_with_trailing_zeros(std::span<const std::int8_t> elements,
                                       std::uint64_t trailing_zeros, std::int32_t K);

}  // namespace subarray_product

#endif  // SUBARRAY_PRODUCT_COUNT_RUNS_H
