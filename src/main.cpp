// The program: the console front end counting with RunCounter.

#include "console.h"
#include "subarray-product.h"

int main() {
  subarray_product::RunCounter counter(subarray_product::kThreshold);
  return subarray_product::run_console(counter);
}
