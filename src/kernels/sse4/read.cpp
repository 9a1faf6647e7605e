// The x86-64-v2 window kernel: the AVX2 kernel's steps
// (src/kernels/avx2/read.cpp says how they read a window) on 16-byte
// vectors, four to a 64-byte window. SSSE3's byte shuffle packs the values
// of short runs and right-aligns the digits of long ones, SSE4.1 widens
// bytes to 32 bits, SSE4.2 compares the 64-bit values with the int32_t
// range. It reads small numbers 2.4 times as fast as the SSE2 kernel
// (docs/measurements.md).
//
// Compiled for that target by attribute only, every helper inlined into the
// kernel or local to this file, as in the AVX2 kernel.

#include <cstddef>
#include <cstdint>

#include "kernels/byte_tables.h"
#include "kernels/reader_helpers.h"
#include "kernels/sse4/sse4.h"

#if SUBARRAY_PRODUCT_TARGET_X86_64
#include <immintrin.h>
#endif

namespace subarray_product::kernels::sse4 {

#if SUBARRAY_PRODUCT_TARGET_X86_64

#define SUBARRAY_PRODUCT_SSE4 __attribute__((target("ssse3,sse4.1,sse4.2,popcnt")))
#define SUBARRAY_PRODUCT_INLINE [[gnu::always_inline]] inline SUBARRAY_PRODUCT_SSE4

namespace {

constexpr std::size_t kWindowBytes = 64;
// Bytes that must be in hand from a window's start: the window, and the
// 16-byte load from the first digit of a number that starts at its end.
constexpr std::size_t kWindowReach = kWindowBytes + 16;

// Entry m: 64-bit lane k (of 2) all ones if bit k of m is set.
struct alignas(16) Lanes64 {
  std::int64_t q[2];
};

constexpr Lanes64 kNegative64[4] = {{0, 0}, {-1, 0}, {0, -1}, {-1, -1}};

// Entry m: 32-bit lane k (of 4) all ones if bit k of m is set.
struct alignas(16) Lanes32 {
  std::int32_t d[4];
};

constexpr Lanes32 kNegative32[16] = {
    {0, 0, 0, 0},   {-1, 0, 0, 0},   {0, -1, 0, 0},   {-1, -1, 0, 0},
    {0, 0, -1, 0},  {-1, 0, -1, 0},  {0, -1, -1, 0},  {-1, -1, -1, 0},
    {0, 0, 0, -1},  {-1, 0, 0, -1},  {0, -1, 0, -1},  {-1, -1, 0, -1},
    {0, 0, -1, -1}, {-1, 0, -1, -1}, {0, -1, -1, -1}, {-1, -1, -1, -1}};

// The 64 bits of a window's four byte masks.
SUBARRAY_PRODUCT_INLINE std::uint64_t bits(const __m128i (&m)[4]) {
  std::uint64_t out = 0;
  for (unsigned k = 0; k < 4; ++k) {
    out |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(m[k])))
           << (16 * k);
  }
  return out;
}

// Byte i all ones where bit i of `mask` (16 bits) is set.
SUBARRAY_PRODUCT_INLINE __m128i byte_mask(std::uint32_t mask) {
  const __m128i spread =
      _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(mask)),
                       _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1));
  const __m128i bit = _mm_set1_epi64x(static_cast<std::int64_t>(0x8040201008040201));
  return _mm_cmpeq_epi8(_mm_and_si128(spread, bit), bit);
}

// The first `count` (0 .. 7) of the 32-bit lanes of lo, hi to out.
SUBARRAY_PRODUCT_INLINE void store_first(__m128i lo, __m128i hi, unsigned count,
                                         std::int32_t* out) {
  alignas(16) std::int32_t lanes[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), lo);
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 4), hi);
  for (unsigned k = 0; k < count; ++k) out[k] = lanes[k];
}

// Packs the values (int8) at the set bits of `ends` in a 16-byte chunk (at
// most 8: a run and the byte after it), widens them to 32 bits and stores
// them at out + stored; stores none at or past out + n. Returns stored plus
// their count.
SUBARRAY_PRODUCT_INLINE unsigned store_chunk(__m128i values, unsigned ends, std::int32_t* out,
                                             unsigned stored, unsigned n) {
  const unsigned low = ends & 0xFF;
  const unsigned high = ends >> 8;
  const unsigned count_low = kBytePack.count[low];
  // Where both shuffles pick a byte, each picks from its half; the other
  // holds 0x80, so the minimum is the pick.
  const __m128i high_shuffle =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kBytePack.high[high] + 8 - count_low));
  const __m128i shuffle = _mm_min_epu8(
      _mm_load_si128(reinterpret_cast<const __m128i*>(kBytePack.low[low].b)), high_shuffle);
  const __m128i packed = _mm_shuffle_epi8(values, shuffle);
  const __m128i first = _mm_cvtepi8_epi32(packed);
  const __m128i second = _mm_cvtepi8_epi32(_mm_srli_si128(packed, 4));
  if (stored + 8 <= n) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + stored), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + stored + 4), second);
  } else if (stored < n) {
    store_first(first, second, n - stored, out + stored);
  }
  return stored + count_low + kBytePack.count[high];
}

