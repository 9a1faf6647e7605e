// The fast count against the literal scan on fuzzer-made arrays and thresholds.
//
// Input: a mode byte, a threshold byte, a trailing-zero byte, then the
// elements. In raw mode every 4 bytes are one element; in pool mode every byte
// picks one of the values where the fast routine has its branches (units,
// zero, small factors, the limits), so that long runs of them are easy to make.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "count_runs.h"
#include "literal_scan.h"
#include "subarray-product.h"

namespace {

constexpr std::int32_t kPool[] = {1,         1,         1,  -1, -1,     0,       2,        -2,
                                  3,         -3,        15, 16, 17,     46341,   -46341,   65536,
                                  INT32_MIN, INT32_MAX, 5,  4,  -65536, 2097151, -2097152, 7};
constexpr std::int32_t kThresholds[] = {INT32_MIN, -2, -1, 0, 1, 2, 3, 15, 16, 17, 100, INT32_MAX};
constexpr std::size_t kMaxElements = 1024;  // keeps the quadratic reference quick

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const bool raw = (data[0] & 1) != 0;
  std::int32_t K = 0;
  if (data[1] < 128) {
    K = kThresholds[data[1] % std::size(kThresholds)];
  } else {
    K = static_cast<std::int32_t>(data[1]) - 192;  // -64 .. 63
  }
  const std::size_t zeros = data[2] % 8;
  data += 3;
  size -= 3;

  std::vector<std::int32_t> elements;
  if (raw) {
    for (std::size_t i = 0; i + 4 <= size && elements.size() < kMaxElements; i += 4) {
      std::int32_t x = 0;
      std::memcpy(&x, data + i, 4);
      elements.push_back(x);
    }
  } else {
    for (std::size_t i = 0; i < size && elements.size() < kMaxElements; ++i) {
      elements.push_back(kPool[data[i] % std::size(kPool)]);
    }
  }

  const auto expected = subarray_product::reference::literal_count(elements, K);
  if (static_cast<std::uint64_t>(count_SubArray_Product_Less_Than_K(elements, K)) != expected) {
    std::abort();
  }

  std::vector<std::int32_t> with_zeros = elements;
  with_zeros.resize(elements.size() + zeros, 0);
  if (static_cast<std::uint64_t>(subarray_product::count_with_trailing_zeros(elements, zeros, K)) !=
      subarray_product::reference::literal_count(with_zeros, K)) {
    std::abort();
  }
  return 0;
}
