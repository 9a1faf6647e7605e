// The program: the console front end counting with RunCounter.

#include <cstdint>
#include <span>

#include "console.h"
#include "subarray-product.h"

namespace {

using subarray_product::RunCounter;

void push(void* counter, std::span<const std::int32_t> elements) {
  static_cast<RunCounter*>(counter)->push(elements);
}

void push_zeros(void* counter, std::uint64_t zeros) {
  static_cast<RunCounter*>(counter)->push_zeros(zeros);
}

std::int64_t count(const void* counter) { return static_cast<const RunCounter*>(counter)->count(); }

}  // namespace

int main() {
  RunCounter counter(subarray_product::kThreshold);
  return subarray_product::run_console({&counter, push, push_zeros, count});
}
