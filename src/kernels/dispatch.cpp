// The table of window kernels, and the one choice of the fastest this CPU
// runs.

#include <iterator>
#include <span>

#include "kernels/kernel.h"

namespace subarray_product::kernels {
namespace {

bool always() { return true; }

constexpr Kernel kKernels[] = {
#if defined(__x86_64__)
    {"avx512", avx512_supported, avx512_read},
    {"avx2", avx2_supported, avx2_read},
#endif
#if defined(__SSE2__)
    {"sse2", sse2_supported, sse2_read},
#endif
    {"byte_loop", always, nullptr},
};

}  // namespace

std::span<const Kernel> all() { return kKernels; }

const Kernel& best() {
  static const Kernel& chosen = []() -> const Kernel& {
    for (const Kernel& kernel : kKernels) {
      if (kernel.supported()) return kernel;
    }
    return kKernels[std::size(kKernels) - 1];
  }();
  return chosen;
}

}  // namespace subarray_product::kernels
