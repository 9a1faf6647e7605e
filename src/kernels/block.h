// Internal to the library: the contract of the block kernels, which take a
// block of elements at a time for RunCounter (src/run_counter.cpp), and the
// scratch space they work in.
//
// Every block kernel has one shape (BlockFn): it takes the elements a[0..n),
// the threshold, the groups carried into the block (scans still running,
// grouped by product), and the counter's Scratch; it steps the carried groups
// through the block and follows every scan that starts in it, and leaves what
// the block did in the scratch's BlockCount. Two kinds: runs of positive
// elements (positive_block, with a family's positive-run kernel inside) and
// short stretches of any sign (a family's signed-stretch kernel).
// src/implementation.h lists which family has which.

#ifndef SUBARRAY_PRODUCT_KERNELS_BLOCK_H
#define SUBARRAY_PRODUCT_KERNELS_BLOCK_H

#include <cstddef>
#include <cstdint>

#include "saturating.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace subarray_product::detail {

// The scans still running, grouped by running product: count groups, group
// g holds scans[g] scans of product products[g], nonzero and below K.
struct Groups {
  std::uint64_t* products;
  std::uint64_t* scans;
  std::size_t count;
};

// At most kMaxSurvivors groups of new scans leave a block: a stretch of
// any sign has at most that many starts (kSignedBlock, kSparseBlock below),
// and a positive run's survivors have distinct products below K < 2^31,
// each at least twice the one before.
inline constexpr std::size_t kMaxSurvivors = 1024;

// What a block does beyond the scans carried into it.
struct BlockCount {
  // Runs counted in the block by the carried groups and the scans that start
  // in it (saturating; not by the scans already at 0 before the block, which
  // count n each).
  std::uint64_t runs = 0;
  // Scans, carried or new, whose product became 0 in the block.
  std::uint64_t zero_scans = 0;
  // The scans that start in the block and still run after it with a nonzero
  // product, by product: distinct products[k], each with scans[k] scans, for
  // k < survivors.
  std::size_t survivors = 0;
  std::uint64_t products[kMaxSurvivors];
  std::uint64_t scans[kMaxSurvivors];
};

struct Scratch;

// A block kernel: takes the block a[0..n) with K >= 2 and the carried
// groups; those still running after it, with a nonzero product, are moved to
// the front of the carried arrays in order with their new products, and
// their number is returned; the others end, or join zero_scans if their
// product became 0. scratch.count is set to what the block did.
using BlockFn = std::size_t (*)(const std::int32_t* a, std::size_t n, std::int64_t K,
                                const Groups& carried, Scratch& scratch);

// ---------------------------------------------------------------------------
// Runs of positive elements.

// At most kBlock elements per run.
inline constexpr std::size_t kBlock = 4096;
// Entries before the compressed elements, standing for the run's start:
// value 1, position -1.
inline constexpr std::size_t kPad = 4;
// Room after them for whole-vector stores and loads.
inline constexpr std::size_t kSlack = 32;

// The non-1 elements of a run, in order: v[r] its value, q[r] its position
// in the run, for kPad <= r < end; v[end] = 1 and q[end] = the run's size;
// v[r] = 1 and q[r] = -1 for r < kPad.
struct Compressed {
  std::int32_t v[kPad + kBlock + kSlack];
  std::int32_t q[kPad + kBlock + kSlack];
  std::size_t end;
};

// A family's positive-run kernel: fills `out` from a[0..n) (0 < n <= kBlock,
// every element >= 1) and returns, summed over the elements j of the run, the
// number of scans that start in the run at or before j and still run after j
// (their product so far below K).
using PositiveRunFn = std::uint64_t (*)(const std::int32_t* a, std::size_t n, std::int32_t K,
                                        Compressed& out);

// Every K >= 2 (src/kernels/portable/positive_run.cpp). The other families'
// positive-run kernels take 2 <= K <= 16.
std::uint64_t positive_run_portable(const std::int32_t* a, std::size_t n, std::int32_t K,
                                    Compressed& out);

