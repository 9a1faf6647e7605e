#include "int_reader.h"

#include <cstddef>
#include <cstdint>
#include <span>

#include "implementation.h"
#include "kernels/read.h"
#include "kernels/reader_helpers.h"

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

}  // namespace

std::size_t extract_int32s(ByteInput& in, std::span<std::int32_t> values) {
  return extract_int32s(in, values, detail::best_implementation().read);
}

std::size_t extract_int32s(ByteInput& in, std::span<std::int32_t> values, kernels::ReadFn read) {
  std::size_t stored = 0;
  while (stored < values.size()) {
    if (read != nullptr && !in.failed) {
      std::size_t consumed = 0;
      stored += read(in.buffer.data() + in.pos, in.buffer.data() + in.len, values.data() + stored,
                     values.size() - stored, consumed);
      in.pos += consumed;
      if (stored == values.size()) break;
    }
    // The byte loop: near the end of the bytes in hand, or for a number the
    // kernel does not read.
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
  } else if (!kernels::fits_int32(magnitude, negative)) {
    value = negative ? INT32_MIN : INT32_MAX;
    in.failed = true;
  } else {
    value = kernels::to_int32(magnitude, negative);
  }
  return true;
}

}  // namespace subarray_product
