// The integer reader against std::istringstream extraction on fuzzer input.
//
// Input: a byte that sets the reader's buffer size (1 .. 64), a byte that sets
// how many bytes each read hands out (1 .. 16, or as many as asked), then the
// text. Every read is compared: the value stored (or not) and the fail state.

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
  if (size < 2) return 0;
  std::vector<unsigned char> buffer(1 + data[0] % 64);
  const std::size_t chunk = data[1] < 128 ? 1 + data[1] % 16 : SIZE_MAX;
  data += 2;
  size -= 2;

  std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
  Source src{data, size, chunk, 0};
  subarray_product::ByteInput in{read_source, &src, buffer};

  constexpr std::int32_t kSentinel = 0x5A5A5A5A;
  for (;;) {
    int expected = kSentinel;
    stream >> expected;
    std::int32_t got = kSentinel;
    subarray_product::extract_int32(in, got);
    if (got != expected || in.failed != stream.fail()) std::abort();
    if (in.failed) return 0;
  }
}
