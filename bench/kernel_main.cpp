// The program with the implementation of one's choice, for the tests,
// bench/scaling and anyone comparing CPU families:
//
//   subarray-product-kernel NAME < input
//
// runs the whole program (reader and counting) with the implementation NAME.
// With no NAME, or one this CPU cannot run, it prints the names of the
// implementations this CPU runs, one a line, best first, and exits 2.

#include <cstdio>

#include "console.h"
#include "implementation.h"
#include "subarray-product.h"

int main(int argc, char** argv) {
  namespace detail = subarray_product::detail;
  if (argc == 2) {
    if (const detail::Implementation* chosen = detail::find_implementation(argv[1])) {
      subarray_product::RunCounter counter(subarray_product::kThreshold, *chosen);
      return subarray_product::run_console(counter, chosen->read);
    }
  }
  for (const detail::Implementation& implementation : detail::implementations()) {
    if (implementation.supported()) std::printf("%s\n", implementation.name);
  }
  return 2;
}