// For the kernels: the product of v[0..n) (each >= 1) if it is at most
// 2^63, else 0. Four chains of multiplies side by side, as one chain waits
// out every multiply's latency; it stops at the first chain to pass 2^64.
// The chains are four variables, not an array: GCC 12 kept an array of them
// in memory, each multiply then waiting for the last one's store (the scans
// of the broken-run kernel spent a fifth of their time here).
inline std::uint64_t run_product(const std::int32_t* v, std::size_t n) {
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  const auto at = [v](std::size_t r) { return static_cast<std::uint64_t>(v[r]); };
  std::uint64_t c0 = 1;
  std::uint64_t c1 = 1;
  std::uint64_t c2 = 1;
  std::uint64_t c3 = 1;
  bool over = false;
  std::size_t r = 0;
  for (; r + 4 <= n && !over; r += 4) {
    over |= __builtin_mul_overflow(c0, at(r), &c0);
    over |= __builtin_mul_overflow(c1, at(r + 1), &c1);
    over |= __builtin_mul_overflow(c2, at(r + 2), &c2);
    over |= __builtin_mul_overflow(c3, at(r + 3), &c3);
  }
  for (; r < n && !over; ++r) over |= __builtin_mul_overflow(c0, at(r), &c0);
  over |= __builtin_mul_overflow(c0, c1, &c0);
  over |= __builtin_mul_overflow(c2, c3, &c2);
  over |= __builtin_mul_overflow(c0, c2, &c0);
  return over || c0 > kLimit ? 0 : c0;
}

// The block kernel for a run a[0..n) (0 < n <= kBlock, every element >= 1):
// `kernel` counts the scans that start in it, then the carried groups step
// through its non-1 elements alone (a 1 changes no product), and the starts
// still running are grouped (src/kernels/block.cpp). As a BlockFn with the
// positive-run kernel chosen.
std::size_t positive_block(PositiveRunFn kernel, const std::int32_t* a, std::size_t n,
                           std::int64_t K, const Groups& carried, Scratch& scratch);

// For the kernels: the padding in front, and the count of the 1s before the
// first non-1 element (1 + 2 + ... + q[kPad]).
inline void pad(Compressed& out) {
  for (std::size_t k = 0; k < kPad; ++k) {
    out.v[k] = 1;
    out.q[k] = -1;
  }
}

// a[j..stop) compressed after the first `end` entries of `out`; returns the
// new end.
inline std::size_t compress_range(const std::int32_t* a, std::size_t j, std::size_t stop,
                                  Compressed& out, std::size_t end) {
  for (; j < stop; ++j) {
    out.v[end] = a[j];
    out.q[end] = static_cast<std::int32_t>(j);
    end += a[j] != 1 ? 1 : 0;
  }
  return end;
}

// For the kernels: a[j..size) compressed after the first `end` entries of
// `out` (what their vectors leave over), then the entry after the last
// (value 1, position size). Returns the new end.
inline std::size_t compress_rest(const std::int32_t* a, std::size_t j, std::size_t size,
                                 Compressed& out, std::size_t end) {
  end = compress_range(a, j, size, out, end);
  out.v[end] = 1;
  out.q[end] = static_cast<std::int32_t>(size);
  return end;
}

// For the kernels without a vector compaction: a[0..size) compressed after
// the padding, as compress_rest does, but eight 1s in a row (which add no
// entry) passed over in one test, so that runs of 1s do not take two stores
// an element (all 1s: 0.25x the time, at `portable` and `sse2`). The test
// is in SSE2 where the target has it: in plain code it took 1, 2, 1, 2, ...
// a tenth more time.
inline std::size_t compress_plain(const std::int32_t* a, std::size_t size, Compressed& out) {
  std::size_t end = kPad;
  std::size_t j = 0;
  for (; j + 8 <= size; j += 8) {
#if defined(__SSE2__)
    const __m128i one = _mm_set1_epi32(1);
    const __m128i low =
        _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + j)), one);
    const __m128i high =
        _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + j + 4)), one);
    if (_mm_movemask_epi8(_mm_and_si128(low, high)) == 0xFFFF) continue;
#else
    std::uint32_t others = 0;
    for (std::size_t k = 0; k < 8; ++k) others |= static_cast<std::uint32_t>(a[j + k]) ^ 1u;
    if (others == 0) continue;
#endif
    end = compress_range(a, j, j + 8, out, end);
  }
  return compress_rest(a, j, size, out, end);
}

inline std::uint64_t leading_ones(const Compressed& out) {
  const auto first = static_cast<std::uint64_t>(out.q[kPad]);
  return first * (first + 1) / 2;
}

// ---------------------------------------------------------------------------
// Short stretches of elements of any sign.

// At most kSignedBlock elements per stretch: what a stretch costs beyond its
// lanes' steps (the counter's tests, the tally, the survivors and their
// groups) is spread over that many (against 128: int32, small, m16_16 and
// m1_1 0.89x to 0.94x the time at `avx512`; docs/measurements.md).
inline constexpr std::size_t kSignedBlock = 256;

