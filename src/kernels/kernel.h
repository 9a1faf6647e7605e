// The window kernels of the integer reader: each reads runs of well-formed
// numbers many bytes at a time with one instruction set, and leaves every
// byte it is not sure of to the byte loop in int_reader.cpp. The reader picks
// the fastest kernel the CPU runs once; tests and benchmarks call each one.

#ifndef SUBARRAY_PRODUCT_KERNELS_KERNEL_H
#define SUBARRAY_PRODUCT_KERNELS_KERNEL_H

#include <cstddef>
#include <cstdint>
#include <span>

#include "int_reader.h"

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

struct Kernel {
  const char* name;
  bool (*supported)();  // whether this CPU runs it
  ReadFn read;          // nullptr: the byte loop alone
};

// Every kernel this build has, the fastest first; the byte loop is last and
// runs everywhere.
std::span<const Kernel> all();

// The first kernel of all() that this CPU supports, chosen on the first call.
const Kernel& best();

// The kernels, one per instruction set, each in its own folder; built only
// where the compiler targets their family, and listed by all() only there.
#if defined(__x86_64__)
bool avx512_supported();
std::size_t avx512_read(const unsigned char* begin, const unsigned char* end, std::int32_t* out,
                        std::size_t room, std::size_t& consumed);
bool avx2_supported();
std::size_t avx2_read(const unsigned char* begin, const unsigned char* end, std::int32_t* out,
                      std::size_t room, std::size_t& consumed);
#endif
#if defined(__SSE2__)
bool sse2_supported();
std::size_t sse2_read(const unsigned char* begin, const unsigned char* end, std::int32_t* out,
                      std::size_t room, std::size_t& consumed);
#endif

}  // namespace subarray_product::kernels

namespace subarray_product {

// extract_int32s with the given kernel, which the CPU must support.
std::size_t extract_int32s(ByteInput& in, std::span<std::int32_t> values,
                           const kernels::Kernel& kernel);

}  // namespace subarray_product

#endif  // SUBARRAY_PRODUCT_KERNELS_KERNEL_H
