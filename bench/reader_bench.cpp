// The program's reader, with its own choice of kernel and with each kernel
// this CPU runs, against a digit-at-a-time loop and std::from_chars, on 10^7
// numbers in memory (no system calls, no page faults), read as the program
// reads them: 64 KiB blocks, 16 Ki values a batch.
//
//   cmake --workflow --preset bench && build/bench/bench/reader_bench

#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "implementation.h"
#include "inputs.h"
#include "int_reader.h"

namespace {

constexpr std::size_t kCount = 10'000'000;

std::string text_of(const char* name) {
  std::string out;
  char number[16];
  for (const std::int32_t x : subarray_product::bench::make_input(name, kCount)) {
    out.append(number, std::to_chars(number, number + sizeof number, x).ptr);
    out += ' ';
  }
  return out;
}

struct Memory {
  const std::string* text;
  std::size_t pos;
};

std::size_t read_memory(void* context, unsigned char* dest, std::size_t size) {
  auto& m = *static_cast<Memory*>(context);
  const std::size_t n = std::min(size, m.text->size() - m.pos);
  std::memcpy(dest, m.text->data() + m.pos, n);
  m.pos += n;
  return n;
}

// `kernel` nullptr: the reader's own choice.
void reader(benchmark::State& state, const char* name,
            const subarray_product::detail::Implementation* kernel) {
  if (kernel != nullptr && !kernel->supported()) {
    state.SkipWithError("this CPU does not run the kernel");
    return;
  }
  const std::string text = text_of(name);
  std::vector<unsigned char> block(std::size_t{1} << 16);
  // Each batch into the same values, as the program reads them: they stay
  // in the nearest caches (stores to 40 MB of fresh memory cost otherwise).
  constexpr std::size_t kBatch = 16 * 1024;
  std::vector<std::int32_t> out(kBatch);
  for (auto _ : state) {
    Memory m{&text, 0};
    subarray_product::ByteInput in{read_memory, &m, block};
    std::size_t total = 0;
    while (total < kCount) {
      const auto batch = std::span(out).first(std::min(kBatch, kCount - total));
      const std::size_t got = kernel == nullptr
                                  ? subarray_product::extract_int32s(in, batch)
                                  : subarray_product::extract_int32s(in, batch, kernel->read);
      benchmark::DoNotOptimize(out.data());
      total += got;
      if (got < batch.size()) break;
    }
    if (total != kCount) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// A plain loop over blank-separated tokens, each read by `parse`, which
// returns where the token ends.
template <typename Parse>
void token_loop(benchmark::State& state, const char* name, Parse parse) {
  const std::string text = text_of(name);
  std::vector<std::int32_t> out(kCount);
  for (auto _ : state) {
    const char* p = text.data();
    const char* const end = p + text.size();
    std::size_t k = 0;
    while (k < out.size()) {
      while (p != end && *p == ' ') ++p;
      if (p == end) break;
      p = parse(p, end, out[k++]);
    }
    benchmark::DoNotOptimize(k);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// The simplest fast reader: a sign, then a digit at a time.
void digit_loop(benchmark::State& state, const char* name) {
  token_loop(state, name, [](const char* p, const char* end, std::int32_t& value) {
    const bool negative = *p == '-';
    p += negative;
    std::int64_t v = 0;
    for (; p != end && static_cast<unsigned>(*p - '0') < 10; ++p) v = v * 10 + (*p - '0');
    value = static_cast<std::int32_t>(negative ? -v : v);
    return p;
  });
}

void from_chars(benchmark::State& state, const char* name) {
  token_loop(state, name, [](const char* p, const char* end, std::int32_t& value) {
    return std::from_chars(p, end, value).ptr;
  });
}

}  // namespace

int main(int argc, char** argv) {
  for (const char* input : {"1_20", "int32"}) {
    const std::string suffix = std::string("/") + input;
    benchmark::RegisterBenchmark(("reader/chosen" + suffix).c_str(), reader, input, nullptr)
        ->Unit(benchmark::kMillisecond);
    for (const auto& kernel : subarray_product::detail::implementations()) {
      benchmark::RegisterBenchmark((std::string("reader/") + kernel.name + suffix).c_str(), reader,
                                   input, &kernel)
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark(("digit_loop" + suffix).c_str(), digit_loop, input)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("from_chars" + suffix).c_str(), from_chars, input)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
