// The console program built on the literal scan, for bench/scaling: the
// elements are kept as they arrive and scanned literally at the end.

#include <cstdint>
#include <span>
#include <vector>

#include "console.h"
#include "literal_scan.h"

namespace {

using Elements = std::vector<std::int32_t>;

void push(void* state, std::span<const std::int32_t> elements) {
  auto& all = *static_cast<Elements*>(state);
  all.insert(all.end(), elements.begin(), elements.end());
}

void push_zeros(void* state, std::uint64_t zeros) {
  auto& all = *static_cast<Elements*>(state);
  all.resize(all.size() + zeros, 0);
}

std::int64_t count(const void* state) {
  return static_cast<std::int64_t>(subarray_product::reference::literal_count(
      *static_cast<const Elements*>(state), subarray_product::kThreshold));
}

}  // namespace

int main() {
  Elements elements;
  return subarray_product::run_console({&elements, push, push_zeros, count});
}
