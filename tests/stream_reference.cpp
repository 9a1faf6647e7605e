// The console program written the plainest way: std::cin extraction into an
// array, then the literal scan. The end-to-end tests compare the program with
// it on the same inputs, both the output and where the input is left.

#include <cstdint>
#include <iostream>
#include <span>
#include <vector>

#include "literal_scan.h"

int main() {
  std::cout << "Enter the no. of elements in array : \n" << std::flush;
  int n = 0;
  std::cin >> n;
  std::cout << "Enter the elements with space : " << std::flush;
  // A read that stores nothing (the input has ended or failed) leaves 0.
  std::vector<std::int32_t> elements(n > 0 ? static_cast<std::size_t>(n) : 0);
  for (auto& x : elements) std::cin >> x;
  std::cout << subarray_product::reference::literal_count(std::span<const std::int32_t>(elements),
                                                          16)
            << '\n'
            << std::flush;
}
