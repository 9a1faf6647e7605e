// The console program reading with `std::cin >>` (synchronised with stdio, the
// default), for comparing readers in bench/scaling. Same output and count.

#include <cstdint>
#include <iostream>
#include <span>

#include "subarray-product.h"

int main() {
  std::cout << "Enter the no. of elements in array : \n" << std::flush;
  int n = 0;
  std::cin >> n;
  std::cout << "Enter the elements with space : " << std::flush;
  subarray_product::RunCounter counter(16);
  int i = 0;
  for (; i < n; ++i) {
    int x = 0;
    const bool stored =
        static_cast<bool>(std::cin >> x) || x != 0;  // a failed read stores 0 or a limit
    if (!stored) break;
    const std::int32_t element = x;
    counter.push(std::span(&element, 1));
    if (!std::cin) {
      ++i;
      break;
    }
  }
  counter.push_zeros(n > i ? static_cast<std::uint64_t>(n - i) : 0);
  std::cout << counter.count() << '\n' << std::flush;
}
