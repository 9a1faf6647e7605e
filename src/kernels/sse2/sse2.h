// The SSE2 family's kernel (src/kernels/sse2/): the reader's alone, since
// SSE2 has no 64-bit multiply or compare for the counting kernels, which
// there take the portable code. Every x86-64 runs it.

#ifndef SUBARRAY_PRODUCT_KERNELS_SSE2_H
#define SUBARRAY_PRODUCT_KERNELS_SSE2_H

#include <cstddef>
#include <cstdint>

#include "kernels/target.h"

#if SUBARRAY_PRODUCT_TARGET_X86_64
namespace subarray_product::kernels::sse2 {

// kernels::ReadFn (read.cpp).
std::size_t read(const unsigned char* begin, const unsigned char* end, std::int32_t* out,
                 std::size_t room, std::size_t& consumed);

}  // namespace subarray_product::kernels::sse2
#endif

#endif  // SUBARRAY_PRODUCT_KERNELS_SSE2_H
