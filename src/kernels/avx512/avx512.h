// The AVX512 family's kernels (src/kernels/avx512/), compiled for their target by
// attribute and run only where the CPU has it (src/implementation.cpp).

#ifndef SUBARRAY_PRODUCT_KERNELS_AVX512_H
#define SUBARRAY_PRODUCT_KERNELS_AVX512_H

#include <cstddef>
#include <cstdint>

#include "kernels/block.h"
#include "kernels/target.h"

#if SUBARRAY_PRODUCT_TARGET_X86_64
namespace subarray_product::kernels::avx512 {

// kernels::ReadFn (read.cpp).
std::size_t read(const unsigned char* begin, const unsigned char* end, std::int32_t* out,
                 std::size_t room, std::size_t& consumed);

// detail::PositiveRunFn for 2 <= K <= 16 (positive_run.cpp).
std::uint64_t positive_run(const std::int32_t* a, std::size_t n, std::int32_t K,
                           detail::Compressed& out);

// detail::SegmentProductFn (broken_pass.cpp).
std::uint64_t segment_product(const std::int32_t* v, std::size_t n);

// detail::BrokenPassFn (broken_pass.cpp).
std::uint64_t broken_pass(const std::int32_t* a, std::size_t n, std::int32_t K,
                          detail::Compressed& run, detail::BrokenWork& work);

// A signed-stretch kernel, a detail::BlockFn (signed_stretch.cpp).
std::size_t signed_stretch(const std::int32_t* a, std::size_t n, std::int64_t K,
                           const detail::Groups& carried, detail::Scratch& scratch);

// detail::CrossFn, for the SSE4 family's kernel for few breaks
// (signed_segments.cpp).
detail::Crossed cross_exactly(detail::ListGroups& list, const std::int32_t* a, std::size_t from,
                              std::size_t to, std::size_t n, std::int64_t K, std::uint64_t* prefix);

}  // namespace subarray_product::kernels::avx512
#endif

#endif  // SUBARRAY_PRODUCT_KERNELS_AVX512_H
