// The AVX2 window kernel (with BMI1 and POPCNT; not BMI2, whose pdep and
// pext are slow on the first AMD CPUs with AVX2). A 64-byte window is
// classified and cut as in the AVX-512 kernel: every number starting before
// the cut (the last white space, or the first byte that can start no number)
// ends before it.
// Without byte compress and permute, the values are found two ways:
//   - windows whose digit runs are all 1 or 2 long (most windows of small
//     numbers): the value of a run ending at each byte, d + 10 * (the digit
//     before), is computed for all 64 bytes at once, and the bytes at the
//     runs' ends are packed together with byte-shuffle tables, 16 bytes at a
//     time, then widened to 32 bits;
//   - other windows: four numbers at a time, each loaded from its first
//     digit and shuffled right-aligned into a 16-byte lane, then turned into
//     values by multiply-add steps as in the AVX-512 kernel.
//
// Everything here is compiled for the AVX2 target by attribute only, and
// every helper is inlined into the kernel or local to this file, so that no
// code with these instructions can be shared with (and picked by the linker
// for) the rest of the program.

#include <cstddef>
#include <cstdint>

#include "kernels/avx2/avx2.h"
#include "kernels/byte_tables.h"
#include "kernels/reader_helpers.h"

#if SUBARRAY_PRODUCT_TARGET_X86_64
#include <immintrin.h>
#endif

namespace subarray_product::kernels::avx2 {

#if SUBARRAY_PRODUCT_TARGET_X86_64

#define SUBARRAY_PRODUCT_AVX2 __attribute__((target("avx2,bmi,popcnt")))
#define SUBARRAY_PRODUCT_INLINE [[gnu::always_inline]] inline SUBARRAY_PRODUCT_AVX2

namespace {

constexpr std::size_t kWindowBytes = 64;
// Bytes that must be in hand from a window's start: the window, and the
// 16-byte load from the first digit of a number that starts at its end.
constexpr std::size_t kWindowReach = kWindowBytes + 16;

// Entry m: 64-bit lane k all ones if bit k of m is set.
struct alignas(32) Lanes64 {
  std::int64_t q[4];
};

constexpr Lanes64 kNegative[16] = {
    {0, 0, 0, 0},   {-1, 0, 0, 0},   {0, -1, 0, 0},   {-1, -1, 0, 0},
    {0, 0, -1, 0},  {-1, 0, -1, 0},  {0, -1, -1, 0},  {-1, -1, -1, 0},
    {0, 0, 0, -1},  {-1, 0, 0, -1},  {0, -1, 0, -1},  {-1, -1, 0, -1},
    {0, 0, -1, -1}, {-1, 0, -1, -1}, {0, -1, -1, -1}, {-1, -1, -1, -1}};

// The first n of 8 32-bit lanes all ones: bytes 32 - 4n .. 63 - 4n.
struct alignas(32) FirstLanes {
  std::int32_t d[16];
};

constexpr FirstLanes kFirstLanes = {{-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0}};

SUBARRAY_PRODUCT_INLINE __m256i first_lanes(unsigned n) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kFirstLanes.d + 8 - n));
}

SUBARRAY_PRODUCT_INLINE std::uint64_t bits(__m256i lo, __m256i hi) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(lo)) |
         static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))) << 32;
}

// Byte i all ones where bit i of `mask` is set.
SUBARRAY_PRODUCT_INLINE __m256i byte_mask(std::uint32_t mask) {
  const __m256i spread =
      _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(mask)),
                          _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                                           2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
  const __m256i bit = _mm256_set1_epi64x(static_cast<std::int64_t>(0x8040201008040201));
  return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
}

// Packs the values (int8) at the set bits of `ends` in a 16-byte chunk,
// widens them to 32 bits and stores them at out + stored; stores none at or
// past out + n. Returns stored plus their count.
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
  const __m256i wide = _mm256_cvtepi8_epi32(_mm_shuffle_epi8(values, shuffle));
  if (stored + 8 <= n) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + stored), wide);
  } else if (stored < n) {
    _mm256_maskstore_epi32(out + stored, first_lanes(n - stored), wide);
  }
  return stored + count_low + kBytePack.count[high];
}

// The byte before each byte of the 64 in lo, hi (zero before the first).
SUBARRAY_PRODUCT_INLINE __m256i before_lo(__m256i lo) {
  return _mm256_alignr_epi8(lo, _mm256_permute2x128_si256(lo, lo, 0x08), 15);
}
SUBARRAY_PRODUCT_INLINE __m256i before_hi(__m256i lo, __m256i hi) {
  return _mm256_alignr_epi8(hi, _mm256_permute2x128_si256(hi, lo, 0x03), 15);
}

