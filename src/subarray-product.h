// subarray-product: count the contiguous runs of a list of integers whose
// running product stays below a threshold.
//
//   #include <subarray-product.h>
//
//   std::vector<std::int32_t> v{10, 5, 2, 6};
//   std::int64_t runs = count_SubArray_Product_Less_Than_K(v, 16);  // 6
//
// The header compiles as C11 as well, declaring the C interface only:
//
//   const int32_t v[] = {10, 5, 2, 6};
//   int64_t runs = subarray_product_count(v, 4, 16);  // 6
//
// The rule. For every start position i the run is extended one element at a
// time, multiplying the elements into a signed 64-bit running product that
// starts at 1. Each extension whose product is still below K is counted; the
// first product that reaches K or more ends the scan for that start, even where
// a longer run would come back below K (a later 0, a change of sign). The
// product is the low 64 bits of the exact product read as two's complement: it
// wraps around, exactly as a wrapping 64-bit multiply does. So:
//
//   - for positive elements the count is the number of non-empty contiguous
//     subarrays whose product is less than K;
//   - K <= 1 gives 0 for every input, since the initial product 1 is not below K;
//   - a product equal to K is not below it: {2, 8} with K = 16 counts 2.
//
// The array functions (both forms of count_SubArray_Product_Less_Than_K, and
// subarray_product_count) only read the elements, keep no state and may be
// called from any number of threads at once. They run RunCounter (below) over
// the array: time linear in the number of elements on all but contrived
// inputs, a few KiB of stack, and no allocation but the block kernels' room
// (about 67 KiB, once a call, for 8 elements or more) and, on contrived inputs,
// the scans' groups (products that wrap around and keep landing below K,
// keeping many scans running at once); if that memory cannot be had they still
// return the exact count, by the plain scan from each start.

#ifndef SUBARRAY_PRODUCT_H
#define SUBARRAY_PRODUCT_H

// The version of this header and of the library it comes with.
#define SUBARRAY_PRODUCT_VERSION_MAJOR 1
#define SUBARRAY_PRODUCT_VERSION_MINOR 1
#define SUBARRAY_PRODUCT_VERSION_PATCH 0
// MAJOR * 10000 + MINOR * 100 + PATCH, for comparisons: 10100 is 1.1.0.
#define SUBARRAY_PRODUCT_VERSION 10100

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>
#endif

// Marks what the library exports. The library is built with every other
// symbol hidden, so that a shared build exports its public interface only.
#if defined(__GNUC__)
#define SUBARRAY_PRODUCT_API __attribute__((visibility("default")))
#else
#define SUBARRAY_PRODUCT_API
#endif

