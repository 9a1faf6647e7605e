// The integer reader against std::istringstream extraction on fuzzer input.
//
// Input: a byte that sets the reader's buffer size (1 .. 160, or 64 KiB), a
// byte that sets how many bytes each read hands out (1 .. 16, 1 .. 200, or
// as many as asked), a byte that sets the batch size (0: one read at a time with
// extract_int32; else batches of that many with extract_int32s), then the
// text. One at a time, every read is compared: the value stored (or not) and
// the fail state. In batches, each kernel this CPU runs reads the text, and
// the reader's own choice too; after every batch the values stored, the fail
// state and the bytes consumed are compared with the stream's.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ios>
#include <sstream>
#include <string>
#include <vector>

#include "implementation.h"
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

constexpr std::int32_t kSentinel = 0x5A5A5A5A;

// Reads the text in batches with `kernel` (nullptr: the reader's choice) and
// aborts at the first difference from the stream.
void check_batches(const std::string& text, std::size_t buffer_size, std::size_t chunk,
                   std::size_t batch, const subarray_product::detail::Implementation* kernel) {
  std::istringstream stream(text);
  std::vector<unsigned char> buffer(buffer_size);
  Source src{reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), chunk, 0};
  subarray_product::ByteInput in{read_source, &src, buffer};
  std::vector<std::int32_t> values(batch);
  std::vector<std::int32_t> expected;
  for (;;) {
    std::fill(values.begin(), values.end(), kSentinel);
    const std::size_t n = kernel == nullptr
                              ? subarray_product::extract_int32s(in, values)
                              : subarray_product::extract_int32s(in, values, kernel->read);
    expected.clear();
    while (expected.size() < batch && !stream.fail()) {
      int value = kSentinel;
      stream >> value;
      if (value != kSentinel || !stream.fail()) expected.push_back(value);
    }
    if (n != expected.size() || !std::equal(expected.begin(), expected.end(), values.begin())) {
      std::abort();
    }
    if (std::any_of(values.begin() + static_cast<std::ptrdiff_t>(n), values.end(),
                    [](std::int32_t v) { return v != kSentinel; })) {
      std::abort();
    }
    const auto stream_pos = static_cast<std::streamoff>(
        stream.rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::in));
    if (in.failed != stream.fail() ||
        static_cast<std::streamoff>(src.pos - (in.len - in.pos)) != stream_pos) {
      std::abort();
    }
    if (n < batch) {
      if (!in.failed) std::abort();
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t buffer_size = data[0] < 192 ? 1 + data[0] % 160u : std::size_t{1} << 16;
  const std::size_t chunk = data[1] < 64    ? 1 + data[1] % 16u
                            : data[1] < 128 ? 1 + data[1] % 200u
                                            : SIZE_MAX;
  const std::size_t batch = data[2] % 64;
  data += 3;
  size -= 3;
  const std::string text(reinterpret_cast<const char*>(data), size);

  if (batch != 0) {
    check_batches(text, buffer_size, chunk, batch, nullptr);
    for (const auto& kernel : subarray_product::detail::implementations()) {
      if (kernel.supported()) check_batches(text, buffer_size, chunk, batch, &kernel);
    }
    return 0;
  }
  std::istringstream stream(text);
  std::vector<unsigned char> buffer(buffer_size);
  Source src{data, size, chunk, 0};
  subarray_product::ByteInput in{read_source, &src, buffer};
  for (;;) {
    int expected = kSentinel;
    stream >> expected;
    std::int32_t got = kSentinel;
    subarray_product::extract_int32(in, got);
    if (got != expected || in.failed != stream.fail()) std::abort();
    if (in.failed) return 0;
  }
}
