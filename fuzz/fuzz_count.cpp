// The fast count and the RunCounter against the literal scan on fuzzer-made
// arrays and thresholds.
//
// Input: a mode byte, a threshold byte, a trailing-zero byte, a chunking
// byte, then the elements. In raw mode every 4 bytes are one element; in pool
// mode every byte picks one of the values where the fast routine has its
// branches (units, zero, small factors, the limits), so that long runs of
// them are easy to make; in positive mode most bytes pick a positive value,
// so that long positive runs (the counter's block path) are easy to make too;
// in signed mode a byte is a value of any sign (from the pool, or spread over
// all 32-bit values), a repeat of the last value (runs of 0 and units across
// the counter's stretches), or -65535, 65537, 641, 6700417 (together 1
// modulo 2^64 through negative products: scans that come back to their own
// product), so that the counter's signed stretches get all they handle.
// The counter gets the elements in chunks whose sizes the chunking byte picks,
// with zeros pushed by push_zeros between chunks (and the trailing zeros at
// the end), and a copy taken halfway goes on with the rest; so does a counter
// with the kernels of every other implementation this CPU runs.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "implementation.h"
#include "literal_scan.h"
#include "subarray-product.h"

namespace {

constexpr std::int32_t kPool[] = {1,         1,         1,  -1, -1,     0,       2,        -2,
                                  3,         -3,        15, 16, 17,     46341,   -46341,   65536,
                                  INT32_MIN, INT32_MAX, 5,  4,  -65536, 2097151, -2097152, 7};
constexpr std::int32_t kThresholds[] = {INT32_MIN, -2, -1, 0, 1, 2, 3, 15, 16, 17, 100, INT32_MAX};
constexpr std::int32_t kPositive[] = {1, 1, 1,  1,  1,  1,  2,     2,     3,        4,
                                      5, 7, 15, 16, 17, 20, 46341, 65536, INT32_MAX};
constexpr std::size_t kChunks[] = {1,  2,  3,  7,  8,   9,   16,   31,  32,
                                   33, 63, 64, 65, 100, 128, 1000, 4096};
constexpr std::size_t kMaxElements = 1024;  // keeps the quadratic reference quick

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const bool raw = (data[0] & 1) != 0;
  const bool positive = (data[0] & 2) != 0;
  const bool zeros_between = (data[0] & 4) != 0;
  const bool signed_mode = (data[0] & 8) != 0;
  std::size_t chunk = data[3] % std::size(kChunks);
  const std::size_t chunk_step = data[3] / std::size(kChunks) + 1;
  std::int32_t K = 0;
  if (data[1] < 128) {
    K = kThresholds[data[1] % std::size(kThresholds)];
  } else {
    K = static_cast<std::int32_t>(data[1]) - 192;  // -64 .. 63
  }
  const std::size_t zeros = data[2] % 8;
  data += 4;
  size -= 4;

  std::vector<std::int32_t> elements;
  if (raw) {
    for (std::size_t i = 0; i + 4 <= size && elements.size() < kMaxElements; i += 4) {
      std::int32_t x = 0;
      std::memcpy(&x, data + i, 4);
      elements.push_back(x);
    }
  } else if (signed_mode) {
    for (std::size_t i = 0; i < size && elements.size() < kMaxElements; ++i) {
      const std::uint8_t b = data[i];
      if (b < 96) {
        elements.push_back(kPool[b % std::size(kPool)]);
      } else if (b < 160) {
        // Spread over all 32-bit values (a multiplicative hash of the byte
        // and its place), as random signs and magnitudes.
        const std::uint32_t h = (static_cast<std::uint32_t>(b) * 2654435761u) ^
                                (static_cast<std::uint32_t>(i) * 40503u);
        elements.push_back(static_cast<std::int32_t>(h));
      } else if (b < 240) {
        const std::int32_t last = elements.empty() ? 0 : elements.back();
        for (std::size_t k = (b - 160u) % 40u + 1; k > 0 && elements.size() < kMaxElements; --k) {
          elements.push_back(last);
        }
      } else {
        for (const std::int32_t x : {-65535, 65537, 641, 6700417}) {
          if (elements.size() < kMaxElements) elements.push_back(x);
        }
      }
    }
  } else if (positive) {
    for (std::size_t i = 0; i < size && elements.size() < kMaxElements; ++i) {
      elements.push_back(data[i] >= 248 ? kPool[data[i] % std::size(kPool)]
                                        : kPositive[data[i] % std::size(kPositive)]);
    }
  } else {
    for (std::size_t i = 0; i < size && elements.size() < kMaxElements; ++i) {
      elements.push_back(kPool[data[i] % std::size(kPool)]);
    }
  }

  const auto expected = subarray_product::reference::literal_count(elements, K);
  if (static_cast<std::uint64_t>(count_SubArray_Product_Less_Than_K(elements, K)) != expected) {
    std::abort();
  }

  std::vector<std::int32_t> with_zeros = elements;
  with_zeros.resize(elements.size() + zeros, 0);
  subarray_product::RunCounter tail(K);
  tail.push(elements);
  tail.push_zeros(zeros);
  if (static_cast<std::uint64_t>(tail.count()) !=
      subarray_product::reference::literal_count(with_zeros, K)) {
    std::abort();
  }

  // The counter, in chunks, with a zero between chunks in zeros_between
  // mode, with each implementation.
  const std::size_t first_chunk = chunk;
  for (const auto& implementation : subarray_product::detail::implementations()) {
    if (!implementation.supported()) continue;
    chunk = first_chunk;
    std::vector<std::int32_t> pushed;
    subarray_product::RunCounter counter(K, implementation);
    subarray_product::RunCounter copy(K, implementation);
    bool copied = false;
    for (std::size_t pos = 0; pos < elements.size();) {
      const std::size_t n = std::min(kChunks[chunk], elements.size() - pos);
      chunk = (chunk + chunk_step) % std::size(kChunks);
      const std::span<const std::int32_t> piece(elements.data() + pos, n);
      counter.push(piece);
      if (copied) copy.push(piece);
      pushed.insert(pushed.end(), piece.begin(), piece.end());
      pos += n;
      if (zeros_between && pos < elements.size()) {
        counter.push_zeros(1);
        if (copied) copy.push_zeros(1);
        pushed.push_back(0);
      }
      if (!copied && 2 * pos >= elements.size()) {
        copy = counter;
        copied = true;
      }
    }
    counter.push_zeros(zeros);
    copy.push_zeros(zeros);
    pushed.resize(pushed.size() + zeros, 0);
    const auto expected_pushed = subarray_product::reference::literal_count(pushed, K);
    if (static_cast<std::uint64_t>(counter.count()) != expected_pushed) std::abort();
    if (copied && copy.count() != counter.count()) std::abort();
  }
  return 0;
}
