// Calls both overloads of the installed library; exits 0 only if both answer right.
#include <subarray-product.h>

#include <cstdint>
#include <cstdio>
#include <vector>

int main() {
  int classic[] = {10, 5, 2, 6};
  const std::vector<std::int32_t> ones(65536, 1);
  const int small = count_SubArray_Product_Less_Than_K(classic, 4, 16);
  const std::int64_t exact = count_SubArray_Product_Less_Than_K(ones, 16);
  std::printf("%d %lld\n", small, static_cast<long long>(exact));
  return small == 6 && exact == 2147516416 ? 0 : 1;
}
