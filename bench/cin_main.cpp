// The console program reading with `std::cin >>` (synchronised with stdio, the
// default), for comparing readers in bench/scaling. Same output and count.

#include <cstdint>
#include <iostream>
#include <vector>

#include "count_runs.h"

int main() {
  std::cout << "Enter the no. of elements in array : \n" << std::flush;
  int n = 0;
  std::cin >> n;
  std::cout << "Enter the elements with space : " << std::flush;
  std::vector<std::int32_t> elements;
  for (int i = 0; i < n; ++i) {
    int x = 0;
    if (!(std::cin >> x)) {
      if (x != 0) elements.push_back(x);  // a failed read stores 0 or a limit
      break;
    }
    elements.push_back(x);
  }
  const std::size_t wanted = n > 0 ? static_cast<std::size_t>(n) : 0;
  std::cout << subarray_product::count_with_trailing_zeros(elements, wanted - elements.size(), 16)
            << '\n'
            << std::flush;
}
