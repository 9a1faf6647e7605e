// The NEON window kernel. A 64-byte window is loaded as four 16-byte
// vectors, classified into digit, white-space and sign bit masks, and cut as
// in the AVX2 and AVX-512 kernels (reader_helpers.h): every number starting
// before the cut (the last white space, or the first byte that can start no
// number) ends before it. The digits are gathered from the four vectors with
// vqtbl4q_u8, a byte lookup into all 64 that gives 0 for an index of 64 or
// more, so no load leaves the window. The values are found two ways:
//   - windows whose digit runs read are all 1 or 2 long (most windows of
//     small numbers): the value of a run ending at each byte,
//     d + 10 * (the digit before), with its sign, for all 64 bytes at once;
//     one lookup gathers it at 16 run ends, then it is widened to 32 bits;
//   - other windows: four numbers at a time, each number's digits gathered
//     right-aligned into a 16-byte lane with zeros in front, then turned into
//     values by multiplies and pairwise widening adds: pairs, quadruples,
//     eights, then the top two digits times 10^8.
// NEON is part of the 64-bit Arm base instruction set: no check of the CPU.

#include <cstddef>
#include <cstdint>

#include "kernels/neon/neon.h"
#include "kernels/reader_helpers.h"

#if SUBARRAY_PRODUCT_TARGET_NEON
#include <arm_neon.h>
#endif

namespace subarray_product::kernels::neon {

#if SUBARRAY_PRODUCT_TARGET_NEON

namespace {

constexpr std::size_t kWindowBytes = 64;

// 16 bytes of a window: each minus '0' (0 .. 9 at digits), and byte masks
// (0xFF where set) of their classes.
struct Bytes16 {
  uint8x16_t digits;
  uint8x16_t is_digit;  // '0' .. '9'
  uint8x16_t is_space;  // ' ', '\t', '\n', '\v', '\f' or '\r'
  uint8x16_t is_sign;   // '+' or '-'
  uint8x16_t is_minus;  // '-'
};

[[gnu::always_inline]] inline Bytes16 classify(const unsigned char* p) {
  const uint8x16_t b = vld1q_u8(p);
  const uint8x16_t digits = vsubq_u8(b, vdupq_n_u8('0'));
  const uint8x16_t is_minus = vceqq_u8(b, vdupq_n_u8('-'));
  return {digits, vcltq_u8(digits, vdupq_n_u8(10)),
          vorrq_u8(vceqq_u8(b, vdupq_n_u8(' ')),
                   vcltq_u8(vsubq_u8(b, vdupq_n_u8('\t')), vdupq_n_u8(5))),
          vorrq_u8(is_minus, vceqq_u8(b, vdupq_n_u8('+'))), is_minus};
}

// Bit i: byte i of the 64 in m0 .. m3 is set (each byte 0 or 0xFF). Each byte
// keeps only its bit's weight within its group of 8 (1, 2, .., 128); three
// rounds of pairwise adds (vpaddq_u8 adds neighbours, the first operand's
// pairs before the second's) sum each group of 8 into one byte, in window
// order, and a sum of distinct powers of 2 is their OR.
[[gnu::always_inline]] inline std::uint64_t bits(uint8x16_t m0, uint8x16_t m1, uint8x16_t m2,
                                                 uint8x16_t m3) {
  const uint8x16_t weight = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t pairs01 = vpaddq_u8(vandq_u8(m0, weight), vandq_u8(m1, weight));
  const uint8x16_t pairs23 = vpaddq_u8(vandq_u8(m2, weight), vandq_u8(m3, weight));
  const uint8x16_t quads = vpaddq_u8(pairs01, pairs23);
  return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(quads, quads)), 0);
}

// Stores the first `count` (any; 4 or more: all) lanes of x at out.
[[gnu::always_inline]] inline void store_lanes(std::int32_t* out, int32x4_t x, unsigned count) {
  if (count >= 4) {
    vst1q_s32(out, x);
  } else if (count >= 2) {
    vst1_s32(out, vget_low_s32(x));
    if (count == 3) vst1q_lane_s32(out + 2, x, 2);
  } else if (count == 1) {
    vst1q_lane_s32(out, x, 0);
  }
}

// At each byte of `now` (with `before` the 16 bytes before it, zeros before
// the window), the value of a run of 1 or 2 digits ending there:
// d[i] + 10 d[i - 1], d zero where there is no digit; its minus is at i - 1,
// or at i - 2 after a digit. As int8 with its sign: -99 .. 99.
[[gnu::always_inline]] inline uint8x16_t short_values(const Bytes16& before, const Bytes16& now) {
  const uint8x16_t digits_before = vandq_u8(before.digits, before.is_digit);
  const uint8x16_t digits = vandq_u8(now.digits, now.is_digit);
  const uint8x16_t value = vmlaq_u8(digits, vextq_u8(digits_before, digits, 15), vdupq_n_u8(10));
  const uint8x16_t minus = vorrq_u8(vextq_u8(before.is_minus, now.is_minus, 15),
                                    vandq_u8(vextq_u8(before.is_minus, now.is_minus, 14),
                                             vextq_u8(before.is_digit, now.is_digit, 15)));
  return vsubq_u8(veorq_u8(value, minus), minus);
}