// The signed-stretch kernels' own working room: the elements sign-extended
// and followed by zeros (as far as whole-vector loads past the end reach),
// and the products of its suffixes.
struct SignedWork {
  alignas(64) std::int64_t x[kSignedBlock + 72];
  std::uint64_t suffix[kSignedBlock];
  // The stretches the plain kernel still takes a test a step whatever their
  // signs, after one whose scans ran long (src/kernels/portable/).
  std::uint8_t step_by_step_for = 0;
  // The starts whose scans still run after two steps, and their products
  // (src/kernels/portable/).
  static_assert(kSignedBlock <= 256);
  std::uint8_t pending_starts[kSignedBlock];
  std::uint64_t pending_products[kSignedBlock];
};

// The working room of the kernels for stretches with few negative elements
// or zeros: a row of a table for each element, groups by exact product,
// and the products of a segment's prefixes. Their stretches go up to
// kSparseBlock elements: what a stretch costs beyond its elements (the
// counter's tests and groups, the carried groups' crossing) is then spread
// over more of them (docs/measurements.md). The kernel counts a lane's
// scans in a byte, so that a stretch of kShortSparseBlock elements (below
// 256) is always taken whole, and a longer one only as far as a bound on
// the scans in its lanes holds (src/kernels/sse4/signed_segments.cpp);
// `taken` says how far the last one went.
inline constexpr std::size_t kShortSparseBlock = 248;
inline constexpr std::size_t kSparseBlock = 1016;
static_assert(kSparseBlock <= kMaxSurvivors);
struct SparseWork {
  std::uint16_t rows[kSparseBlock + 8];
  std::uint64_t products[kSparseBlock];
  std::uint64_t scans[kSparseBlock];
  std::uint64_t prefix[kSparseBlock];
  std::size_t taken = 0;
};

// The few-breaks kernel's groups held by exact product
// (src/kernels/sse4/signed_segments.cpp).
struct ListGroups {
  std::uint64_t* products;
  std::uint64_t* scans;
  std::size_t size;
};

// What a crossing counts: the groups' runs and those that became zero scans.
// Returned rather than added through references, which kept the caller's
// sums in memory across its whole loop (1_20_neg20 0.92x the time).
struct Crossed {
  std::uint64_t runs = 0;
  std::uint64_t zero_scans = 0;
};

// A crossing takes the list groups through the positive elements
// a[from..to) of a stretch of n elements, exactly (wrapping as the scan's
// own multiplies do): a group counts the elements it takes; one that ends
// leaves the list; one that reaches 0 counts the rest of the stretch and
// becomes a zero scan; the others stay, in order, with their new products.
// `prefix` is room for kSparseBlock products, which whole vectors of eight
// may fill.
using CrossFn = Crossed (*)(ListGroups& list, const std::int32_t* a, std::size_t from,
                            std::size_t to, std::size_t n, std::int64_t K, std::uint64_t* prefix);
static_assert(kSparseBlock % 8 == 0);

// For the crossings: list group g (product p, m scans) after its tests at
// the `length` elements from `from` of a stretch of n, the first that ends
// it at j (length if none), prefix[] the prefixes' products up to there.
// One that runs on moves to list[kept] with its new product; one that ends
// counts the elements before j, or (at 0) all from `from` to the stretch's
// end and becomes a zero scan.
[[gnu::always_inline]] inline void finish_crossed_group(ListGroups& list, std::size_t& kept,
                                                        std::uint64_t p, std::uint64_t m,
                                                        std::size_t j, std::size_t length,
                                                        const std::uint64_t* prefix,
                                                        std::size_t from, std::size_t n,
                                                        Crossed& crossed) {
  if (j == length) {
    crossed.runs += m * length;
    list.products[kept] = length == 0 ? p : p * prefix[length - 1];
    list.scans[kept] = m;
    ++kept;
    return;
  }
  const bool at_zero = p * prefix[j] == 0;
  crossed.runs += m * (at_zero ? n - from : j);
  crossed.zero_scans += at_zero ? m : 0;
}

// A family's signed-stretch kernel is a BlockFn for stretches of
// 0 < n <= kSignedBlock elements of any sign, which it takes in vector lanes,
// one a scan, carried or new. A family has one only where it beats the
// counter's element steps.

