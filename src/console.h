// The console front end, with the counting routine passed in (the program
// passes the library's; the benchmarks pass others).

#ifndef SUBARRAY_PRODUCT_CONSOLE_H
#define SUBARRAY_PRODUCT_CONSOLE_H

#include <cstdint>
#include <span>

namespace subarray_product {

// Counts over `elements` followed by `trailing_zeros` zeros with threshold K,
// for elements kept 4 bytes each and for elements that fit in a byte.
struct Counter {
  std::int64_t (*wide)(std::span<const std::int32_t> elements, std::uint64_t trailing_zeros,
                       std::int32_t K);
  std::int64_t (*narrow)(std::span<const std::int8_t> elements, std::uint64_t trailing_zeros,
                         std::int32_t K);
};

// Writes the prompts to standard output, reads the element count and the
// elements from standard input, and writes the count and a line break.
// Returns the exit status: 0, or 1 when standard output could not be written
// (with a line on standard error).
int run_console(const Counter& count);

}  // namespace subarray_product

#endif  // SUBARRAY_PRODUCT_CONSOLE_H