// Stores the runs ending at the set bits of `ends`, the first n of them, of a
// window (b: its four 16-byte parts) whose runs read are 1 or 2 digits long;
// returns the window byte of the last digit stored.
[[gnu::always_inline]] inline unsigned store_short(const Bytes16* b, std::uint64_t ends, unsigned n,
                                                   std::int32_t* out) {
  const Bytes16 none{vdupq_n_u8(0), vdupq_n_u8(0), vdupq_n_u8(0), vdupq_n_u8(0), vdupq_n_u8(0)};
  const uint8x16x4_t values = {{short_values(none, b[0]), short_values(b[0], b[1]),
                                short_values(b[1], b[2]), short_values(b[2], b[3])}};

  // The run ends in order; 0xFF (a lookup of 0) past the n-th. A window has
  // at most 32 runs, each ended by a byte that is not a digit.
  alignas(16) std::uint8_t at[32];
  vst1q_u8(at, vdupq_n_u8(0xFF));
  vst1q_u8(at + 16, vdupq_n_u8(0xFF));
  for (unsigned k = 0; k < n; ++k) {
    at[k] = static_cast<std::uint8_t>(__builtin_ctzll(ends));
    ends &= ends - 1;
  }
  for (unsigned first = 0; first < n; first += 16) {
    const int8x16_t bytes = vreinterpretq_s8_u8(vqtbl4q_u8(values, vld1q_u8(at + first)));
    const int16x8_t low = vmovl_s8(vget_low_s8(bytes));
    const int16x8_t high = vmovl_high_s8(bytes);
    std::int32_t* const to = out + first;
    const unsigned left = n - first;
    store_lanes(to, vmovl_s16(vget_low_s16(low)), left);
    if (left > 4) store_lanes(to + 4, vmovl_high_s16(low), left - 4);
    if (left > 8) store_lanes(to + 8, vmovl_s16(vget_low_s16(high)), left - 8);
    if (left > 12) store_lanes(to + 12, vmovl_high_s16(high), left - 12);
  }
  return at[n - 1];
}

// Takes the next run of `starts` or `ends` (a dummy one at byte 63 when none
// is left: its value is never stored).
[[gnu::always_inline]] inline unsigned next_bit(std::uint64_t& mask) {
  const auto at = static_cast<unsigned>(__builtin_ctzll(mask | std::uint64_t{1} << 63));
  mask &= mask - 1;
  return at;
}

// A run's digits right-aligned in a 16-byte lane with zeros in front, the
// window byte of its last digit, and 1 if it has a minus in front, else 0.
struct RunLane {
  uint8x16_t digits;
  unsigned stop;
  std::uint32_t negative;
};

// The next run of `starts` / `ends`, from window bytes start .. stop (at
// most 16): lane byte j takes window byte stop - 15 + j. Those before
// `start` are set to 0xFF, and those "before" byte 0 wrap to 241 or more:
// both look up 0.
[[gnu::always_inline]] inline RunLane next_run(const uint8x16x4_t& digits, std::uint64_t& starts,
                                               std::uint64_t& ends, std::uint64_t minus_before) {
  const unsigned start = next_bit(starts);
  const unsigned stop = next_bit(ends);
  const uint8x16_t iota = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const uint8x16_t at = vaddq_u8(iota, vdupq_n_u8(static_cast<std::uint8_t>((stop + 241) & 0xFF)));
  const uint8x16_t before_start = vcltq_u8(at, vdupq_n_u8(static_cast<std::uint8_t>(start)));
  return {vqtbl4q_u8(digits, vorrq_u8(at, before_start)), stop,
          static_cast<std::uint32_t>(minus_before >> start & 1)};
}

// The two 64-bit halves of a 16-digit lane, each the value of its 8 digits:
// digit pairs (10 a + b, below 100), pairs of them (100 a + b, below 10^4),
// then pairs of those (10^4 a + b, below 10^8); no step wraps.
[[gnu::always_inline]] inline uint64x2_t halves(uint8x16_t lane) {
  const uint8x16_t tens = {10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1};
  const uint16x8_t hundreds = {100, 1, 100, 1, 100, 1, 100, 1};
  const uint32x4_t ten_thousands = {10000, 1, 10000, 1};
  const uint16x8_t pairs = vpaddlq_u8(vmulq_u8(lane, tens));
  const uint32x4_t quadruples = vpaddlq_u16(vmulq_u16(pairs, hundreds));
  return vpaddlq_u32(vmulq_u32(quadruples, ten_thousands));
}

// The values of two lanes of at most 10 digits: the first half holds the top
// two digits (below 100), so that its low 32 bits times 10^8 plus the second
// half is the value, below 10^10.
[[gnu::always_inline]] inline uint64x2_t two_values(uint8x16_t a, uint8x16_t b) {
  const uint64x2_t ha = halves(a);
  const uint64x2_t hb = halves(b);
  return vmlal_u32(vuzp2q_u64(ha, hb), vmovn_u64(vuzp1q_u64(ha, hb)), vdup_n_u32(100000000));
}

