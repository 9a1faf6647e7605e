// The program: the console front end with the counting routine.

#include <cstdint>
#include <span>

#include "console.h"
#include "count_runs.h"

int main() {
  using subarray_product::count_with_trailing_zeros;
  const subarray_product::Counter count{
      [](std::span<const std::int32_t> e, std::uint64_t z, std::int32_t K) {
        return count_with_trailing_zeros(e, z, K);
      },
      [](std::span<const std::int8_t> e, std::uint64_t z, std::int32_t K) {
        return count_with_trailing_zeros(e, z, K);
      }};
  return subarray_product::run_console(count);
}
