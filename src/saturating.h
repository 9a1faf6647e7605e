// Internal to the counting library: unsigned arithmetic that stops at
// UINT64_MAX instead of wrapping, for counts that may pass 64 bits.

#ifndef SUBARRAY_PRODUCT_SATURATING_H
#define SUBARRAY_PRODUCT_SATURATING_H

#include <cstdint>

namespace subarray_product::detail {

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? ~std::uint64_t{0} : sum;
}

inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? ~std::uint64_t{0} : product;
}

}  // namespace subarray_product::detail

#endif  // SUBARRAY_PRODUCT_SATURATING_H
