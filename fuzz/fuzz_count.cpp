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
// with the kernels of every other implementation this CPU runs. And every
// block kernel for stretches of any sign, called directly on the first
// elements.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "implementation.h"
#include "kernels/block.h"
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

// What a block kernel must leave after a[0..n) with the carried groups
// `products` and `scans`: each scan's literal walk.
struct Expected {
  std::uint64_t runs = 0;
  std::uint64_t zero_scans = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> kept;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> survivors;  // sorted
};

Expected expect(const std::int32_t* a, std::size_t n, std::int32_t K,
                const std::vector<std::uint64_t>& products,
                const std::vector<std::uint64_t>& scans) {
  // The literal walk of a scan from product p through a[from..n): its runs,
  // and its product (0 if it became 0, K or more if it ended).
  const auto walk = [&](std::uint64_t p, std::size_t from, std::uint64_t& runs) {
    for (std::size_t t = from; t < n; ++t) {
      p *= static_cast<std::uint64_t>(static_cast<std::int64_t>(a[t]));
      if (static_cast<std::int64_t>(p) >= K) return p;
      if (p == 0) {
        runs += n - t;
        return p;
      }
      ++runs;
    }
    return p;
  };
  Expected e;
  for (std::size_t g = 0; g < products.size(); ++g) {
    std::uint64_t group_runs = 0;
    const std::uint64_t p = walk(products[g], 0, group_runs);
    e.runs += scans[g] * group_runs;
    if (p == 0) {
      e.zero_scans += scans[g];
    } else if (static_cast<std::int64_t>(p) < K) {
      e.kept.emplace_back(p, scans[g]);
    }
  }
  for (std::size_t s = 0; s < n; ++s) {
    const std::uint64_t p = walk(1, s, e.runs);
    if (p == 0) {
      ++e.zero_scans;
    } else if (static_cast<std::int64_t>(p) < K) {
      const auto at = std::find_if(e.survivors.begin(), e.survivors.end(),
                                   [p](const auto& survivor) { return survivor.first == p; });
      if (at != e.survivors.end()) {
        ++at->second;
      } else {
        e.survivors.emplace_back(p, 1);
      }
    }
  }
  std::sort(e.survivors.begin(), e.survivors.end());
  return e;
}

