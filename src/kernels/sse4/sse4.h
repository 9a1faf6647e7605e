// The x86-64-v2 family's kernels (src/kernels/sse4/): SSSE3, SSE4.1, SSE4.2
// and POPCNT, compiled for that target by attribute and run only where the
// CPU has it (src/implementation.cpp).

#ifndef SUBARRAY_PRODUCT_KERNELS_SSE4_H
#define SUBARRAY_PRODUCT_KERNELS_SSE4_H

#include <cstddef>
#include <cstdint>

#include "kernels/block.h"
#include "kernels/target.h"

#if SUBARRAY_PRODUCT_TARGET_X86_64
namespace subarray_product::kernels::sse4 {

// kernels::ReadFn (read.cpp).
std::size_t read(const unsigned char* begin, const unsigned char* end, std::int32_t* out,
                 std::size_t room, std::size_t& consumed);

// detail::PositiveRunFn for 2 <= K <= 16 (positive_run.cpp).
std::uint64_t positive_run(const std::int32_t* a, std::size_t n, std::int32_t K,
                           detail::Compressed& out);

// A signed-stretch kernel, a detail::BlockFn (signed_stretch.cpp).
std::size_t signed_stretch(const std::int32_t* a, std::size_t n, std::int64_t K,
                           const detail::Groups& carried, detail::Scratch& scratch);

// A signed-stretch kernel for 2 <= K <= 16 and few negative elements or
// zeros, a detail::BlockFn (signed_segments.cpp), with its list groups
// taken by `cross`: the AVX2 and AVX-512 implementations run it with their
// families' own.
std::size_t signed_segments_with(detail::CrossFn cross, const std::int32_t* a, std::size_t n,
                                 std::int64_t K, const detail::Groups& carried,
                                 detail::Scratch& scratch);

// detail::CrossFn in plain code (signed_segments.cpp).
detail::Crossed cross_exactly(detail::ListGroups& list, const std::int32_t* a, std::size_t from,
                              std::size_t to, std::size_t n, std::int64_t K, std::uint64_t* prefix);

// signed_segments_with a family's crossing, a detail::BlockFn for the table
// of implementations (src/implementation.cpp).
template <detail::CrossFn Cross>
std::size_t signed_segments(const std::int32_t* a, std::size_t n, std::int64_t K,
                            const detail::Groups& carried, detail::Scratch& scratch) {
  return signed_segments_with(Cross, a, n, K, carried, scratch);
}

// detail::BrokenPassFn (broken_pass.cpp).
std::uint64_t broken_pass(const std::int32_t* a, std::size_t n, std::int32_t K,
                          detail::Compressed& run, detail::BrokenWork& work);

}  // namespace subarray_product::kernels::sse4
#endif

#endif  // SUBARRAY_PRODUCT_KERNELS_SSE4_H
