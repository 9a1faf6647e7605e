// The counting routine: the literal per-start scan, made linear on the inputs
// where the literal scan is quadratic.
//
// Notation. a[0..n) are the elements, K >= 2 the threshold (for K <= 1 the
// count is 0). For a start j and a sign s in {+1, -1}, the scan from j with
// initial product s multiplies a[j], a[j+1], ... into the product and stops
// at the first index t whose product is >= K; end_s(j) is that t, or n if no
// product reaches K. The literal routine's scan from i is the scan with s = +1,
// and it counts end_+(i) - i runs.
//
// Products live in Z/2^64 (the wrapping multiply), a commutative ring, so the
// product of a[i..t] is the same however it is grouped. That gives, for the
// scan from i with sign s:
//
//   a[i] == 1:   the first product is s < K; every later product is the one
//                the scan from i+1 with sign s sees, so end_s(i) = end_s(i+1).
//   a[i] == -1:  the first product is -s < K; every later product is the one
//                the scan from i+1 with sign -s sees: end_s(i) = end_-s(i+1).
//   a[i] == 0:   every product is 0 < K, so end_s(i) = n.
//
// So the starts are taken from right to left, remembering the nearest
// "anchor" j to the right whose element is not 1 or -1 (or j = n, where
// end_s(n) = n), its end_+(j), and the parity of the -1 elements between the
// current start and j. A start at 1 or -1 costs O(1): its end is end_+(j) or
// end_-(j) by that parity. Only an anchor is scanned literally, with sign +1
// at once and with sign -1 the first time a -1 to its left asks for it, so
// every anchor is scanned at most twice. Inside a scan, a product of 0 ends
// it at n (0 times anything is 0, and 0 < K) within a few elements.
//
// Cost. Inputs made of 1, -1 and 0 take O(n). Otherwise the work is the
// literal scans from the anchors alone. Every anchor's element at least
// doubles the product's magnitude, and once the magnitude is K or more only a
// negative product goes on (a -1 then ends the scan), so until the product
// wraps a scan passes at most about 31 + 63 other anchors: each element is
// scanned from a bounded number of anchors to its left, and the time is linear
// (with that constant at worst, as on a long growing negative product).
// Only inputs whose wrapped products keep landing below K (contrived runs of
// large factors, chosen so that the low 64 bits stay negative) make scans
// longer; they cost up to quadratic time, as they do the literal routine.

//
// Why this pass and not RunCounter over the array. The streaming counter
// (src/run_counter.cpp) is exact on arrays too, and faster on most inputs,
// but where scans run long on signed inputs its element-by-element group
// steps lose to this pass: count_bench, K = 16,
// ns/element (this pass, RunCounter in 16K pushes, with AVX-512):
// plus_minus 1.3 vs 5.4; against small 6.7 vs 1.4, int32 5.5 vs 1.2, 1_20
// 3.1 vs 0.43, ones_among 5.1 vs 0.39, negative 8.1 vs 3.1, twos 1.4 vs
// 0.44. So the array routines keep this pass until the counter is within
// 10 % of it on every input class.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "count_runs.h"
#include "subarray-product.h"

static_assert(sizeof(int) == sizeof(std::int32_t), "the classic interface assumes a 32-bit int");

namespace subarray_product {
namespace {

constexpr std::uint64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) || sum > kInt64Max ? kInt64Max : sum;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) || product > kInt64Max ? kInt64Max : product;
}

// The literal scan from `start` with the running product already holding
// `product`. Returns the index of the element that brings the product to K or
// above, or `size` if none does. The multiply is unsigned so that it wraps
// without undefined behaviour; the conversion back to signed is modular.
//
// A product of 0 stays 0, below K, to the end. Testing for it after every
// element costs about 10 % where every scan is short, so it is tested once
// per block of elements: a scan that meets a 0 runs at most a block further.
template <typename T>
std::size_t scan_end(const T* a, std::size_t start, std::size_t size, std::uint64_t product,
                     std::int64_t K) {
  constexpr std::size_t kBlock = 16;
  for (std::size_t j = start; j < size;) {
    const std::size_t block_end = size - j > kBlock ? j + kBlock : size;
    for (; j < block_end; ++j) {
      product *= static_cast<std::uint64_t>(static_cast<std::int64_t>(a[j]));
      if (static_cast<std::int64_t>(product) >= K) return j;
    }
    if (product == 0) return size;
  }
  return size;
}

// The scan from an anchor at i (x = a[i], not -1, 0 or 1) with sign +1: its
// first product is x itself.
//
// (Computing the first four products unconditionally and reading the scan's
// length off their comparisons with K, without a branch, made random 32-bit
// values 1.6x faster but all 2s, whose loop exits are perfectly predicted,
// 20 % slower than the literal scan: count_bench. The plain loop is within a
// few per cent of the literal scan on every input where that is linear.)
template <typename T>
std::size_t anchor_scan_end(const T* a, std::size_t i, std::size_t size, std::int64_t K) {
  const auto x = static_cast<std::uint64_t>(static_cast<std::int64_t>(a[i]));
  return static_cast<std::int64_t>(x) >= K ? i : scan_end(a, i + 1, size, x, K);
}