// The C interface, declared in C++ too: C linkage, C types only.
#ifdef __cplusplus
extern "C" {
#endif

// The classic interface: the count over the n elements at `arr`.
//
// n <= 0 means an empty list (arr is then never read, and may be null).
// The elements are only read, although `arr` points to non-constant int.
// The count is a 32-bit int: a count past 2147483647 (possible only for
// n >= 65536, such as 65536 ones) returns 2147483647, saturating as a stream
// does for a number out of range. Use subarray_product_count (or, in C++, the
// std::span overload) for the exact count.
SUBARRAY_PRODUCT_API int count_SubArray_Product_Less_Than_K(int* arr, int n, int K);

// The exact count over the n elements at `elements` (never read when n is 0,
// and then may be null): the same as the std::span overload below, exact
// whenever below 2^63, INT64_MAX beyond. Never fails: should memory run out
// it counts by the plain scan from each start.
SUBARRAY_PRODUCT_API int64_t subarray_product_count(const int32_t* elements, size_t n, int32_t K);

// RunCounter (below) for C: the same count over a sequence that arrives in
// pieces, behind a handle.
//
//   subarray_product_counter* counter = subarray_product_counter_new(16);
//   if (counter == NULL) ...;                                        // out of memory
//   if (subarray_product_counter_push(counter, block, n) != 0) ...;  // out of memory
//   int64_t runs = subarray_product_counter_count(counter);
//   subarray_product_counter_free(counter);
//
// No function lets an exception out. push and push_zeros return 0, or -1 when
// memory ran out, as RunCounter's push throws std::bad_alloc: at a counter's
// first push of 8 or more elements (its kernels' room; the counter is then as
// it was), or on inputs whose wrapped products keep landing below K, after
// which the counter's count is no longer meaningful. `counter` must come
// from subarray_product_counter_new and not be freed yet. Distinct counters
// may be used from distinct threads; one counter not concurrently.
typedef struct subarray_product_counter subarray_product_counter;

// A counter with threshold K and nothing pushed yet; NULL when out of memory.
SUBARRAY_PRODUCT_API subarray_product_counter* subarray_product_counter_new(int32_t K);

// Pushes the next n elements at `elements` (never read when n is 0, and then
// may be null). Returns 0, or -1 when out of memory.
SUBARRAY_PRODUCT_API int subarray_product_counter_push(subarray_product_counter* counter,
                                                       const int32_t* elements, size_t n);

// Pushes `zeros` elements that are each 0, in O(1). Returns 0, or -1 when out
// of memory.
SUBARRAY_PRODUCT_API int subarray_product_counter_push_zeros(subarray_product_counter* counter,
                                                             uint64_t zeros);

// The count over everything pushed so far, saturating at INT64_MAX.
SUBARRAY_PRODUCT_API int64_t
subarray_product_counter_count(const subarray_product_counter* counter);

// Frees the counter; NULL is fine and does nothing.
SUBARRAY_PRODUCT_API void subarray_product_counter_free(subarray_product_counter* counter);

#ifdef __cplusplus
}  // extern "C"

// The exact count over `elements` with threshold K.
//
// The count is exact whenever it is below 2^63, which is always the case for
// fewer than 2^32 elements; a larger count returns INT64_MAX.
SUBARRAY_PRODUCT_API std::int64_t count_SubArray_Product_Less_Than_K(
    std::span<const std::int32_t> elements, std::int32_t K);

namespace subarray_product {

namespace detail {
struct Implementation;
struct Scratch;
}  // namespace detail

// The same count over a sequence that arrives in pieces, without keeping the
// elements:
//
//   subarray_product::RunCounter counter(16);
//   counter.push(first_block);   // any sizes, empty ones too
//   counter.push(second_block);
//   std::int64_t runs = counter.count();  // the count over both, concatenated
//
// After any sequence of pushes, count() is exactly what
// count_SubArray_Product_Less_Than_K returns for the concatenation of
// everything pushed (saturating at INT64_MAX). A copy goes on independently
// of the original.
//
// Cost: O(1) amortised per element, one at a time or in blocks, on every input
// where the array routine is linear; push_zeros takes any number of zeros in
// O(1). Runs of 32 or more positive elements within one push are counted a
// block at a time (vectorised where the CPU allows), much faster than the
// element-by-element steps; so are runs of 32 or more elements that are 1 or
// -1, and stretches of 8 to 128 other elements while few scans run (random
// signs; up to 248 with few negative elements or zeros), vectorised on
// x86-64 CPUs with SSE4.2, AVX2 or AVX-512 and taken start by start on the
// others but Arm. The kernels for these blocks work in about 67 KiB of their
// own, made on the heap once per counter, at its first push of 8 or more
// elements; push itself stays within a few KiB of stack, so that a counter
// works on a thread with a small stack.
//
// State: small and fixed, with no allocation beyond that room, whatever the
// number of elements, on every input whose products do not wrap around: the scans still
// running are kept grouped by their running product, and without wrap-around
// there are at most 2L + 1 such products, L being the bit length of K - 1
// (9 for K = 16, 63 for any 32-bit K). Only inputs whose wrapped products
// keep landing below K may need more groups; those live on the heap, 16 bytes
// a group of one or more scans still running (at most 64 with the room kept
// for growth), given back as the groups end; push may then throw
// std::bad_alloc, after which the counter's count is no longer meaningful
// (start again, or count the array with the functions above, which do). Such inputs take quadratic
// time, as they do for any scan from each start. Not thread-safe for concurrent use of one counter;
// distinct counters are independent.
class RunCounter {
 public:
  SUBARRAY_PRODUCT_API explicit RunCounter(std::int32_t K);

