// The first pass of the kernel for broken runs in plain code
// (src/kernels/broken_pass.h).

#include "kernels/broken_pass.h"

#include <cstddef>
#include <cstdint>

#include "kernels/block.h"

namespace subarray_product::detail {

std::uint64_t broken_pass_portable(const std::int32_t* a, std::size_t n, std::int32_t K,
                                   Compressed& run, BrokenWork& work) {
  return broken_pass_plain(a, n, K, run, work);
}

}  // namespace subarray_product::detail