struct Tally {
  std::uint64_t runs;          // the count
  std::uint64_t reaching_end;  // starts whose scan reaches the last element with the product < K
};

// The right-to-left pass described at the top, for K >= 2. `Saturate` is set
// only for inputs long enough (>= 2^32 elements) that the count may not fit;
// `CountReachingEnd` only when trailing zeros follow. Both are template
// arguments because each costs about 5 % on inputs where every scan is short.
template <bool Saturate, bool CountReachingEnd, typename T>
Tally count_from_right(std::span<const T> elements, std::int64_t K) {
  const T* a = elements.data();
  const std::size_t size = elements.size();

  std::size_t anchor = size;     // nearest element to the right that is not 1 or -1
  std::size_t end_plus = size;   // end_+(anchor)
  std::size_t end_minus = size;  // end_-(anchor), once minus_known
  bool minus_known = true;
  bool odd = false;  // odd number of -1 elements in [i, anchor)

  Tally tally{0, 0};
  for (std::size_t i = size; i-- > 0;) {
    const std::int32_t x = a[i];
    std::size_t end = 0;
    if (static_cast<std::uint32_t>(x) + 1u > 2u) {
      // Not -1, 0 or 1: a new anchor, scanned at once with sign +1. Its
      // first product is x itself.
      anchor = i;
      odd = false;
      minus_known = false;
      end_plus = anchor_scan_end(a, i, size, K);
      end = end_plus;
    } else {
      if (x == -1) {
        odd = !odd;
      } else if (x == 0) {
        anchor = i;
        odd = false;
        end_plus = end_minus = size;
        minus_known = true;
      }
      end = end_plus;
      if (odd) {
        if (!minus_known) {
          end_minus = scan_end(a, anchor, size, ~std::uint64_t{0}, K);
          minus_known = true;
        }
        end = end_minus;
      }
    }

    if constexpr (Saturate) {
      tally.runs = saturating_add(tally.runs, end - i);
    } else {
      tally.runs += end - i;
    }
    if constexpr (CountReachingEnd) tally.reaching_end += end == size;
  }
  return tally;
}

template <bool Saturate, typename T>
Tally count_from_right(std::span<const T> elements, std::int64_t K, bool count_reaching_end) {
  return count_reaching_end ? count_from_right<Saturate, true>(elements, K)
                            : count_from_right<Saturate, false>(elements, K);
}

template <typename T>
std::int64_t count_elements_and_zeros(std::span<const T> elements, std::uint64_t trailing_zeros,
                                      std::int32_t K) {
  if (K <= 1) return 0;  // the initial product 1 is not below K: no scan starts

  // Fewer than 2^32 elements give fewer than 2^63 runs, so no check is needed.
  const bool tail = trailing_zeros != 0;
  const Tally tally = elements.size() < (std::uint64_t{1} << 32)
                          ? count_from_right<false>(elements, K, tail)
                          : count_from_right<true>(elements, K, tail);

  // With K >= 2 a zero is always below K. A scan that reaches the end of
  // `elements` with its product below K goes on through every trailing zero
  // (the product is 0 from then on), and each start among the zeros counts
  // every run to the end: z + (z - 1) + ... + 1.
  const std::uint64_t z = trailing_zeros;
  const std::uint64_t zero_starts =
      z % 2 == 0 ? saturating_mul(z / 2, z + 1) : saturating_mul(z, z / 2 + 1);
  std::uint64_t total = saturating_add(tally.runs, saturating_mul(tally.reaching_end, z));
  total = saturating_add(total, zero_starts);
  return static_cast<std::int64_t>(total);
}

}  // namespace

std::int64_t count_with_trailing_zeros(std::span<const std::int32_t> elements,
                                       std::uint64_t trailing_zeros, std::int32_t K) {
  return count_elements_and_zeros(elements, trailing_zeros, K);
}

std::int64_t count_with_trailing_zeros(std::span<const std::int8_t> elements,
                                       std::uint64_t trailing_zeros, std::int32_t K) {
  return count_elements_and_zeros(elements, trailing_zeros, K);
}

}  // namespace subarray_product

std::int64_t count_SubArray_Product_Less_Than_K(std::span<const std::int32_t> elements,
                                                std::int32_t K) {
  return subarray_product::count_with_trailing_zeros(elements, 0, K);
}

int count_SubArray_Product_Less_Than_K(int* arr, int n, int K) {
  if (n <= 0) return 0;
  const std::int64_t count = count_SubArray_Product_Less_Than_K(
      std::span<const std::int32_t>(arr, static_cast<std::size_t>(n)), K);
  return count > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                 : static_cast<int>(count);
}
