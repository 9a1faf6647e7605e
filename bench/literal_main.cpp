// The console program built on the literal scan, for bench/scaling.

#include <cstdint>
#include <span>
#include <vector>

#include "console.h"
#include "literal_scan.h"

namespace {

std::int64_t literal(std::span<const std::int32_t> elements, std::uint64_t trailing_zeros,
                     std::int32_t K) {
  if (trailing_zeros == 0) {
    return static_cast<std::int64_t>(subarray_product::reference::literal_count(elements, K));
  }
  std::vector<std::int32_t> all(elements.begin(), elements.end());
  all.resize(all.size() + trailing_zeros, 0);
  return static_cast<std::int64_t>(subarray_product::reference::literal_count(all, K));
}

}  // namespace

int main() { return subarray_product::run_console(literal); }
