// The console program built on the literal scan, for bench/scaling: the
// elements are kept as they arrive and scanned literally at the end.

#include <cstdint>
#include <span>
#include <vector>

#include "console.h"
#include "literal_scan.h"

namespace {

// Keeps every element, and scans them literally when asked for the count.
struct Elements {
  std::vector<std::int32_t> all;

  void push(std::span<const std::int32_t> elements) {
    all.insert(all.end(), elements.begin(), elements.end());
  }
  void push_zeros(std::uint64_t zeros) { all.resize(all.size() + zeros, 0); }
  std::int64_t count() const {
    return static_cast<std::int64_t>(
        subarray_product::reference::literal_count(all, subarray_product::kThreshold));
  }
};

}  // namespace

int main() {
  Elements elements;
  return subarray_product::run_console(elements);
}