// The signed-stretch kernel in plain code, for the families without a
// vector one (src/kernels/portable/signed_stretch.cpp).
std::size_t signed_stretch_portable(const std::int32_t* a, std::size_t n, std::int64_t K,
                                    const Groups& carried, Scratch& scratch);

// For the kernels whose lanes follow carried groups: carried group g after
// the stretch of n elements, with its lane's final product p (0 if the
// product became 0, K or more if the scan ended) and `left`, the elements it
// did not count. Counts its runs (a group at 0 counts all n), adds it to
// zero_scans if it became 0, and moves it to `kept` if it runs on; kept <= g,
// so only groups already finished are overwritten.
[[gnu::always_inline]] inline void finish_carried_group(Groups carried, std::size_t g,
                                                        std::uint64_t p, std::uint64_t left,
                                                        std::size_t n, std::int64_t K,
                                                        std::size_t& kept, std::uint64_t& runs,
                                                        std::uint64_t& zero_scans) {
  const std::uint64_t m = carried.scans[g];
  if (p == 0) {
    runs = saturating_add(runs, saturating_mul(m, n));
    zero_scans = saturating_add(zero_scans, m);
    return;
  }
  runs = saturating_add(runs, saturating_mul(m, n - left));
  if (static_cast<std::int64_t>(p) < K) {
    carried.products[kept] = p;
    carried.scans[kept] = m;
    ++kept;
  }
}

// For the kernels, after their lanes have run: the lanes at 0 (bit s % 64 of
// zeroed[s / 64]) after the stretch of n elements x. A lane's scan became 0
// exactly when the product of x[s..n) is 0 (0 times anything is 0), and
// otherwise still runs with that product. Puts the running ones in out's
// survivors, grouped by product, and returns the number of the others
// (src/kernels/block.cpp).
std::uint64_t group_survivors(const std::int64_t* x, std::size_t n, const std::uint64_t* zeroed,
                              std::uint64_t* suffix, BlockCount& out);

// ---------------------------------------------------------------------------
// Stretches of mostly positive elements with a few negative elements or
// zeros among them.

// The block kernel for them, broken_block, may decline: it then returns
// kDeclined and has changed neither the carried groups nor scratch.count.
inline constexpr std::size_t kDeclined = ~std::size_t{0};

// A stretch for it starts where the counter sees a window of 32 elements
// with at most kMaxBrokenBreaks negative elements or zeros, one of them
// negative at most. The kernel takes that window and each whole window after
// it that has as few breaks and is not all 1 and -1 (the counter takes those
// in closed form), while the stretch keeps to one negative element in
// kBrokenNegatives, up to kBlock elements (a last partial window goes in
// too); with no window to take, it declines. A zero costs the kernel little,
// a negative element a few scans to follow one by one: where one element in
// ten is negative, stretches started from windows of two ran 1.1 to 1.2
// times slower than the other kernels, which take such inputs.
inline constexpr std::size_t kBrokenWindow = 32;
inline constexpr std::size_t kMaxBrokenBreaks = 8;
inline constexpr std::size_t kBrokenNegatives = 16;
// A family's pass may also decide the scans that cross a negative element
// in vectors (Implementation::dense_broken_pass): then it takes windows with
// up to kMaxDenseBrokenBreaks breaks and stretches with up to one negative
// element in kDenseBrokenNegatives, and the counter offers it windows with
// as many negative elements as that lets its first window have. Where one
// element in ten is negative, the scans past negative elements take a lane
// each as the others do: the kernel took such inputs in 0.6 to 0.8 times
// the time of the kernel for few breaks.
inline constexpr std::size_t kMaxDenseBrokenBreaks = 12;
inline constexpr std::size_t kDenseBrokenNegatives = 4;

// Its working room: the stretch's length; the entries of the compressed
// stretch whose scans are followed one by one (long_count of them), and how
// many of those were walked element by element (the others were decided a
// negative element at a time); the starts whose scans became 0 in the
// first pass; a bit for each entry that is a break (entry kPad + i is bit
// i % 64 of breaks[i / 64]), the bits past the last entry as far as the
// word after its word either 0 or left from an earlier stretch; and a bound
// on the stretch's magnitudes, |x| <= 2^magnitude_log for every element (64,
// no bound, unless the pass lowers it).
struct BrokenWork {
  std::size_t taken;
  std::size_t magnitude_log;
  std::int32_t longs[kBlock + 16];
  std::size_t long_count;
  std::size_t walked;
  std::uint64_t zero_starts;
  std::uint64_t breaks[kBlock / 64 + 2];
  std::uint8_t lengthy[kPad + kBlock + 8];  // the plain pass's marks
  // A dense pass's running counts of breaks and bits for each entry, and
  // its table of breaks (src/kernels/avx512/broken_pass.cpp,
  // src/kernels/avx2/broken_pass.cpp).
  std::int32_t prefix[kPad + kBlock + 64];
  std::int32_t break_table[kBlock + 32];
  // A vector pass's entries in 16-bit lanes, clamped, and their positions.
  std::int16_t factors[kPad + kBlock + 64];
  std::int16_t positions[kPad + kBlock + 64];
};

