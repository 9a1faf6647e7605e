// Writes a console input of one benchmark class to standard output: the
// element count on a line, then the elements separated by blanks.
//
//   subarray-product-gen CLASS N [SEED]

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "inputs.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: subarray-product-gen CLASS N [SEED]\n");
    return 2;
  }
  const std::size_t n = std::strtoull(argv[2], nullptr, 10);
  const auto v = subarray_product::bench::make_input(
      argv[1], n, argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1);
  if (v.size() != n) {
    std::fprintf(stderr, "subarray-product-gen: unknown class %s\n", argv[1]);
    return 2;
  }
  std::string out = std::to_string(n) + "\n";
  char number[16];
  for (const std::int32_t x : v) {
    out.append(number, std::to_chars(number, number + sizeof number, x).ptr);
    out += ' ';
  }
  out += '\n';
  return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
}
