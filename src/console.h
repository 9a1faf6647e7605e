// The console front end, with the counting passed in (the program passes the
// library's RunCounter; the benchmarks pass others).

#ifndef SUBARRAY_PRODUCT_CONSOLE_H
#define SUBARRAY_PRODUCT_CONSOLE_H

#include <cstdint>
#include <span>

namespace subarray_product {

// The threshold the program counts with.
inline constexpr std::int32_t kThreshold = 16;

// Where the elements go as they are read: `push` takes the next elements,
// `push_zeros` the elements that were never supplied (each 0), and `count`
// returns the count over all of them. `push` and `push_zeros` may throw
// std::bad_alloc.
struct Counting {
  void* state;
  void (*push)(void* state, std::span<const std::int32_t> elements);
  void (*push_zeros)(void* state, std::uint64_t zeros);
  std::int64_t (*count)(const void* state);
};

class RunCounter;

// The Counting that feeds `counter`.
Counting counting_into(RunCounter& counter);

// Writes the prompts to standard output, reads the element count and the
// elements from standard input into `counting`, and writes the count and a
// line break. A seekable standard input is left just after the bytes the
// reads consumed. Returns the exit status: 0, or 1 when standard output
// could not be written or memory ran out (with a line on standard error).
int run_console(const Counting& counting);

namespace kernels {
struct Kernel;
}

// The same, reading with the given kernel of the integer reader (which the
// CPU must support) instead of the fastest this CPU has: for the benchmarks.
int run_console(const Counting& counting, const kernels::Kernel& kernel);

}  // namespace subarray_product

#endif  // SUBARRAY_PRODUCT_CONSOLE_H
