// The NEON family's kernels (src/kernels/neon/), for 64-bit Arm, where NEON
// is part of the base instruction set. No signed-stretch kernel: NEON has no
// 64-bit lane multiply, and no measurement has shown one that beats the
// counter's element steps (docs/measurements.md).

#ifndef SUBARRAY_PRODUCT_KERNELS_NEON_H
#define SUBARRAY_PRODUCT_KERNELS_NEON_H

#include <cstddef>
#include <cstdint>

#include "kernels/block.h"
#include "kernels/target.h"

#if SUBARRAY_PRODUCT_TARGET_NEON
namespace subarray_product::kernels::neon {

// kernels::ReadFn (read.cpp).
std::size_t read(const unsigned char* begin, const unsigned char* end, std::int32_t* out,
                 std::size_t room, std::size_t& consumed);

// detail::PositiveRunFn for 2 <= K <= 16 (positive_run.cpp).
std::uint64_t positive_run(const std::int32_t* a, std::size_t n, std::int32_t K,
                           detail::Compressed& out);

}  // namespace subarray_product::kernels::neon
#endif

#endif  // SUBARRAY_PRODUCT_KERNELS_NEON_H
