// The counts per input class and size, side by side in one run: the array
// routine (the span overload), the streaming RunCounter fed the whole array
// in one push, in 16384-element blocks (as the console program pushes) and
// one element at a time, and the literal scan; RunCounter in 16384-element
// blocks with each implementation this CPU runs (counting/NAME/CLASS); and
// each positive-run kernel called directly.
//
//   cmake --workflow --preset bench && build/bench/bench/count_bench

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "implementation.h"
#include "inputs.h"
#include "kernels/block.h"
#include "literal_scan.h"
#include "subarray-product.h"

namespace {

using subarray_product::RunCounter;
using subarray_product::bench::make_input;

constexpr std::int32_t kK = 16;

void array(benchmark::State& state, std::string name) {
  const auto v = make_input(name, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(count_SubArray_Product_Less_Than_K(v, kK));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// RunCounter fed `block` elements per push (0: the whole array at once),
// with the kernels of `implementation`.
void stream_with(benchmark::State& state, std::string name, std::size_t block,
                 const subarray_product::detail::Implementation* implementation) {
  const auto v = make_input(name, static_cast<std::size_t>(state.range(0)));
  const std::span<const std::int32_t> all(v);
  const std::size_t step = block == 0 ? std::max<std::size_t>(all.size(), 1) : block;
  for (auto _ : state) {
    RunCounter counter(kK, *implementation);
    for (std::size_t pos = 0; pos < all.size(); pos += step) {
      counter.push(all.subspan(pos, std::min(step, all.size() - pos)));
    }
    benchmark::DoNotOptimize(counter.count());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same with the best implementation this CPU runs.
void stream(benchmark::State& state, std::string name, std::size_t block) {
  stream_with(state, std::move(name), block, &subarray_product::detail::best_implementation());
}

void literal(benchmark::State& state, std::string name) {
  const auto v = make_input(name, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(subarray_product::reference::literal_count(v, kK));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// One in-run kernel called directly on the input cut into runs of kBlock
// elements (the classes it is run on have no element below 1).
void positive(benchmark::State& state, std::string name,
              subarray_product::detail::PositiveRunFn kernel) {
  namespace detail = subarray_product::detail;
  const auto v = make_input(name, static_cast<std::size_t>(state.range(0)));
  auto run = std::make_unique<detail::Compressed>();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::size_t pos = 0; pos < v.size(); pos += detail::kBlock) {
      sum += kernel(v.data() + pos, std::min(detail::kBlock, v.size() - pos), kK, *run);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void register_positive() {
  namespace detail = subarray_product::detail;
  for (const detail::Implementation& k : detail::implementations()) {
    if (!k.supported()) continue;
    for (const std::string name : {"ones", "1_20", "twos", "1_2", "ones_among"}) {
      benchmark::RegisterBenchmark(("positive_" + std::string(k.name) + "/" + name).c_str(),
                                   positive, name, k.positive_run)
          ->Arg(2000000)
          ->Unit(benchmark::kMicrosecond);
    }
  }
}

// A kernel for few breaks called directly on the input cut into stretches
// of up to kSparseBlock elements (as far as it takes each), each without
// carried groups: the kernel alone, without the counter's tests and
// hand-offs around it.
void few_breaks(benchmark::State& state, std::string name,
                subarray_product::detail::BlockFn kernel) {
  namespace detail = subarray_product::detail;
  const auto v = make_input(name, static_cast<std::size_t>(state.range(0)));
  auto scratch = std::make_unique<detail::Scratch>();
  std::uint64_t products[1];
  std::uint64_t scans[1];
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::size_t pos = 0; pos < v.size(); pos += scratch->sparse.taken) {
      kernel(v.data() + pos, std::min(detail::kSparseBlock, v.size() - pos), kK,
             {products, scans, 0}, *scratch);
      sum += scratch->count.runs;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void register_few_breaks() {
  namespace detail = subarray_product::detail;
  for (const detail::Implementation& k : detail::implementations()) {
    if (!k.supported() || k.sparse_stretch == nullptr) continue;
    for (const std::string name : {"1_20_neg10", "1_20_neg20", "1_3_neg10"}) {
      benchmark::RegisterBenchmark(("few_breaks_" + std::string(k.name) + "/" + name).c_str(),
                                   few_breaks, name, k.sparse_stretch)
          ->Arg(2000000)
          ->Unit(benchmark::kMicrosecond);
    }
  }
}

// The sizes of the claims: 3e4 where the literal scan is quadratic, 2e5 for
// the growing negative product, 2e6 where it is already linear.
void register_all() {
  struct Size {
    const char* name;
    std::int64_t n;
    bool literal = true;  // false where zeros make the literal scan quadratic at this size
  };
  const Size sizes[] = {{"ones", 30000},
                        {"plus_minus", 30000},
                        {"small", 30000},
                        {"negative", 200000},
                        {"1_20", 2000000},
                        {"int32", 2000000},
                        {"twos", 2000000},
                        {"1_2", 2000000},
                        {"ones_among", 2000000},
                        {"m16_16", 2000000, false},
                        {"all_negative", 2000000},
                        {"1_20_neg10", 2000000},
                        {"1_20_zero16", 2000000, false},
                        {"negative_zero", 2000000, false},
                        {"1_20_neg256", 2000000},
                        {"1_2_neg1000", 200000},
                        {"1_4_neg40", 2000000},
                        {"1_20_neg20", 2000000},
                        {"1_3_neg10", 2000000},
                        {"1_2_minus64", 2000000},
                        {"m1_1", 2000000, false},
                        {"units_twos", 2000000},
                        {"units_twos16", 2000000, false},
                        {"units_twos64", 2000000, false},
                        {"minus_1_2", 2000000}};
  for (const auto& s : sizes) {
    const std::string name = s.name;
    benchmark::RegisterBenchmark(("array/" + name).c_str(), array, name)
        ->Arg(s.n)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("stream_span/" + name).c_str(), stream, name, 0)
        ->Arg(s.n)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("stream_16k/" + name).c_str(), stream, name, 16384)
        ->Arg(s.n)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("stream_1/" + name).c_str(), stream, name, 1)
        ->Arg(s.n)
        ->Unit(benchmark::kMicrosecond);
    if (s.literal) {
      benchmark::RegisterBenchmark(("literal/" + name).c_str(), literal, name)
          ->Arg(s.n)
          ->Unit(benchmark::kMicrosecond);
    }
    for (const auto& implementation : subarray_product::detail::implementations()) {
      if (!implementation.supported()) continue;
      benchmark::RegisterBenchmark(
          ("counting/" + std::string(implementation.name) + "/" + name).c_str(), stream_with, name,
          16384, &implementation)
          ->Arg(s.n)
          ->Unit(benchmark::kMicrosecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  register_positive();
  register_few_breaks();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
