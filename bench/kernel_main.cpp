// The program with a reader kernel of one's choice, for bench/scaling:
//
//   subarray-product-kernel NAME < input     (NAME: avx512, avx2, sse2, byte_loop)
//
// With no NAME, or one this CPU cannot run, it lists the kernels and which
// run here, and exits 2.

#include <cstdio>
#include <cstring>

#include "console.h"
#include "kernels/kernel.h"
#include "subarray-product.h"

int main(int argc, char** argv) {
  namespace kernels = subarray_product::kernels;
  for (const kernels::Kernel& kernel : kernels::all()) {
    if (argc == 2 && std::strcmp(argv[1], kernel.name) == 0 && kernel.supported()) {
      subarray_product::RunCounter counter(subarray_product::kThreshold);
      return subarray_product::run_console(subarray_product::counting_into(counter), kernel);
    }
  }
  std::fprintf(stderr, "usage: %s KERNEL < input; kernels (best first):", argv[0]);
  for (const kernels::Kernel& kernel : kernels::all()) {
    std::fprintf(stderr, " %s%s", kernel.name, kernel.supported() ? "" : " (not on this CPU)");
  }
  std::fprintf(stderr, "; this CPU's choice: %s\n", kernels::best().name);
  return 2;
}