// Stores the first n runs of `starts` / `ends` (at most 10 digits each), four
// at a time; stops at the first value outside int32_t. Returns how many it
// stored, and sets `last` to the window byte of the last digit stored.
[[gnu::always_inline]] inline unsigned store_long(const uint8x16x4_t& digits, std::uint64_t starts,
                                                  std::uint64_t ends, std::uint64_t minus,
                                                  unsigned n, std::int32_t* out, unsigned& last) {
  const std::uint64_t minus_before = minus << 1;
  const uint32x4_t lane_bit = {1, 2, 4, 8};
  for (unsigned first = 0; first < n; first += 4) {
    const RunLane r0 = next_run(digits, starts, ends, minus_before);
    const RunLane r1 = next_run(digits, starts, ends, minus_before);
    const RunLane r2 = next_run(digits, starts, ends, minus_before);
    const RunLane r3 = next_run(digits, starts, ends, minus_before);
    const uint64x2_t values01 = two_values(r0.digits, r1.digits);
    const uint64x2_t values23 = two_values(r2.digits, r3.digits);
    const uint32x4_t is_negative = {r0.negative, r1.negative, r2.negative, r3.negative};
    // Above INT32_MAX, or above 2^31 after a minus.
    const uint64x2_t max = vdupq_n_u64(INT32_MAX);
    const uint32x4_t over =
        vcombine_u32(vmovn_u64(vcgtq_u64(values01, vaddw_u32(max, vget_low_u32(is_negative)))),
                     vmovn_u64(vcgtq_u64(values23, vaddw_high_u32(max, is_negative))));
    const unsigned over_bits = vaddvq_u32(vandq_u32(over, lane_bit));
    unsigned count = n - first < 4 ? n - first : 4;
    if ((over_bits & ((1u << count) - 1)) != 0) {
      count = static_cast<unsigned>(__builtin_ctz(over_bits));
    }
    // Two's complement negation where negative: (x ^ m) - m, m all ones.
    const uint32x4_t magnitude = vcombine_u32(vmovn_u64(values01), vmovn_u64(values23));
    const uint32x4_t flip = vreinterpretq_u32_s32(vnegq_s32(vreinterpretq_s32_u32(is_negative)));
    store_lanes(out + first, vreinterpretq_s32_u32(vsubq_u32(veorq_u32(magnitude, flip), flip)),
                count);
    const unsigned stops[4] = {r0.stop, r1.stop, r2.stop, r3.stop};
    if (count != 0) last = stops[count - 1];
    if (count < 4) return first + count;
  }
  return n;
}

std::size_t read_windows(const unsigned char* begin, const unsigned char* end, std::int32_t* out,
                         std::size_t room, std::size_t& consumed) {
  const unsigned char* p = begin;
  std::size_t stored = 0;
  while (stored < room && static_cast<std::size_t>(end - p) >= kWindowBytes) {
    const Bytes16 b[4] = {classify(p), classify(p + 16), classify(p + 32), classify(p + 48)};
    const std::uint64_t digit = bits(b[0].is_digit, b[1].is_digit, b[2].is_digit, b[3].is_digit);
    const std::uint64_t space = bits(b[0].is_space, b[1].is_space, b[2].is_space, b[3].is_space);
    const std::uint64_t sign = bits(b[0].is_sign, b[1].is_sign, b[2].is_sign, b[3].is_sign);
    const WindowCut c = cut_window(digit, space, sign);
    if (c.cut == 0) break;
    const std::size_t left = room - stored;
    unsigned n = c.runs_read < left ? c.runs_read : static_cast<unsigned>(left);

    unsigned last = 0;
    if (n != 0) {
      std::int32_t* const to = out + stored;
      if ((c.at_least2 & (c.run_digit & low_bits_of(c.limit)) >> 2) == 0) {
        last = store_short(b, c.read_end, n, to);
      } else {
        const uint8x16x4_t digits = {{b[0].digits, b[1].digits, b[2].digits, b[3].digits}};
        const std::uint64_t minus =
            bits(b[0].is_minus, b[1].is_minus, b[2].is_minus, b[3].is_minus);
        n = store_long(digits, c.read_start, c.read_end, minus, n, to, last);
      }
      stored += n;
    }
    if (n == c.runs_read && c.limit == c.cut && stored < room) {
      p += c.cut;  // everything before the cut read; on from there
      continue;
    }
    // Stopped before a run, or the room is full: consumed exactly through
    // the last number stored (or nothing, for the byte loop).
    if (n != 0) p += last + 1;
    break;
  }
  consumed = static_cast<std::size_t>(p - begin);
  return stored;
}

}  // namespace

std::size_t read(const unsigned char* begin, const unsigned char* end, std::int32_t* out,
                 std::size_t room, std::size_t& consumed) {
  return read_windows(begin, end, out, room, consumed);
}

#endif

}  // namespace subarray_product::kernels::neon
