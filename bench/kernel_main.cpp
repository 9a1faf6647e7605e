// The program with a reader kernel of one's choice, for bench/scaling:
//
//   subarray-product-kernel NAME < input     (NAME: avx512, avx2, sse2, byte_loop)
//
// With no NAME, or one this CPU cannot run, it lists the kernels and which
// run here, and exits 2.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>

#include "console.h"
#include "kernels/kernel.h"
#include "subarray-product.h"

namespace {

using subarray_product::RunCounter;

void push(void* counter, std::span<const std::int32_t> elements) {
  static_cast<RunCounter*>(counter)->push(elements);
}

void push_zeros(void* counter, std::uint64_t zeros) {
  static_cast<RunCounter*>(counter)->push_zeros(zeros);
}

std::int64_t count(const void* counter) { return static_cast<const RunCounter*>(counter)->count(); }

}  // namespace

int main(int argc, char** argv) {
  namespace kernels = subarray_product::kernels;
  for (const kernels::Kernel& kernel : kernels::all()) {
    if (argc == 2 && std::strcmp(argv[1], kernel.name) == 0 && kernel.supported()) {
      RunCounter counter(subarray_product::kThreshold);
      return subarray_product::run_console({&counter, push, push_zeros, count}, kernel);
    }
  }
  std::fprintf(stderr, "usage: %s KERNEL < input; kernels (best first):", argv[0]);
  for (const kernels::Kernel& kernel : kernels::all()) {
    std::fprintf(stderr, " %s%s", kernel.name, kernel.supported() ? "" : " (not on this CPU)");
  }
  std::fprintf(stderr, "; this CPU's choice: %s\n", kernels::best().name);
  return 2;
}
