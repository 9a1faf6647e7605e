// The compaction table of the 4-lane positive-run kernels (SSE4, NEON): for
// each 4-bit mask of the 32-bit lanes to keep, the byte shuffle that brings
// those lanes to the front in order, 0x80 bytes after them (a zero byte both
// for pshufb and for vqtbl1q_u8), and how many they are. Plain data, shared
// by kernels of different targets.

#ifndef SUBARRAY_PRODUCT_KERNELS_LANE_COMPACTION_H
#define SUBARRAY_PRODUCT_KERNELS_LANE_COMPACTION_H

#include <cstdint>

namespace subarray_product::kernels {

struct LaneCompaction {
  alignas(16) std::uint8_t shuffle[16][16];
  std::uint8_t count[16];
};

constexpr LaneCompaction make_lane_compaction() {
  LaneCompaction t{};
  for (unsigned mask = 0; mask < 16; ++mask) {
    unsigned kept = 0;
    for (unsigned lane = 0; lane < 4; ++lane) {
      if ((mask >> lane & 1u) == 0) continue;
      for (unsigned b = 0; b < 4; ++b) {
        t.shuffle[mask][4 * kept + b] = static_cast<std::uint8_t>(4 * lane + b);
      }
      ++kept;
    }
    t.count[mask] = static_cast<std::uint8_t>(kept);
    for (unsigned b = 4 * kept; b < 16; ++b) t.shuffle[mask][b] = 0x80;
  }
  return t;
}

inline constexpr LaneCompaction kLaneCompaction = make_lane_compaction();

}  // namespace subarray_product::kernels

#endif  // SUBARRAY_PRODUCT_KERNELS_LANE_COMPACTION_H