// At a run's last digit d, with `before` the digit before it (0 if that is
// no digit), the value of a run of 1 or 2 digits: d + 10 * before, as int8
// with its sign.
SUBARRAY_PRODUCT_INLINE __m128i short_values(__m128i digits, __m128i before,
                                             std::uint32_t negative) {
  const __m128i twice = _mm_add_epi8(before, before);
  const __m128i four = _mm_add_epi8(twice, twice);
  const __m128i ten = _mm_add_epi8(_mm_add_epi8(four, four), twice);
  const __m128i value = _mm_add_epi8(digits, ten);
  const __m128i minus = byte_mask(negative);
  return _mm_sub_epi8(_mm_xor_si128(value, minus), minus);
}

// Stores the runs ending at the set bits of `ends`, n of them, of a window
// whose runs are 1 or 2 digits long. `digits`: the digit values of the
// window, zero where there is no digit.
SUBARRAY_PRODUCT_INLINE void store_short(const __m128i (&digits)[4], std::uint64_t ends,
                                         std::uint64_t negative_ends, unsigned n,
                                         std::int32_t* out) {
  unsigned stored = 0;
  __m128i previous = _mm_setzero_si128();
  for (unsigned k = 0; k < 4; ++k) {
    // The byte before each byte (zero before the window's first).
    const __m128i before = _mm_alignr_epi8(digits[k], previous, 15);
    previous = digits[k];
    const __m128i values =
        short_values(digits[k], before, static_cast<std::uint32_t>(negative_ends >> (16 * k)));
    stored = store_chunk(values, static_cast<unsigned>(ends >> (16 * k)) & 0xFFFF, out, stored, n);
  }
}

// The digits of the run at window bytes start .. last (at most 16),
// right-aligned in a 16-byte lane with zeros in front.
SUBARRAY_PRODUCT_INLINE __m128i run_lane(const unsigned char* p, unsigned start, unsigned last) {
  const __m128i bytes = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + start)),
                                     _mm_set1_epi8('0'));
  return _mm_shuffle_epi8(
      bytes,
      _mm_load_si128(reinterpret_cast<const __m128i*>(kRightAlign.by_length[last - start].b)));
}

// The value of a 16-byte lane of digits (at most 10 nonzero), in its low 64
// bits: pairs, quadruples, 10^4, then 10^8.
SUBARRAY_PRODUCT_INLINE __m128i lane_value(__m128i lane) {
  const __m128i quadruples =
      _mm_madd_epi16(_mm_maddubs_epi16(lane, _mm_set1_epi16(0x010A)), _mm_set1_epi32(0x00010064));
  const __m128i halves = _mm_add_epi64(_mm_mul_epu32(quadruples, _mm_set1_epi64x(10000)),
                                       _mm_srli_epi64(quadruples, 32));
  return _mm_add_epi64(_mm_mul_epu32(halves, _mm_set1_epi64x(100000000)),
                       _mm_srli_si128(halves, 8));
}

// Takes the next run of `starts` and `ends` (a dummy one at byte 63 when
// none is left: every load stays in the window's reach).
SUBARRAY_PRODUCT_INLINE unsigned next_bit(std::uint64_t& mask) {
  const auto at = static_cast<unsigned>(__builtin_ctzll(mask | std::uint64_t{1} << 63));
  mask &= mask - 1;
  return at;
}

// Two of the 64-bit values (as 0 / 1 of `pair`) over the int32_t range for
// their signs: 2 bits.
SUBARRAY_PRODUCT_INLINE unsigned over_range(__m128i values, unsigned pair_negative) {
  const __m128i minus =
      _mm_load_si128(reinterpret_cast<const __m128i*>(kNegative64[pair_negative].q));
  const __m128i limit = _mm_sub_epi64(_mm_set1_epi64x(INT32_MAX), minus);
  return static_cast<unsigned>(_mm_movemask_pd(_mm_castsi128_pd(_mm_cmpgt_epi64(values, limit))));
}