// At a run's last digit d, with `before` the digit before it (0 if that is
// no digit), the value of a run of 1 or 2 digits: d + 10 * before, as int8
// with its sign.
SUBARRAY_PRODUCT_INLINE __m256i short_values(__m256i digits, __m256i before,
                                             std::uint32_t negative) {
  const __m256i twice = _mm256_add_epi8(before, before);
  const __m256i four = _mm256_add_epi8(twice, twice);
  const __m256i ten = _mm256_add_epi8(_mm256_add_epi8(four, four), twice);
  const __m256i value = _mm256_add_epi8(digits, ten);
  const __m256i minus = byte_mask(negative);
  return _mm256_sub_epi8(_mm256_xor_si256(value, minus), minus);
}

// Stores the runs ending at the set bits of `ends`, n of them, of a window
// whose runs are 1 or 2 digits long. `digits_lo`, `digits_hi`: the digit
// values of the window, zero where there is no digit.
SUBARRAY_PRODUCT_INLINE void store_short(__m256i digits_lo, __m256i digits_hi, std::uint64_t ends,
                                         std::uint64_t negative_ends, unsigned n,
                                         std::int32_t* out) {
  const __m256i lo =
      short_values(digits_lo, before_lo(digits_lo), static_cast<std::uint32_t>(negative_ends));
  const __m256i hi = short_values(digits_hi, before_hi(digits_lo, digits_hi),
                                  static_cast<std::uint32_t>(negative_ends >> 32));
  unsigned stored = 0;
  stored = store_chunk(_mm256_castsi256_si128(lo), ends & 0xFFFF, out, stored, n);
  stored = store_chunk(_mm256_extracti128_si256(lo, 1), ends >> 16 & 0xFFFF, out, stored, n);
  stored = store_chunk(_mm256_castsi256_si128(hi), ends >> 32 & 0xFFFF, out, stored, n);
  store_chunk(_mm256_extracti128_si256(hi, 1), static_cast<unsigned>(ends >> 48), out, stored, n);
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

// The value of each 16-byte lane of digits (at most 10 nonzero), in its low
// 64 bits: pairs, quadruples, 10^4, then 10^8.
SUBARRAY_PRODUCT_INLINE __m256i lane_values(__m256i lanes) {
  const __m256i quadruples = _mm256_madd_epi16(
      _mm256_maddubs_epi16(lanes, _mm256_set1_epi16(0x010A)), _mm256_set1_epi32(0x00010064));
  const __m256i halves = _mm256_add_epi64(_mm256_mul_epu32(quadruples, _mm256_set1_epi64x(10000)),
                                          _mm256_srli_epi64(quadruples, 32));
  return _mm256_add_epi64(_mm256_mul_epu32(halves, _mm256_set1_epi64x(100000000)),
                          _mm256_bsrli_epi128(halves, 8));
}

// Takes the next run of `starts` and `ends` (a dummy one at byte 63 when
// none is left: every load stays in the window's reach).
SUBARRAY_PRODUCT_INLINE unsigned next_bit(std::uint64_t& mask) {
  const auto at = static_cast<unsigned>(__builtin_ctzll(mask | std::uint64_t{1} << 63));
  mask &= mask - 1;
  return at;
}

// Stores the first n runs of `starts` / `ends`, four at a time; stops at the
// first value outside int32_t. Returns how many it stored, and sets `last`
// to the window byte of the last digit stored.
SUBARRAY_PRODUCT_INLINE unsigned store_long(const unsigned char* p, std::uint64_t starts,
                                            std::uint64_t ends, std::uint64_t minus, unsigned n,
                                            std::int32_t* out, unsigned& last) {
  const __m256i low_dwords = _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0);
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
    // Runs 0 and 2 in one register, 1 and 3 in the other: unpacking their
    // low 64 bits puts the values in order.
    const __m256i even =
        _mm256_set_m128i(run_lane(p, start[2], stop[2]), run_lane(p, start[0], stop[0]));
    const __m256i odd =
        _mm256_set_m128i(run_lane(p, start[3], stop[3]), run_lane(p, start[1], stop[1]));
    const __m256i values = _mm256_unpacklo_epi64(lane_values(even), lane_values(odd));
    const __m256i minus_lanes =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(kNegative[negative].q));
    const __m256i limit = _mm256_sub_epi64(_mm256_set1_epi64x(INT32_MAX), minus_lanes);
    const auto over = static_cast<unsigned>(
        _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(values, limit))));
    unsigned count = n - first < 4 ? n - first : 4;
    if (over != 0 && static_cast<unsigned>(__builtin_ctz(over)) < count) {
      count = static_cast<unsigned>(__builtin_ctz(over));
    }
    const __m128i magnitude =
        _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(values, low_dwords));
    const __m128i flip =
        _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(minus_lanes, low_dwords));
    const __m128i signed_values = _mm_sub_epi32(_mm_xor_si128(magnitude, flip), flip);
    if (count == 4) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + first), signed_values);
      last = stop[3];
    } else {
      if (count != 0) {
        _mm_maskstore_epi32(out + first, _mm256_castsi256_si128(first_lanes(count)), signed_values);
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

SUBARRAY_PRODUCT_AVX2 std::size_t read_windows(const unsigned char* begin, const unsigned char* end,
                                               std::int32_t* out, std::size_t room,
                                               std::size_t& consumed) {
  const unsigned char* p = begin;
  std::size_t stored = 0;
  while (stored < room && static_cast<std::size_t>(end - p) >= kWindowReach) {
    const __m256i bytes_lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i bytes_hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i digits_lo = _mm256_sub_epi8(bytes_lo, _mm256_set1_epi8('0'));
    const __m256i digits_hi = _mm256_sub_epi8(bytes_hi, _mm256_set1_epi8('0'));
    const __m256i nine = _mm256_set1_epi8(9);
    const __m256i is_digit_lo = _mm256_cmpeq_epi8(_mm256_min_epu8(digits_lo, nine), digits_lo);
    const __m256i is_digit_hi = _mm256_cmpeq_epi8(_mm256_min_epu8(digits_hi, nine), digits_hi);
    const __m256i control_lo = _mm256_sub_epi8(bytes_lo, _mm256_set1_epi8('\t'));
    const __m256i control_hi = _mm256_sub_epi8(bytes_hi, _mm256_set1_epi8('\t'));
    const __m256i four = _mm256_set1_epi8(4);
    const __m256i blank = _mm256_set1_epi8(' ');
    const std::uint64_t digit = bits(is_digit_lo, is_digit_hi);
    const std::uint64_t space =
        bits(_mm256_or_si256(_mm256_cmpeq_epi8(bytes_lo, blank),
                             _mm256_cmpeq_epi8(_mm256_min_epu8(control_lo, four), control_lo)),
             _mm256_or_si256(_mm256_cmpeq_epi8(bytes_hi, blank),
                             _mm256_cmpeq_epi8(_mm256_min_epu8(control_hi, four), control_hi)));
    const std::uint64_t minus = bits(_mm256_cmpeq_epi8(bytes_lo, _mm256_set1_epi8('-')),
                                     _mm256_cmpeq_epi8(bytes_hi, _mm256_set1_epi8('-')));
    const std::uint64_t sign = minus | bits(_mm256_cmpeq_epi8(bytes_lo, _mm256_set1_epi8('+')),
                                            _mm256_cmpeq_epi8(bytes_hi, _mm256_set1_epi8('+')));
    const WindowCut w = cut_window(digit, space, sign);
    if (w.cut == 0) break;
    const unsigned cut = w.cut;
    const unsigned limit = w.limit;
    const std::uint64_t run_digit = w.run_digit;
    const std::uint64_t at_least2 = w.at_least2;
    const std::uint64_t read_start = w.read_start;
    std::uint64_t read_end = w.read_end;
    const unsigned runs_read = w.runs_read;
    const std::size_t left = room - stored;
    unsigned n = runs_read < left ? runs_read : static_cast<unsigned>(left);

    unsigned last = 0;
    if (n != 0) {
      std::int32_t* const to = out + stored;
      if ((at_least2 & (run_digit & low_bits_of(limit)) >> 2) == 0) {
        if (n < runs_read) read_end &= low_bits_of(nth_bit(read_end, n) + 1);
        // A run ending at i has its minus at i - 1, or at i - 2 after a digit.
        const std::uint64_t negative_ends =
            read_end & ((minus << 1) | ((minus << 2) & (digit << 1)));
        store_short(_mm256_and_si256(digits_lo, is_digit_lo),
                    _mm256_and_si256(digits_hi, is_digit_hi), read_end, negative_ends, n, to);
        last = 63 - static_cast<unsigned>(__builtin_clzll(read_end));
      } else {
        n = store_long(p, read_start, read_end, minus, n, to, last);
      }
      stored += n;
    }
    if (n == runs_read && limit == cut && stored < room) {
      p += cut;  // everything before the cut read; on from there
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
#undef SUBARRAY_PRODUCT_AVX2

#endif

}  // namespace subarray_product::kernels::avx2
