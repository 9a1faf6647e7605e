// The program: the console front end with the counting routine.

#include "console.h"
#include "count_runs.h"

int main() {
  // Each member picks its overload of count_with_trailing_zeros.
  const subarray_product::Counter count{subarray_product::count_with_trailing_zeros,
                                        subarray_product::count_with_trailing_zeros};
  return subarray_product::run_console(count);
}