// Stores the first n runs of `starts` / `ends`, four at a time; stops at the
// first value outside int32_t. Returns how many it stored, and sets `last`
// to the window byte of the last digit stored.
SUBARRAY_PRODUCT_INLINE unsigned store_long(const unsigned char* p, std::uint64_t starts,
                                            std::uint64_t ends, std::uint64_t minus, unsigned n,
                                            std::int32_t* out, unsigned& last) {
  const std::uint64_t minus_before = minus << 1;
  for (unsigned first = 0; first < n; first += 4) {
    unsigned start[4];
    unsigned stop[4];
    unsigned negative = 0;
    for (unsigned k = 0; k < 4; ++k) {
      start[k] = next_bit(starts);
      stop[k] = next_bit(ends);
      negative |= static_cast<unsigned>(minus_before >> start[k] & 1) << k;
    }
    const __m128i low = _mm_unpacklo_epi64(lane_value(run_lane(p, start[0], stop[0])),
                                           lane_value(run_lane(p, start[1], stop[1])));
    const __m128i high = _mm_unpacklo_epi64(lane_value(run_lane(p, start[2], stop[2])),
                                            lane_value(run_lane(p, start[3], stop[3])));
    const unsigned over = over_range(low, negative & 3) | over_range(high, negative >> 2) << 2;
    unsigned count = n - first < 4 ? n - first : 4;
    if (over != 0 && static_cast<unsigned>(__builtin_ctz(over)) < count) {
      count = static_cast<unsigned>(__builtin_ctz(over));
    }
    // The low 32 bits of the four values, in order, with their signs.
    const __m128i magnitude = _mm_castps_si128(
        _mm_shuffle_ps(_mm_castsi128_ps(low), _mm_castsi128_ps(high), _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i flip = _mm_load_si128(reinterpret_cast<const __m128i*>(kNegative32[negative].d));
    const __m128i signed_values = _mm_sub_epi32(_mm_xor_si128(magnitude, flip), flip);
    if (count == 4) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + first), signed_values);
      last = stop[3];
    } else {
      if (count != 0) {
        // Fewer than four: all from the first vector's lanes.
        store_first(signed_values, signed_values, count, out + first);
        last = stop[count - 1];
      }
      return first + count;
    }
  }
  return n;
}

// The highest of the first n (1 or more) set bits of `mask`.
SUBARRAY_PRODUCT_INLINE unsigned nth_bit(std::uint64_t mask, unsigned n) {
  for (; n > 1; --n) mask &= mask - 1;
  return static_cast<unsigned>(__builtin_ctzll(mask));
}

SUBARRAY_PRODUCT_SSE4 std::size_t read_windows(const unsigned char* begin, const unsigned char* end,
                                               std::int32_t* out, std::size_t room,
                                               std::size_t& consumed) {
  const unsigned char* p = begin;
  std::size_t stored = 0;
  while (stored < room && static_cast<std::size_t>(end - p) >= kWindowReach) {
    __m128i digits[4];
    __m128i is_digit[4];
    __m128i space[4];
    __m128i minus[4];
    __m128i sign[4];
    for (unsigned k = 0; k < 4; ++k) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      digits[k] = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
      is_digit[k] = _mm_cmpeq_epi8(_mm_min_epu8(digits[k], _mm_set1_epi8(9)), digits[k]);
      const __m128i control = _mm_sub_epi8(bytes, _mm_set1_epi8('\t'));
      space[k] = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')),
                              _mm_cmpeq_epi8(_mm_min_epu8(control, _mm_set1_epi8(4)), control));
      minus[k] = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('-'));
      sign[k] = _mm_or_si128(minus[k], _mm_cmpeq_epi8(bytes, _mm_set1_epi8('+')));
    }
    const std::uint64_t digit = bits(is_digit);
    const std::uint64_t minus_bits = bits(minus);
    const WindowCut w = cut_window(digit, bits(space), bits(sign));
    if (w.cut == 0) break;
    std::uint64_t read_end = w.read_end;
    const unsigned runs_read = w.runs_read;
    const std::size_t left = room - stored;
    unsigned n = runs_read < left ? runs_read : static_cast<unsigned>(left);

    unsigned last = 0;
    if (n != 0) {
      std::int32_t* const to = out + stored;
      if ((w.at_least2 & (w.run_digit & low_bits_of(w.limit)) >> 2) == 0) {
        if (n < runs_read) read_end &= low_bits_of(nth_bit(read_end, n) + 1);
        // A run ending at i has its minus at i - 1, or at i - 2 after a digit.
        const std::uint64_t negative_ends =
            read_end & ((minus_bits << 1) | ((minus_bits << 2) & (digit << 1)));
        for (unsigned k = 0; k < 4; ++k) digits[k] = _mm_and_si128(digits[k], is_digit[k]);
        store_short(digits, read_end, negative_ends, n, to);
        last = 63 - static_cast<unsigned>(__builtin_clzll(read_end));
      } else {
        n = store_long(p, w.read_start, read_end, minus_bits, n, to, last);
      }
      stored += n;
    }
    if (n == runs_read && w.limit == w.cut && stored < room) {
      p += w.cut;  // everything before the cut read; on from there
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

#undef SUBARRAY_PRODUCT_INLINE
#undef SUBARRAY_PRODUCT_SSE4

#endif

}  // namespace subarray_product::kernels::sse4
