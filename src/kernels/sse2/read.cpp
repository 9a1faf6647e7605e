// The SSE2 window kernel: every number that lies wholly inside a 32-byte
// window is found with a few vector compares, and its value computed with a
// few multiplies, with no branch whose outcome depends on a number's length.
// A digit-at-a-time loop exits on exactly such a branch, which random input
// mispredicts about once a number. Every x86-64 has SSE2, so this
// kernel needs no check of the CPU.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/reader_helpers.h"
#include "kernels/sse2/sse2.h"

#if SUBARRAY_PRODUCT_TARGET_X86_64
#include <emmintrin.h>
#endif

namespace subarray_product::kernels::sse2 {

#if SUBARRAY_PRODUCT_TARGET_X86_64
namespace {

// Bytes that must be in hand from a window's start: the window and the
// 8-byte loads of the digits of its last number.
constexpr std::size_t kWindowBytes = 32;
constexpr std::size_t kWindowReach = kWindowBytes + 16;

int lowest_bit(std::uint64_t x) { return __builtin_ctzll(x); }

std::uint64_t load_word(const unsigned char* p) {
  std::uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The value of 8 ASCII digits, the first in the lowest byte: pairs, then
// quadruples, then the whole, each step one multiply.
std::uint64_t eight_digits(std::uint64_t word) {
  word -= 0x3030303030303030;
  word = word * 10 + (word >> 8);
  return (((word & 0x000000FF000000FF) * 0x000F424000000064) +
          (((word >> 16) & 0x000000FF000000FF) * 0x0000271000000001)) >>
         32;
}

// The value of the first `count` (1 .. 8) ASCII digits of `word`: they are
// shifted to the top and '0' bytes put below them, as leading zeros.
std::uint64_t leading_digits(std::uint64_t word, int count) {
  const int low = 8 * (8 - count);
  return eight_digits((word << low) | ((std::uint64_t{0x3030303030303030} >> (63 - low)) >> 1));
}

struct WindowMasks {
  std::uint32_t digit;  // bit i: byte i is '0' .. '9'
  std::uint32_t sign;   // '+' or '-'
  std::uint32_t minus;  // '-'
  std::uint32_t space;  // ' ', '\t', '\n', '\v', '\f' or '\r'
};

std::uint32_t bits(__m128i lanes) { return static_cast<std::uint32_t>(_mm_movemask_epi8(lanes)); }

// Byte classes of 16 bytes; ranges as "min(b - lo, span) == b - lo".
WindowMasks classify16(const unsigned char* p) {
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i digit = _mm_sub_epi8(b, _mm_set1_epi8('0'));
  const __m128i control = _mm_sub_epi8(b, _mm_set1_epi8('\t'));
  const std::uint32_t minus = bits(_mm_cmpeq_epi8(b, _mm_set1_epi8('-')));
  return {bits(_mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit)),
          minus | bits(_mm_cmpeq_epi8(b, _mm_set1_epi8('+'))), minus,
          bits(_mm_cmpeq_epi8(b, _mm_set1_epi8(' '))) |
              bits(_mm_cmpeq_epi8(_mm_min_epu8(control, _mm_set1_epi8(4)), control))};
}

// Reads the numbers at `starts` of the window at p into next_out .. out_end,
// and stops at the first that is not one the kernel reads. A number here is
// an optional sign, 1 to 10 digits and a value inside int32_t, ended by a
// byte of the window no later than `last_stop`. Returns the end of what it
// stored; `end` is the window byte after the last number stored.
template <bool kSigns>
[[gnu::always_inline]] inline std::int32_t* read_numbers(const unsigned char* p,
                                                         std::uint32_t starts, std::uint32_t sign,
                                                         std::uint32_t minus,
                                                         std::uint64_t not_digit, int last_stop,
                                                         std::int32_t* next_out,
                                                         std::int32_t* const out_end, int& end) {
  while (starts != 0 && next_out != out_end) {
    const int start = lowest_bit(starts);
    starts &= starts - 1;
    bool negative = false;
    int first = start;
    if constexpr (kSigns) {
      negative = (minus >> start & 1) != 0;
      first += static_cast<int>(sign >> start & 1);
    }
    const int stop = first + lowest_bit(not_digit >> first);
    const int count = stop - first;
    if (stop > last_stop || (kSigns && count == 0)) break;
    std::uint64_t magnitude = 0;
    if (count <= 8) {
      magnitude = leading_digits(load_word(p + first), count);
    } else if (count <= 10) {
      magnitude = eight_digits(load_word(p + first)) * (count == 9 ? 10 : 100) +
                  leading_digits(load_word(p + first + 8), count - 8);
      if (!fits_int32(magnitude, negative)) break;
    } else {
      break;
    }
    *next_out++ = to_int32(magnitude, negative);
    end = stop;
  }
  return next_out;
}

// Reads the numbers that end inside the window at p, which starts on a
// number's first byte or on white space, up to `room` of them, into `out`.
// Returns how many it stored and sets `consumed` to the bytes read: through
// the last number read, or through the white space before the first number
// when it read none.
std::size_t read_window(const unsigned char* p, std::int32_t* out, std::size_t room,
                        std::size_t& consumed) {
  const WindowMasks lo = classify16(p);
  const WindowMasks hi = classify16(p + 16);
  const std::uint32_t digit = lo.digit | hi.digit << 16;
  const std::uint32_t sign = lo.sign | hi.sign << 16;
  const std::uint32_t minus = lo.minus | hi.minus << 16;
  const std::uint32_t space = lo.space | hi.space << 16;

  // A number starts at a sign, or at a digit after a byte that is neither;
  // its digits run to the first byte that is not one. That byte must be in
  // the window, and no later than the first byte that is neither digit, sign
  // nor white space (where the next read will fail). Bits past the window
  // count as not digits.
  const std::uint32_t other = ~(digit | sign | space);
  const int last_stop = other == 0 ? 31 : (lowest_bit(other) < 31 ? lowest_bit(other) : 31);
  const std::uint64_t not_digit = ~static_cast<std::uint64_t>(digit);
  const std::uint32_t starts = sign | (digit & ~((digit | sign) << 1));

  int end = 0;
  // Without signs in the window (most windows of most inputs) every start is
  // a digit, and the loop is shorter.
  const std::int32_t* const next_out =
      sign == 0
          ? read_numbers<false>(p, starts, sign, minus, not_digit, last_stop, out, out + room, end)
          : read_numbers<true>(p, starts, sign, minus, not_digit, last_stop, out, out + room, end);
  const auto stored = static_cast<std::size_t>(next_out - out);

  if (stored == 0) {
    // Nothing read: skip the white space before the first start, if any.
    const std::uint32_t lead = ~space;
    end = lead == 0 ? static_cast<int>(kWindowBytes) : lowest_bit(lead);
  }
  consumed = static_cast<std::size_t>(end);
  return stored;
}

}  // namespace

std::size_t read(const unsigned char* begin, const unsigned char* end, std::int32_t* out,
                 std::size_t room, std::size_t& consumed) {
  const unsigned char* p = begin;
  std::size_t stored = 0;
  while (stored < room && static_cast<std::size_t>(end - p) >= kWindowReach) {
    std::size_t window_consumed = 0;
    const std::size_t got = read_window(p, out + stored, room - stored, window_consumed);
    stored += got;
    p += window_consumed;
    if (got == 0 && window_consumed != kWindowBytes) break;
  }
  consumed = static_cast<std::size_t>(p - begin);
  return stored;
}

#endif

}  // namespace subarray_product::kernels::sse2