// A dense pass makes the running counts only where one element in
// kCrossingNegatives or more is negative (fewer scans cross one). In them,
// the bits of an entry's magnitude take the low 17 bits and its breaks the
// bits above: at most kBlock entries of at most 31 bits each stay below
// 2^17. In the table of breaks, the bits up to the break take the bits from
// 13 up, its position (at most kBlock) the 13 below; kNoEnd stands for a
// zero and for the end, and fails every bound.
inline constexpr std::size_t kCrossingNegatives = 24;
namespace running {
inline constexpr std::int32_t kBitsMask = (1 << 17) - 1;
inline constexpr std::int32_t kBreak = 1 << 17;
inline constexpr std::int32_t kPositionBits = 13;
inline constexpr std::int32_t kNoEnd = kBitsMask << kPositionBits;
static_assert(kBlock * 31 <= kBitsMask && kBlock < (1 << kPositionBits));
}  // namespace running

// A family's first pass for it: takes the stretch from a[0..n) (0 < n <=
// kBlock, any signs, 2 <= K <= 16; its length in work.taken), compresses it
// into `run` as the positive-run kernels do, with v[end + 1..end + 3] = 1
// after it, and marks its breaks. Decides the scans from the entries that
// end within four steps with a positive product all along, or reach 0, and
// returns gap(r) Q(r) summed over them (gap(r) = q[r] - q[r - 1]; Q(r) the
// position of the element that ends the scan, or the stretch's length for
// a scan at 0), with the starts at 0 in work.zero_starts; lists the other
// entries, in order, in work.longs.
using BrokenPassFn = std::uint64_t (*)(const std::int32_t* a, std::size_t n, std::int32_t K,
                                       Compressed& run, BrokenWork& work);

// In plain code (src/kernels/portable/broken_pass.cpp).
std::uint64_t broken_pass_portable(const std::int32_t* a, std::size_t n, std::int32_t K,
                                   Compressed& run, BrokenWork& work);

// A family's product of a segment for it, as run_product for factors of 2
// or more (a segment's entries are positive and not 1): the product of
// v[0..n) if it is at most 2^63, else 0, which it is from n = 64 on. The
// kernel takes it between each two negative elements, on segments of random
// lengths, where run_product's loops mispredicted their ends; run_product
// itself is the plain one.
using SegmentProductFn = std::uint64_t (*)(const std::int32_t* v, std::size_t n);

// The block kernel for a stretch from a[0..n) (0 < n <= kBlock) of any
// signs, mostly positive, for 2 <= K <= 16, with a family's first pass and
// segment product; as a BlockFn for the stretch it takes
// (scratch.broken.taken elements), and it may decline
// (src/kernels/broken_block.cpp).
std::size_t broken_block(BrokenPassFn pass, SegmentProductFn segment_product, const std::int32_t* a,
                         std::size_t n, std::int64_t K, const Groups& carried, Scratch& scratch);

// ---------------------------------------------------------------------------

// The set bits of x, in plain arithmetic: std::popcount compiles to a call
// into the runtime library where the popcnt instruction is not targeted, as
// it is not in the code that every family shares.
inline std::uint64_t bit_count(std::uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555u;
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return (x * 0x0101010101010101u) >> 56;
}

// ---------------------------------------------------------------------------

// The room every block kernel works in, kept by a counter (it is too large
// for the stack of a small thread) and made once, on the first block.
struct Scratch {
  Compressed run;
  SignedWork work;
  SparseWork sparse;
  BrokenWork broken;
  BlockCount count;
  // How many of the next elements the counter does not offer the kernel for
  // broken runs, where it was slower just before (src/run_counter.cpp):
  // kept from one push to the next, so that a sequence pushed in pieces is
  // taken as if in one. No count depends on it.
  std::uint64_t broken_declined_for = 0;
};

}  // namespace subarray_product::detail

#endif  // SUBARRAY_PRODUCT_KERNELS_BLOCK_H
