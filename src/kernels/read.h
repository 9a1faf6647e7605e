// The contract of the integer reader's window kernels: each reads runs of
// well-formed numbers many bytes at a time with one instruction set, and
// leaves every byte it is not sure of to the byte loop in int_reader.cpp.
// Each family of src/kernels/ may have one (src/implementation.h).

#ifndef SUBARRAY_PRODUCT_KERNELS_READ_H
#define SUBARRAY_PRODUCT_KERNELS_READ_H

#include <cstddef>
#include <cstdint>

namespace subarray_product::kernels {

// Reads from [begin, end) the numbers that successive extract_int32 calls
// would read there, up to `room` of them, into out[0 .. count), and returns
// count. `begin` is never inside a number (the byte before it, if any, is not
// a digit or sign of a number still being read). A kernel reads only a
// number it can settle from bytes before `end`: an optional sign, 1 to 10
// digits ended by a byte before `end` that is not a digit, and a value inside
// int32_t; it stops before the first number that is anything else, and
// leaves that one to the byte loop. It reads no byte outside [begin, end) and
// writes no value past out[count - 1]. `consumed` is set to the bytes read:
// through the last number stored and possibly white space after it, but
// exactly through the last number when count == room; with count == 0, some
// (maybe none) of the white space at `begin`.
using ReadFn = std::size_t (*)(const unsigned char* begin, const unsigned char* end,
                               std::int32_t* out, std::size_t room, std::size_t& consumed);

}  // namespace subarray_product::kernels

#endif  // SUBARRAY_PRODUCT_KERNELS_READ_H
