// The integer reader against std::istringstream extraction on fuzzer input.
//
// Input: a byte that sets the reader's buffer size (1 .. 64, or 64 KiB), a
// byte that sets how many bytes each read hands out (1 .. 16, or as many as
// asked), a byte that sets the batch size (0: one read at a time with
// extract_int32; else batches of that many with extract_int32s), then the
// text. One at a time, every read is compared: the value stored (or not) and
// the fail state; in batches, the values stored up to the first failure.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "int_reader.h"

namespace {

struct Source {
  const std::uint8_t* bytes;
  std::size_t size;
  std::size_t chunk;
  std::size_t pos;
};

std::size_t read_source(void* context, unsigned char* dest, std::size_t size) {
  auto& src = *static_cast<Source*>(context);
  const std::size_t n = std::min({size, src.chunk, src.size - src.pos});
  std::copy_n(src.bytes + src.pos, n, dest);
  src.pos += n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  std::vector<unsigned char> buffer(data[0] < 192 ? 1 + data[0] % 64 : std::size_t{1} << 16);
  const std::size_t chunk = data[1] < 128 ? 1 + data[1] % 16 : SIZE_MAX;
  const std::size_t batch = data[2] % 64;
  data += 3;
  size -= 3;

  std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
  Source src{data, size, chunk, 0};
  subarray_product::ByteInput in{read_source, &src, buffer};

  constexpr std::int32_t kSentinel = 0x5A5A5A5A;
  if (batch != 0) {
    std::vector<std::int32_t> expected;
    for (;;) {
      int value = kSentinel;
      stream >> value;
      if (value != kSentinel || !stream.fail()) expected.push_back(value);
      if (stream.fail()) break;
    }
    std::vector<std::int32_t> got;
    std::vector<std::int32_t> values(batch);
    for (;;) {
      const std::size_t n = subarray_product::extract_int32s(in, values);
      got.insert(got.end(), values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n));
      if (n < batch) break;
    }
    if (got != expected || !in.failed) std::abort();
    return 0;
  }
  for (;;) {
    int expected = kSentinel;
    stream >> expected;
    std::int32_t got = kSentinel;
    subarray_product::extract_int32(in, got);
    if (got != expected || in.failed != stream.fail()) std::abort();
    if (in.failed) return 0;
  }
}
