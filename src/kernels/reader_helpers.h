// What the reader's byte loop (src/int_reader.cpp) and its window kernels
// share: the int32_t range of a sign and magnitude, and where a 64-byte
// window (AVX-512, AVX2, NEON) may be read, as plain bit arithmetic on its
// byte classes. All inlined, so that each kernel compiles them for its own
// instruction set.

#ifndef SUBARRAY_PRODUCT_KERNELS_READER_HELPERS_H
#define SUBARRAY_PRODUCT_KERNELS_READER_HELPERS_H

#include <cstdint>

namespace subarray_product::kernels {

// Whether sign and magnitude make an int32_t, and which.
[[gnu::always_inline]] inline bool fits_int32(std::uint64_t magnitude, bool negative) {
  return magnitude <= (negative ? std::uint64_t{1} << 31 : std::uint64_t{INT32_MAX});
}

[[gnu::always_inline]] inline std::int32_t to_int32(std::uint64_t magnitude, bool negative) {
  return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                            : static_cast<std::int64_t>(magnitude));
}

// The n lowest bits (all 64 for n >= 64).
[[gnu::always_inline]] inline std::uint64_t low_bits_of(unsigned n) {
  return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}
// Bit i of each mask stands for byte i of the window.
struct WindowCut {
  unsigned cut;              // bytes before the cut may be read; 0: none
  unsigned limit;            // the first bad thing before the cut, else the cut
  std::uint64_t run_digit;   // digits before the cut
  std::uint64_t run_start;   // first digit of each run before the cut
  std::uint64_t run_end;     // last digit of each run before the cut
  std::uint64_t at_least2;   // bit i: bytes i .. i + 1 are digits
  std::uint64_t at_least4;   // bit i: bytes i .. i + 3 are digits
  std::uint64_t at_least8;   // bit i: bytes i .. i + 7 are digits
  std::uint64_t read_start;  // first digit of each run read (before the limit)
  std::uint64_t read_end;    // last digit of each run read
  unsigned runs_read;
};

// The cut: the first byte that is neither digit, sign nor white space (the
// next read fails there), else the last white space. Either ends every number
// before it. Without one, a number may run past the window. The runs read are
// those before the first bad thing: a sign without a digit right after it, or
// a run of 11 digits or more (the lowest bit of `at_least11` is such a run's
// start).
[[gnu::always_inline]] inline WindowCut cut_window(std::uint64_t digit, std::uint64_t space,
                                                   std::uint64_t sign) {
  WindowCut w{};
  const std::uint64_t other = ~(digit | space | sign);
  if (other != 0) {
    w.cut = static_cast<unsigned>(__builtin_ctzll(other));
  } else if (space != 0) {
    w.cut = 63 - static_cast<unsigned>(__builtin_clzll(space));
  }
  w.run_digit = digit & low_bits_of(w.cut);
  w.run_start = w.run_digit & ~(w.run_digit << 1);
  w.run_end = w.run_digit & ~(w.run_digit >> 1);
  w.at_least2 = w.run_digit & (w.run_digit >> 1);
  w.at_least4 = w.at_least2 & (w.at_least2 >> 2);
  w.at_least8 = w.at_least4 & (w.at_least4 >> 4);
  const std::uint64_t at_least11 = w.at_least8 & (w.at_least2 >> 8) & (w.run_digit >> 10);
  const std::uint64_t lone_sign = sign & low_bits_of(w.cut) & ~(digit >> 1);
  const std::uint64_t bad = lone_sign | at_least11;
  w.limit = bad != 0 ? static_cast<unsigned>(__builtin_ctzll(bad)) : w.cut;
  w.read_start = w.run_start & low_bits_of(w.limit);
  w.read_end = w.run_end & low_bits_of(w.limit);
  w.runs_read = static_cast<unsigned>(__builtin_popcountll(w.read_start));
  return w;
}

}  // namespace subarray_product::kernels

#endif  // SUBARRAY_PRODUCT_KERNELS_READER_HELPERS_H