// Every block kernel of every implementation this CPU runs, called on the
// first elements directly (up to the most each takes), with the scans still
// running after the next few as its carried groups: each scan's literal walk
// says what the kernel must leave.
void check_block_kernels(const std::vector<std::int32_t>& elements, std::int32_t K) {
  namespace detail = subarray_product::detail;
  if (K < 2) return;
  const std::size_t lead = std::min<std::size_t>(elements.size(), 6);
  if (elements.size() == lead) return;
  const std::int32_t* const a = elements.data() + lead;
  const std::size_t offered = elements.size() - lead;
  // The carried groups: the scans from the lead elements still running.
  std::vector<std::uint64_t> products;
  std::vector<std::uint64_t> scans;
  for (std::size_t s = 0; s < lead; ++s) {
    std::uint64_t p = 1;
    bool runs_on = true;
    for (std::size_t t = s; t < lead && runs_on; ++t) {
      p *= static_cast<std::uint64_t>(static_cast<std::int64_t>(elements[t]));
      runs_on = static_cast<std::int64_t>(p) < K && p != 0;
    }
    if (!runs_on) continue;
    const auto at = std::find(products.begin(), products.end(), p);
    if (at != products.end()) {
      ++scans[static_cast<std::size_t>(at - products.begin())];
    } else {
      products.push_back(p);
      scans.push_back(1);
    }
  }
  const std::size_t n = std::min(offered, detail::kSignedBlock);
  const Expected expected = expect(a, n, K, products, scans);

  auto scratch = std::make_unique<detail::Scratch>();
  // What a kernel left against the walks of the first `taken` elements
  // (expected: those of the first n); nothing changed if it declined.
  const auto check = [&](auto&& kernel, std::size_t size, auto&& taken) {
    auto got_products = products;
    auto got_scans = scans;
    const std::size_t groups =
        kernel(a, size, K, {got_products.data(), got_scans.data(), products.size()}, *scratch);
    if (groups == detail::kDeclined) {
      if (got_products != products || got_scans != scans) std::abort();
      return;
    }
    const std::size_t took = taken(*scratch);
    const Expected e = took == n ? expected : expect(a, took, K, products, scans);
    const detail::BlockCount& out = scratch->count;
    if (out.runs != e.runs || out.zero_scans != e.zero_scans || groups != e.kept.size()) {
      std::abort();
    }
    for (std::size_t g = 0; g < groups; ++g) {
      if (got_products[g] != e.kept[g].first || got_scans[g] != e.kept[g].second) std::abort();
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> got(out.survivors);
    for (std::size_t k = 0; k < out.survivors; ++k) got[k] = {out.products[k], out.scans[k]};
    std::sort(got.begin(), got.end());
    if (got != e.survivors) std::abort();
  };
  const auto all = [n](const detail::Scratch&) { return n; };
  // The kernel for mostly positive stretches, where it takes all n elements
  // (the walks are of those); it may decline.
  auto probe = std::make_unique<detail::Scratch>();
  const auto check_broken = [&](detail::BrokenPassFn pass, detail::SegmentProductFn product) {
    check(
        [&](const std::int32_t* x, std::size_t size, std::int64_t k, const detail::Groups& g,
            detail::Scratch& s) {
          // How much it takes, on copies of the groups.
          auto probe_products = products;
          auto probe_scans = scans;
          if (detail::broken_block(pass, product, x, size, k,
                                   {probe_products.data(), probe_scans.data(), products.size()},
                                   *probe) == detail::kDeclined ||
              probe->broken.taken != size) {
            return detail::kDeclined;
          }
          return detail::broken_block(pass, product, x, size, k, g, s);
        },
        n, all);
  };
  if (K <= 16) check_broken(detail::broken_pass_portable, detail::run_product);
  for (const auto& implementation : detail::implementations()) {
    if (!implementation.supported()) continue;
    if (K <= 16 && implementation.broken_pass != nullptr &&
        implementation.broken_pass != detail::broken_pass_portable) {
      check_broken(implementation.broken_pass, implementation.segment_product);
    }
    if (implementation.signed_stretch != nullptr) {
      // The plain kernel's two ways of taking the scans' first steps, each.
      for (const int step_by_step : {0, 1}) {
        scratch->work.step_by_step_for = static_cast<std::uint8_t>(step_by_step);
        check(implementation.signed_stretch, n, all);
      }
    }
    // The kernel for few breaks, offered all it may take: it says how far
    // it went.
    if (K <= 16 && implementation.sparse_stretch != nullptr) {
      check(implementation.sparse_stretch, std::min(offered, detail::kSparseBlock),
            [](const detail::Scratch& s) { return s.sparse.taken; });
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const bool raw = (data[0] & 1) != 0;
  const bool positive = (data[0] & 2) != 0;
  const bool zeros_between = (data[0] & 4) != 0;
  const bool signed_mode = (data[0] & 8) != 0;
  const bool rare_breaks = (data[0] & 16) != 0;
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
    // One in 32 from the pool, or one in 6 with the rare-breaks bit.
    const unsigned pool_from = rare_breaks ? 213 : 248;
    for (std::size_t i = 0; i < size && elements.size() < kMaxElements; ++i) {
      elements.push_back(data[i] >= pool_from ? kPool[data[i] % std::size(kPool)]
                                              : kPositive[data[i] % std::size(kPositive)]);
    }
  } else {
    for (std::size_t i = 0; i < size && elements.size() < kMaxElements; ++i) {
      elements.push_back(kPool[data[i] % std::size(kPool)]);
    }
  }

  check_block_kernels(elements, K);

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
