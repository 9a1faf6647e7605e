// The positive-run kernel with NEON: the steps of the AVX2 kernel
// (src/kernels/avx2/positive_run.cpp; src/kernels/portable/positive_run.cpp
// says why the window is right) in 4 lanes, for K <= 16.
//
// Compaction: the lanes that are not 1 form a 4-bit mask, whose table entry
// is a byte shuffle (vqtbl1q_u8) that brings those lanes to the front in
// order. The whole vector is stored at `end` and `end` advances by the
// mask's popcount, so the next store overwrites the lanes past the kept ones
// (a store reaches at most 3 entries past `end`, within the run's own
// entries); the last size mod 4 elements go one at a time.
//
// The window: each factor clamped to K keeps the products of up to three
// within K^3 <= 4096, so 32-bit multiplies give them exactly, and a product
// is below K only if every product of fewer of its factors is. The fourth
// product is left out: four elements >= 2 multiply to >= 16 >= K, so it is
// below K only when v[r - 3] is padding, and then q[r - 4] = q[r - 3] = -1
// already. An element's count c + (c + 1) + ... + (c + gap - 1) is
// gap (2c + gap - 1) / 2, whose product is even (gap or gap - 1 is), below
// 2^26 for gap, c <= 4096; the lanes' sums stay below
// kBlock (kBlock + 1) / 2 < 2^32.
// NEON is part of the 64-bit Arm base instruction set: no check of the CPU.

#include <cstddef>
#include <cstdint>

#include "kernels/block.h"
#include "kernels/lane_compaction.h"
#include "kernels/neon/neon.h"

#if SUBARRAY_PRODUCT_TARGET_NEON
#include <arm_neon.h>
#endif

namespace subarray_product::kernels::neon {

#if SUBARRAY_PRODUCT_TARGET_NEON

namespace {

using detail::compress_rest;
using detail::kPad;

[[gnu::always_inline]] inline uint32x4_t load_u(const std::int32_t* p) {
  return vreinterpretq_u32_s32(vld1q_s32(p));
}

[[gnu::always_inline]] inline int32x4_t shuffle(int32x4_t x, uint8x16_t order) {
  return vreinterpretq_s32_u8(vqtbl1q_u8(vreinterpretq_u8_s32(x), order));
}

}  // namespace

std::uint64_t positive_run(const std::int32_t* a, std::size_t size, std::int32_t K,
                           detail::Compressed& out) {
  detail::pad(out);
  std::int32_t* const v = out.v;
  std::int32_t* const q = out.q;
  const int32x4_t one = vdupq_n_s32(1);
  const uint32x4_t lane_bit = {1, 2, 4, 8};
  int32x4_t position = {0, 1, 2, 3};
  std::size_t end = kPad;
  std::size_t j = 0;
  for (; j + 4 <= size; j += 4) {
    const int32x4_t x = vld1q_s32(a + j);
    const unsigned keep = vaddvq_u32(vbicq_u32(lane_bit, vceqq_s32(x, one)));
    const uint8x16_t order = vld1q_u8(kLaneCompaction.shuffle[keep]);
    vst1q_s32(v + end, shuffle(x, order));
    vst1q_s32(q + end, shuffle(position, order));
    end += kLaneCompaction.count[keep];
    position = vaddq_s32(position, vdupq_n_s32(4));
  }
  end = compress_rest(a, j, size, out, end);
  // The window's loads reach 3 entries past `end`: defined, and never summed.
  vst1q_s32(v + end + 1, vdupq_n_s32(0));
  vst1q_s32(q + end + 1, vdupq_n_s32(0));
  out.end = end;

  const uint32x4_t k = vdupq_n_u32(static_cast<std::uint32_t>(K));
  const uint32x4_t lane = {0, 1, 2, 3};
  uint32x4_t sum = vdupq_n_u32(0);
  for (std::size_t r = kPad; r < end; r += 4) {
    const uint32x4_t live = vcgtq_u32(vdupq_n_u32(static_cast<std::uint32_t>(end - r)), lane);
    const uint32x4_t s1 = vminq_u32(load_u(v + r), k);
    const uint32x4_t s2 = vmulq_u32(s1, vminq_u32(load_u(v + r - 1), k));
    const uint32x4_t s3 = vmulq_u32(s2, vminq_u32(load_u(v + r - 2), k));
    const int32x4_t here = vld1q_s32(q + r);
    int32x4_t base = here;
    base = vbslq_s32(vcltq_u32(s1, k), vld1q_s32(q + r - 1), base);
    base = vbslq_s32(vcltq_u32(s2, k), vld1q_s32(q + r - 2), base);
    base = vbslq_s32(vcltq_u32(s3, k), vld1q_s32(q + r - 3), base);
    const uint32x4_t c = vreinterpretq_u32_s32(vsubq_s32(here, base));
    const uint32x4_t gap = vreinterpretq_u32_s32(vsubq_s32(vld1q_s32(q + r + 1), here));
    const uint32x4_t twice =
        vmulq_u32(gap, vsubq_u32(vaddq_u32(vaddq_u32(c, c), gap), vdupq_n_u32(1)));
    sum = vaddq_u32(sum, vandq_u32(live, vshrq_n_u32(twice, 1)));
  }
  return detail::leading_ones(out) + vaddlvq_u32(sum);
}

#endif

}  // namespace subarray_product::kernels::neon
