// Reading decimal integers from a byte source with exactly the results of
// `std::istream >> int` (libstdc++, "C" locale), at the speed of a plain loop.

#ifndef SUBARRAY_PRODUCT_INT_READER_H
#define SUBARRAY_PRODUCT_INT_READER_H

#include <cstddef>
#include <cstdint>
#include <span>

#include "kernels/read.h"

namespace subarray_product {

// Fills up to `size` bytes at `dest` and returns how many it wrote; 0 means
// the input has ended. It may block, and may return fewer bytes than asked.
using ReadFn = std::size_t (*)(void* context, unsigned char* dest, std::size_t size);

// The reader's whole state: where the bytes come from, a caller-owned buffer,
// and the two stream flags that matter.
struct ByteInput {
  ReadFn read = nullptr;
  void* context = nullptr;
  std::span<unsigned char> buffer;  // at least one byte
  std::size_t pos = 0;              // next unread byte of buffer
  std::size_t len = 0;              // bytes of buffer holding input
  bool ended = false;               // `read` has returned 0: it is not called again
  bool failed = false;              // a read failed (the stream's failbit): none stores again
};

// Reads one integer as `in >> value` does, and returns whether a value was
// stored:
//   - white space (space, \t, \n, \v, \f, \r) is skipped; if the input ends
//     there, nothing is stored and the input fails;
//   - then an optional '+' or '-', then every decimal digit that follows
//     (leading zeros allowed); the first other byte ends the number and is
//     where the next read starts;
//   - no digit: 0 is stored and the input fails;
//   - a value outside int32_t: the nearest limit is stored and the input fails;
//   - once the input has failed, nothing is stored.
// `read` is called only when the bytes in hand cannot finish the token.
bool extract_int32(ByteInput& in, std::int32_t& value);

// Reads up to values.size() integers into `values` as that many calls of
// extract_int32 would, and returns how many were stored; it stops early at
// the first read that stores nothing or fails (counting a failed read that
// stores). The fast way to read many, with the reader kernel of the best
// implementation this CPU runs (src/implementation.h).
std::size_t extract_int32s(ByteInput& in, std::span<std::int32_t> values);

// The same with the window kernel `read` (null: the byte loop alone), which
// the CPU must run.
std::size_t extract_int32s(ByteInput& in, std::span<std::int32_t> values, kernels::ReadFn read);

}  // namespace subarray_product

#endif  // SUBARRAY_PRODUCT_INT_READER_H
