/* A C11 program using the installed library through its C interface: every
 * function, on inputs whose counts are known. Prints what it got; exits 0
 * only if all answer right. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <subarray-product.h>

#if !defined(SUBARRAY_PRODUCT_VERSION) || SUBARRAY_PRODUCT_VERSION < 10100
#error "the header has no C interface"
#endif

int main(void) {
  int classic[] = {10, 5, 2, 6};
  const int32_t exact_input[] = {10, 5, 2, 6};
  int32_t* ones = malloc(65536 * sizeof *ones);
  if (ones == NULL) return 2;
  for (size_t i = 0; i < 65536; ++i) ones[i] = 1;

  const int small = count_SubArray_Product_Less_Than_K(classic, 4, 16);
  const int saturated = count_SubArray_Product_Less_Than_K(ones, 65536, 16);
  const int64_t exact = subarray_product_count(exact_input, 4, 16);
  const int64_t past_32_bits = subarray_product_count(ones, 65536, 16);

  subarray_product_counter* counter = subarray_product_counter_new(16);
  if (counter == NULL) return 2;
  const int pushed = subarray_product_counter_push(counter, ones, 40000) |
                     subarray_product_counter_push(counter, ones + 40000, 65536 - 40000) |
                     subarray_product_counter_push(counter, NULL, 0) |
                     subarray_product_counter_push_zeros(counter, 3);
  const int64_t streamed = subarray_product_counter_count(counter);
  subarray_product_counter_free(counter);
  subarray_product_counter_free(NULL);
  free(ones);

  printf("%d %d %lld %lld %lld (version %d.%d.%d)\n", small, saturated, (long long)exact,
         (long long)past_32_bits, (long long)streamed, SUBARRAY_PRODUCT_VERSION_MAJOR,
         SUBARRAY_PRODUCT_VERSION_MINOR, SUBARRAY_PRODUCT_VERSION_PATCH);
  /* Each of the 65536 scans of 1 runs on through the 3 zeros, which start 3 more. */
  return small == 6 && saturated == 2147483647 && exact == 6 && past_32_bits == 2147516416 &&
                 pushed == 0 && streamed == 2147516416 + 3 * 65536 + 6
             ? 0
             : 1;
}
