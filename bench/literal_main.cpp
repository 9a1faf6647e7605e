// The console program built on the literal scan, for bench/scaling.

#include <cstdint>
#include <span>
#include <vector>

#include "console.h"
#include "literal_scan.h"

namespace {

template <typename T>
std::int64_t literal(std::span<const T> elements, std::uint64_t trailing_zeros, std::int32_t K) {
  if (trailing_zeros == 0) {
    return static_cast<std::int64_t>(subarray_product::reference::literal_count(elements, K));
  }
  std::vector<T> all(elements.begin(), elements.end());
  all.resize(all.size() + trailing_zeros, 0);
  return static_cast<std::int64_t>(
      subarray_product::reference::literal_count(std::span<const T>(all), K));
}

}  // namespace

int main() {
  const subarray_product::Counter count{literal<std::int32_t>, literal<std::int8_t>};
  return subarray_product::run_console(count);
}
