// Calls both overloads and the streaming counter of the installed library;
// exits 0 only if all answer right.
#include <subarray-product.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

int main() {
  int classic[] = {10, 5, 2, 6};
  const std::vector<std::int32_t> ones(65536, 1);
  const int small = count_SubArray_Product_Less_Than_K(classic, 4, 16);
  const std::int64_t exact = count_SubArray_Product_Less_Than_K(ones, 16);
  subarray_product::RunCounter counter(16);
  counter.push(std::span(ones).first(40000));
  counter.push(std::span(ones).subspan(40000));
  counter.push_zeros(3);  // each 1 scan runs on through the zeros
  const std::int64_t streamed = counter.count();
  std::printf("%d %lld %lld\n", small, static_cast<long long>(exact),
              static_cast<long long>(streamed));
  return small == 6 && exact == 2147516416 && streamed == 2147516416 + 3 * 65536 + 6 ? 0 : 1;
}
