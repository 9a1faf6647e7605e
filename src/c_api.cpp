// The C interface of the header: the exact count over an array, and
// RunCounter behind an opaque handle. No exception leaves these functions, as
// a C caller could not catch it: allocation failures come back as NULL or -1.

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>

#include "subarray-product.h"

struct subarray_product_counter {
  subarray_product::RunCounter counter;
};

int64_t subarray_product_count(const int32_t* elements, size_t n, int32_t K) {
  // The span overload never throws: out of memory it counts by the plain scan.
  return count_SubArray_Product_Less_Than_K(std::span<const std::int32_t>(elements, n), K);
}

subarray_product_counter* subarray_product_counter_new(int32_t K) {
  return new (std::nothrow) subarray_product_counter{subarray_product::RunCounter(K)};
}

int subarray_product_counter_push(subarray_product_counter* counter, const int32_t* elements,
                                  size_t n) {
  try {
    counter->counter.push(std::span<const std::int32_t>(elements, n));
    return 0;
  } catch (...) {  // std::bad_alloc, the only exception push throws
    return -1;
  }
}

int subarray_product_counter_push_zeros(subarray_product_counter* counter, uint64_t zeros) {
  try {
    counter->counter.push_zeros(zeros);
    return 0;
  } catch (...) {
    return -1;
  }
}

int64_t subarray_product_counter_count(const subarray_product_counter* counter) {
  return counter->counter.count();
}

void subarray_product_counter_free(subarray_product_counter* counter) { delete counter; }
