// The fast count against the literal scan, per input class and size.
//
//   cmake --workflow --preset bench && build/bench/bench/count_bench

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "inputs.h"
#include "literal_scan.h"
#include "subarray-product.h"

namespace {

using subarray_product::bench::make_input;

void fast(benchmark::State& state, std::string name) {
  const auto v = make_input(name, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(count_SubArray_Product_Less_Than_K(v, 16));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void literal(benchmark::State& state, std::string name) {
  const auto v = make_input(name, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(subarray_product::reference::literal_count(v, 16));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The sizes of the claims: 3e4 where the literal scan is quadratic, 2e5 for
// the growing negative product, 2e6 where it is already linear.
void register_all() {
  struct Size {
    const char* name;
    std::int64_t n;
  };
  const Size sizes[] = {{"ones", 30000},      {"plus_minus", 30000}, {"small", 30000},
                        {"negative", 200000}, {"1_20", 2000000},     {"int32", 2000000},
                        {"twos", 2000000},    {"1_2", 2000000},      {"ones_among", 2000000}};
  for (const auto& s : sizes) {
    benchmark::RegisterBenchmark((std::string("fast/") + s.name).c_str(), fast, s.name)
        ->Arg(s.n)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("literal/") + s.name).c_str(), literal, s.name)
        ->Arg(s.n)
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