  // For the tests and benchmarks: a counter that uses the kernels of the
  // given implementation (src/implementation.h), which the CPU must run,
  // instead of the best this CPU has. (Not exported from a shared library.)
  RunCounter(std::int32_t K, const detail::Implementation& implementation);

  // A copy goes on by itself. (Moving copies too: which of its arrays a
  // counter uses follows from its own state, which a move would leave
  // inconsistent.)
  SUBARRAY_PRODUCT_API RunCounter(const RunCounter& other);
  SUBARRAY_PRODUCT_API RunCounter& operator=(const RunCounter& other);
  SUBARRAY_PRODUCT_API ~RunCounter();

  // The next elements of the sequence. May throw std::bad_alloc: at the
  // first push of 8 or more elements (for the kernels' room, before anything
  // is counted) and on wrapped products (above).
  SUBARRAY_PRODUCT_API void push(std::span<const std::int32_t> elements);

  // The next `zeros` elements of the sequence, each 0, in O(1).
  SUBARRAY_PRODUCT_API void push_zeros(std::uint64_t zeros);

  // The count over everything pushed so far.
  SUBARRAY_PRODUCT_API std::int64_t count() const;

 private:
  // The scans still running, grouped by running product: group k holds
  // scans(k) scans whose product (as the wrapping multiply leaves it) is
  // products(k), nonzero and below K. Scans whose product is 0 stay below K
  // forever (K >= 2 whenever a scan runs) and are only counted, in
  // zero_scans_.
  static constexpr std::size_t kFixedGroups = 64;
  static constexpr std::size_t kNone = ~std::size_t{0};

  std::uint64_t* products() {
    return spill_products_.empty() ? fixed_products_.data() : spill_products_.data();
  }
  std::uint64_t* scans() {
    return spill_scans_.empty() ? fixed_scans_.data() : spill_scans_.data();
  }
  void add_group(std::uint64_t product);
  void merge_group(std::uint64_t product, std::uint64_t scans);
  void settle();
  void retally();
  void push_element(std::uint64_t x);
  void push_positive(const std::int32_t* elements, std::size_t size);
  void push_units(const std::int32_t* elements, std::size_t size);
  std::size_t push_signed(const std::int32_t* elements, std::size_t size, bool few_breaks);
  std::size_t push_broken(const std::int32_t* elements, std::size_t size);
  void take_block(std::uint64_t zero_runs);

  std::int64_t K_;
  const detail::Implementation* implementation_;
  // The block kernels' room: null until the first push that may need it. It
  // holds nothing a count depends on from one push to the next (only which
  // kernels to try), so a copy makes its own.
  detail::Scratch* scratch_ = nullptr;
  std::uint64_t total_ = 0;       // the count, saturating at UINT64_MAX
  std::uint64_t live_scans_ = 0;  // the sum of the groups' scans
  std::uint64_t zero_scans_ = 0;
  std::size_t groups_ = 0;
  std::size_t one_ = kNone;  // the group whose product is 1, if any
  std::array<std::uint64_t, kFixedGroups> fixed_products_{};
  std::array<std::uint64_t, kFixedGroups> fixed_scans_{};
  // Used instead of the fixed arrays only while wrapped products keep more
  // than kFixedGroups groups alive.
  std::vector<std::uint64_t> spill_products_;
  std::vector<std::uint64_t> spill_scans_;
};

}  // namespace subarray_product

#endif  // __cplusplus

#endif  // SUBARRAY_PRODUCT_H
