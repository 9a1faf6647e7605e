// The SSE2 family's kernels (src/kernels/sse2/): the reader's, the
// positive-run kernel and the broken-run kernel's first pass; SSE2 has no
// 64-bit multiply or compare for a signed-stretch kernel, so stretches of
// any sign take the plain one (signed_stretch_portable). Every x86-64 runs
// them.

#ifndef SUBARRAY_PRODUCT_KERNELS_SSE2_H
#define SUBARRAY_PRODUCT_KERNELS_SSE2_H

#include <cstddef>
#include <cstdint>

#include "kernels/block.h"
#include "kernels/target.h"

#if SUBARRAY_PRODUCT_TARGET_X86_64
namespace subarray_product::kernels::sse2 {

// kernels::ReadFn (read.cpp).
std::size_t read(const unsigned char* begin, const unsigned char* end, std::int32_t* out,
                 std::size_t room, std::size_t& consumed);

// detail::PositiveRunFn for 2 <= K <= 16 (positive_run.cpp).
std::uint64_t positive_run(const std::int32_t* a, std::size_t n, std::int32_t K,
                           detail::Compressed& out);

// detail::BrokenPassFn (broken_pass.cpp).
std::uint64_t broken_pass(const std::int32_t* a, std::size_t n, std::int32_t K,
                          detail::Compressed& run, detail::BrokenWork& work);

// detail::SegmentProductFn, for this level and the SSE4 one (broken_pass.cpp).
std::uint64_t segment_product(const std::int32_t* v, std::size_t n);

}  // namespace subarray_product::kernels::sse2
#endif

#endif  // SUBARRAY_PRODUCT_KERNELS_SSE2_H
