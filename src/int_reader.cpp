#include "int_reader.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace subarray_product {
namespace {

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Makes new bytes available once all in hand are consumed. False at the end.
bool refill(ByteInput& in) {
  if (in.ended) return false;
  const std::size_t got = in.read(in.context, in.buffer.data(), in.buffer.size());
  in.pos = 0;
  in.len = got;
  if (got == 0) in.ended = true;
  return got != 0;
}

// Whether sign and magnitude make an int32_t, and which.
bool fits_int32(std::uint64_t magnitude, bool negative) {
  return magnitude <= (negative ? std::uint64_t{1} << 31 : std::uint64_t{INT32_MAX});
}

std::int32_t to_int32(std::uint64_t magnitude, bool negative) {
  return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                            : static_cast<std::int64_t>(magnitude));
}

// The fast path: every token that lies wholly inside a 32-byte window is
// found with a few vector compares, and its value computed with a few
// multiplies, with no branch whose outcome depends on a token's length. A
// digit-at-a-time loop exits on exactly such a branch, which random input
// mispredicts about once a number, and std::from_chars is such a loop: on
// 10^7 random values 1..20 in memory this path reads about 1.25x faster than
// a bare digit loop and 1.4x faster than from_chars, and about as fast as the
// bare loop on random 32-bit values (bench/reader_bench; the bare loop has
// none of the stream's rules). It needs SSE2 (every x86-64); elsewhere the
// byte loop below reads alone, with the same results.
#if defined(__SSE2__)

// Bytes that must be in hand from a window's start: the window and the
// 8-byte loads of the digits of its last token.
constexpr std::size_t kWindowBytes = 32;
constexpr std::size_t kWindowReach = kWindowBytes + 16;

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

// Reads the tokens that end inside the window at p, which starts on a
// token's first byte or on white space (never inside a token), into `out`.
// A token here is an optional sign, 1 to 10 digits and a value inside
// int32_t, ended by a byte of the window that is not a digit: exactly what
// the byte loop would read for it. Stops at the first token that is not such
// (the byte loop reads that one). Returns how many it stored and sets
// `consumed` to the bytes read: through the last token read, or through the
// white space before the first token not read.
[[gnu::always_inline]] inline std::size_t read_window(const unsigned char* p,
                                                      std::span<std::int32_t> out,
                                                      std::size_t& consumed) {
  const WindowMasks lo = classify16(p);
  const WindowMasks hi = classify16(p + 16);
  const std::uint32_t digit = lo.digit | hi.digit << 16;
  const std::uint32_t sign = lo.sign | hi.sign << 16;
  const std::uint32_t minus = lo.minus | hi.minus << 16;
  const std::uint32_t space = lo.space | hi.space << 16;

  // A token starts at a sign, or at a digit after a byte that is neither; its
  // digits run to the first byte that is not one. That byte must be in the
  // window, and no later than the first byte that is neither digit, sign nor
  // white space (where the next read will fail). Bits past the window count
  // as not digits.
  const std::uint32_t other = ~(digit | sign | space);
  const int last_stop = other == 0 ? 31 : std::min(std::countr_zero(other), 31);
  const std::uint64_t not_digit = ~static_cast<std::uint64_t>(digit);
  std::uint32_t starts = sign | (digit & ~((digit | sign) << 1));

  std::int32_t* const first_out = out.data();
  std::int32_t* const out_end = first_out + out.size();
  std::int32_t* next_out = first_out;
  int end = 0;
  // Without signs in the window (most windows of most inputs) every start is
  // a digit, and the loop is shorter.
  auto read_tokens = [&]<bool kSigns>() {
    while (starts != 0 && next_out != out_end) {
      const int start = std::countr_zero(starts);
      starts &= starts - 1;
      bool negative = false;
      int first = start;
      if constexpr (kSigns) {
        negative = (minus >> start & 1) != 0;
        first += static_cast<int>(sign >> start & 1);
      }
      const int stop = first + std::countr_zero(not_digit >> first);
      const int count = stop - first;
      if (stop > last_stop || (kSigns && count == 0)) return;
      std::uint64_t magnitude = 0;
      if (count <= 8) {
        magnitude = leading_digits(load_word(p + first), count);
      } else if (count <= 10) {
        magnitude = eight_digits(load_word(p + first)) * (count == 9 ? 10 : 100) +
                    leading_digits(load_word(p + first + 8), count - 8);
        if (!fits_int32(magnitude, negative)) return;
      } else {
        return;
      }
      *next_out++ = to_int32(magnitude, negative);
      end = stop;
    }
  };
  if (sign == 0) {
    read_tokens.operator()<false>();
  } else {
    read_tokens.operator()<true>();
  }
  const auto stored = static_cast<std::size_t>(next_out - first_out);

  if (stored == 0) {
    // Nothing read: skip the white space before the first start, if any.
    const std::uint32_t lead = ~space;
    end = lead == 0 ? static_cast<int>(kWindowBytes) : std::countr_zero(lead);
  }
  consumed = static_cast<std::size_t>(end);
  return stored;
}
#endif  // __SSE2__

}  // namespace

std::size_t extract_int32s(ByteInput& in, std::span<std::int32_t> values) {
  std::size_t stored = 0;
  while (stored < values.size()) {
#if defined(__SSE2__)
    if (!in.failed && in.len - in.pos >= kWindowReach) {
      std::size_t consumed = 0;
      const std::size_t got =
          read_window(in.buffer.data() + in.pos, values.subspan(stored), consumed);
      stored += got;
      in.pos += consumed;
      if (got != 0 || consumed == kWindowBytes) continue;
    }
#endif
    // The byte loop: near the end of the bytes in hand, or for a token the
    // window does not read.
    if (!extract_int32(in, values[stored])) break;
    ++stored;
    if (in.failed) break;
  }
  return stored;
}

bool extract_int32(ByteInput& in, std::int32_t& value) {
  if (in.failed) return false;

  for (;;) {
    while (in.pos < in.len && is_space(in.buffer[in.pos])) ++in.pos;
    if (in.pos < in.len) break;
    if (!refill(in)) {
      in.failed = true;
      return false;
    }
  }
  bool negative = false;
  if (const unsigned char c = in.buffer[in.pos]; c == '-' || c == '+') {
    negative = c == '-';
    ++in.pos;
  }

  // The magnitude is accumulated in 64 bits and pinned just past 2^31 once it
  // gets there, so any number of digits is taken without overflow. An own loop
  // rather than std::from_chars: the digits may straddle a refill, and
  // from_chars would need them contiguous (and stops on overflow).
  constexpr std::uint64_t kPinned = (std::uint64_t{1} << 31) + 1;
  std::uint64_t magnitude = 0;
  bool any_digit = false;
  for (;;) {
    const unsigned char* p = in.buffer.data() + in.pos;
    const unsigned char* const end = in.buffer.data() + in.len;
    const unsigned char* const first = p;
    while (p != end) {
      const unsigned digit = static_cast<unsigned>(*p) - '0';
      if (digit > 9) break;
      magnitude = magnitude * 10 + digit;
      if (magnitude > kPinned) magnitude = kPinned;
      ++p;
    }
    any_digit = any_digit || p != first;
    in.pos = static_cast<std::size_t>(p - in.buffer.data());
    if (p != end || !refill(in)) break;
  }

  if (!any_digit) {
    value = 0;
    in.failed = true;
  } else if (!fits_int32(magnitude, negative)) {
    value = negative ? INT32_MIN : INT32_MAX;
    in.failed = true;
  } else {
    value = to_int32(magnitude, negative);
  }
  return true;
}

}  // namespace subarray_product
