// The console front end, generic in where the elements go (the program
// counts with the library's RunCounter; the tests and benchmarks pass
// others).

#ifndef SUBARRAY_PRODUCT_CONSOLE_H
#define SUBARRAY_PRODUCT_CONSOLE_H

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>

#include "implementation.h"
#include "int_reader.h"
#include "kernels/read.h"

namespace subarray_product {

// The threshold the program counts with.
inline constexpr std::int32_t kThreshold = 16;

// Where the elements go as they are read: `push` takes the next elements,
// `push_zeros` the elements that were never supplied (each 0), and `count`
// returns the count over all of them. `push` and `push_zeros` may throw
// std::bad_alloc. RunCounter is one.
template <class C>
concept Counting = requires(C& counting, std::span<const std::int32_t> elements,
                            std::uint64_t zeros) {
  counting.push(elements);
  counting.push_zeros(zeros);
  { counting.count() } -> std::convertible_to<std::int64_t>;
};

// The console's standard streams, in the steps of a run (src/console.cpp).
class Console {
 public:
  // Standard input read with the reader kernel `read` (null: the byte loop).
  explicit Console(kernels::ReadFn read);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // False when the input block could not be had.
  bool ready() const { return block_ != nullptr; }
  // Writes the first prompt, reads the element count (0 when it is not a
  // positive number), then writes the second prompt.
  std::uint64_t read_count();
  // The next elements, into `values`: fewer than its size only when the
  // input has ended or a read failed, after which no more are read.
  std::size_t read_elements(std::span<std::int32_t> values);
  bool input_failed() const { return in_.failed; }
  // Gives a seekable input back the bytes read ahead, then writes the count
  // and a line break (or, with out_of_memory, reports it). Returns the exit
  // status: 0, or 1 when standard output could not be written or memory ran
  // out (with a line on standard error).
  int finish(std::int64_t count, bool out_of_memory);

 private:
  kernels::ReadFn read_;
  int input_fd_;
  std::unique_ptr<unsigned char[]> block_;
  ByteInput in_;
  int write_error_ = 0;
};

// Elements are handed to the counting in blocks of at most this many.
inline constexpr std::size_t kStagingElements = std::size_t{1} << 14;

// Writes the prompts to standard output, reads the element count and the
// elements from standard input into `counting`, and writes the count and a
// line break. No element is kept: each block of values goes to the counting
// as soon as it is read, and the elements never supplied are pushed as zeros,
// as a failed read leaves them. A seekable standard input is left just after
// the bytes the reads consumed. Returns the exit status (Console::finish).
template <Counting C>
int run_console(C& counting, kernels::ReadFn read = detail::best_implementation().read) {
  Console console(read);
  if (!console.ready()) return console.finish(0, true);
  std::uint64_t wanted = console.read_count();
  bool out_of_memory = false;
  try {
    std::unique_ptr<std::int32_t[]> staging(new std::int32_t[static_cast<std::size_t>(
        std::min<std::uint64_t>(wanted, kStagingElements))]);
    while (wanted != 0 && !console.input_failed()) {
      const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, kStagingElements));
      const std::size_t got = console.read_elements(std::span(staging.get(), room));
      counting.push(std::span<const std::int32_t>(staging.get(), got));
      wanted -= got;
      if (got < room) break;  // the input ended or failed
    }
    counting.push_zeros(wanted);
  } catch (const std::bad_alloc&) {
    // Only inputs whose wrapped products keep very many scans running need
    // memory as they go. No answer is better than a wrong one.
    out_of_memory = true;
  }
  return console.finish(out_of_memory ? 0 : counting.count(), out_of_memory);
}

}  // namespace subarray_product

#endif  // SUBARRAY_PRODUCT_CONSOLE_H
