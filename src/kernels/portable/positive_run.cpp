// The scans that start in a run of positive elements, counted as a sliding
// window over the run's non-1 elements.
//
// Why a window. With every element >= 1 a scan's product never decreases,
// and the product of a[i..j] never increases as i grows, so the scans from
// the run still running after element j are those from the starts in
// (base(j), j]. A 1 changes no product: base moves only at non-1 elements.
// At the non-1 element r (value v[r], position q[r]) the starts in
// (q[r - 1], q[r]] have the product v[r], those in (q[r - 2], q[r - 1]] the
// product v[r] v[r - 1], and so on: with m the largest count for which
// v[r] ... v[r - m + 1] < K, base = q[r - m]. The padding (value 1, position
// -1) stands for the run's start: once the window takes in every non-1
// element, it stays below K and base = -1. Element j counts j - base(j) scans,
// so the non-1 element r and the gap - 1 ones after it count c, c + 1, ...,
// c + gap - 1 with c = q[r] - base, gap = q[r + 1] - q[r], and the 1s before
// the first non-1 element count 1, 2, ..., q[kPad].
//
// For K <= 16 every element >= 2 at least doubles the product, so m <= 3:
// four products decide it, in fixed width. They are taken in floats, which
// decide each comparison with K exactly (below).
//
// The other families' positive-run kernels take the same steps in vectors,
// for K <= 16 only.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "kernels/block.h"

namespace subarray_product::detail {
namespace {

// base for the non-1 element r, for any K: a loop as long as the window.
std::int32_t window_base(const Compressed& out, std::size_t r, std::int64_t K) {
  std::uint64_t s = 1;  // below K, so s * v < 2^62 does not wrap
  std::size_t k = r + 1;
  while (k > kPad && static_cast<std::int64_t>(s * static_cast<std::uint64_t>(out.v[k - 1])) < K) {
    s *= static_cast<std::uint64_t>(out.v[k - 1]);
    --k;
  }
  return out.q[k - 1];
}

}  // namespace

std::uint64_t positive_run_portable(const std::int32_t* a, std::size_t size, std::int32_t K,
                                    Compressed& out) {
  pad(out);
  const std::size_t end = compress_plain(a, size, out);
  out.end = end;

  std::uint64_t sum = leading_ones(out);
  if (K > 16) {
    for (std::size_t r = kPad; r < end; ++r) {
      const auto c = static_cast<std::uint64_t>(out.q[r] - window_base(out, r, K));
      const auto gap = static_cast<std::uint64_t>(out.q[r + 1] - out.q[r]);
      sum += gap * c + gap * (gap - 1) / 2;
    }
    return sum;
  }
  // K <= 16: v1 >= K implies s2 >= K implies s3 >= K (every element is at
  // least 1), so base steps back from q[r] once for each product below K, in
  // masks rather than branches (which way they go is random). The products
  // are floats, exact where it matters: a product of elements that stays
  // within 2^24 is exact in a float, and K <= 16 is one; past 2^24, each
  // rounding (at most 5, each by less than 2^-23) keeps it far above K; and
  // three elements below 2^31 stay far below the float's range. With float
  // multiplies and compares (every target has them in vectors; SSE2 lacks a
  // 32-bit integer minimum and multiply) and no branch, the compiler takes
  // several elements a step: on x86-64, 0.7x the time of the same loop with
  // the factors clamped to K in 32-bit integers, and that was 0.6x the time
  // of one that kept the window in 64-bit registers (docs/measurements.md).
  // Every count fits in 32 bits: an element's is below 2^26 (positions
  // within a run of at most 4096), and the run's whole count at most 4096^2.
  const auto kf = static_cast<float>(K);
  const std::int32_t* const v = out.v;
  const std::int32_t* const q = out.q;
  std::uint32_t counts = 0;
  for (std::size_t r = kPad; r < end; ++r) {
    const auto s1 = static_cast<float>(v[r]);
    const float s2 = s1 * static_cast<float>(v[r - 1]);
    const float s3 = s2 * static_cast<float>(v[r - 2]);
    const std::int32_t base = q[r] + ((q[r - 1] - q[r]) & -static_cast<std::int32_t>(s1 < kf)) +
                              ((q[r - 2] - q[r - 1]) & -static_cast<std::int32_t>(s2 < kf)) +
                              ((q[r - 3] - q[r - 2]) & -static_cast<std::int32_t>(s3 < kf));
    const auto c = static_cast<std::uint32_t>(q[r] - base);
    const auto gap = static_cast<std::uint32_t>(q[r + 1] - q[r]);
    counts += gap * (2 * c + gap - 1) / 2;  // c + (c + 1) + ... + (c + gap - 1)
  }
  sum += counts;
  return sum;
}

}  // namespace subarray_product::detail
