// The byte-shuffle tables of the x86 window readers (AVX2, SSE4), whose
// byte shuffles work on 16-byte lanes: the packing of a run's last bytes to
// the front, and the right-alignment of a number's digits. Plain data,
// shared by kernels of different targets.

#ifndef SUBARRAY_PRODUCT_KERNELS_BYTE_TABLES_H
#define SUBARRAY_PRODUCT_KERNELS_BYTE_TABLES_H

#include <cstdint>

namespace subarray_product::kernels {

struct alignas(16) Shuffle16 {
  std::uint8_t b[16];
};

// Shuffles that pack the bytes at the set bits of an 8-bit mask m to the
// front, zeros (0x80) after: low[m] for bytes 0 .. 7 of 16; high[m] for bytes
// 8 .. 15, its indexes after 8 bytes of 0x80, so that 16 bytes loaded from
// high[m] + 8 - k put them after the first k bytes. count[m]: the set bits.
struct BytePack {
  Shuffle16 low[256];
  std::uint8_t high[256][24];
  std::uint8_t count[256];
};

constexpr BytePack make_byte_pack() {
  BytePack t{};
  for (int m = 0; m < 256; ++m) {
    int k = 0;
    for (int i = 0; i < 16; ++i) t.low[m].b[i] = 0x80;
    for (int i = 0; i < 24; ++i) t.high[m][i] = 0x80;
    for (int i = 0; i < 8; ++i) {
      if ((m >> i & 1) != 0) {
        t.low[m].b[k] = static_cast<std::uint8_t>(i);
        t.high[m][8 + k] = static_cast<std::uint8_t>(8 + i);
        ++k;
      }
    }
    t.count[m] = static_cast<std::uint8_t>(k);
  }
  return t;
}

inline constexpr BytePack kBytePack = make_byte_pack();

// Right-aligns the first L (1 .. 16) bytes of 16 in the lane, zeros in
// front: entry L - 1.
struct RightAlign {
  Shuffle16 by_length[16];
};

constexpr RightAlign make_right_align() {
  RightAlign t{};
  for (int length = 1; length <= 16; ++length) {
    for (int j = 0; j < 16; ++j) {
      const int from = j - (16 - length);
      t.by_length[length - 1].b[j] = from < 0 ? 0x80 : static_cast<std::uint8_t>(from);
    }
  }
  return t;
}

inline constexpr RightAlign kRightAlign = make_right_align();

}  // namespace subarray_product::kernels

#endif  // SUBARRAY_PRODUCT_KERNELS_BYTE_TABLES_H
