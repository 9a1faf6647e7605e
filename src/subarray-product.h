// subarray-product: count the contiguous runs of a list of integers whose
// running product stays below a threshold.
//
//   #include <subarray-product.h>
//
//   std::vector<std::int32_t> v{10, 5, 2, 6};
//   std::int64_t runs = count_SubArray_Product_Less_Than_K(v, 16);  // 6
//
// The rule. For every start position i the run is extended one element at a
// time, multiplying the elements into a signed 64-bit running product that
// starts at 1. Each extension whose product is still below K is counted; the
// first product that reaches K or more ends the scan for that start, even where
// a longer run would come back below K (a later 0, a change of sign). The
// product is the low 64 bits of the exact product read as two's complement: it
// wraps around, exactly as a wrapping 64-bit multiply does. So:
//
//   - for positive elements the count is the number of non-empty contiguous
//     subarrays whose product is less than K;
//   - K <= 1 gives 0 for every input, since the initial product 1 is not below K;
//   - a product equal to K is not below it: {2, 8} with K = 16 counts 2.
//
// Both functions only read the elements, allocate nothing, keep no state and
// may be called from any number of threads at once. They take time linear in
// the number of elements on all but contrived inputs (see src/count.cpp).

#ifndef SUBARRAY_PRODUCT_H
#define SUBARRAY_PRODUCT_H

#include <cstdint>
#include <span>

// The exact count over `elements` with threshold K.
//
// The count is exact whenever it is below 2^63, which is always the case for
// fewer than 2^32 elements; a larger count returns INT64_MAX.
std::int64_t count_SubArray_Product_Less_Than_K(std::span<const std::int32_t> elements,
                                                std::int32_t K);

// The classic interface: the count over the n elements at `arr`.
//
// n <= 0 means an empty list (arr is then never read, and may be null).
// The elements are only read, although `arr` points to non-constant int.
// The count is a 32-bit int: a count past 2147483647 (possible only for
// n >= 65536, such as 65536 ones) returns 2147483647, saturating as a stream
// does for a number out of range. Use the overload above for the exact count.
int count_SubArray_Product_Less_Than_K(int* arr, int n, int K);

#endif  // SUBARRAY_PRODUCT_H
