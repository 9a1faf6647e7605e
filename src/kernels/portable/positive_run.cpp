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
// four products decide it, in fixed width. Clamping each product to K before
// the next multiply keeps it within K^2 and keeps the comparisons monotone.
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
  const std::size_t end = compress_rest(a, 0, size, out, kPad);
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
  // K <= 16: the window's last three values and last four positions in
  // registers (the padding's 1 and -1 to begin with), moved on at each
  // element; v1 >= K implies s2 >= K implies s3 >= K (each product clamped
  // to K before the next multiply), so base steps back from q1 once for each
  // product below K, in masks rather than branches (which way they go is
  // random). A fifth faster than reloading the window at each element
  // (docs/measurements.md).
  const std::int64_t k = K;
  std::int64_t v1 = 1;
  std::int64_t v2 = 1;
  std::int64_t v3 = 1;
  std::int64_t q1 = -1;
  std::int64_t q2 = -1;
  std::int64_t q3 = -1;
  std::int64_t q4 = -1;
  for (std::size_t r = kPad; r < end; ++r) {
    v3 = v2;
    v2 = v1;
    v1 = out.v[r];
    q4 = q3;
    q3 = q2;
    q2 = q1;
    q1 = out.q[r];
    const std::int64_t s2 = std::min(v1, k) * v2;
    const std::int64_t s3 = std::min(s2, k) * v3;
    const std::int64_t base = q1 + ((q2 - q1) & -static_cast<std::int64_t>(v1 < k)) +
                              ((q3 - q2) & -static_cast<std::int64_t>(s2 < k)) +
                              ((q4 - q3) & -static_cast<std::int64_t>(s3 < k));
    const auto c = static_cast<std::uint64_t>(q1 - base);
    const auto gap = static_cast<std::uint64_t>(out.q[r + 1] - q1);
    sum += gap * (2 * c + gap - 1) / 2;  // c + (c + 1) + ... + (c + gap - 1)
  }
  return sum;
}

}  // namespace subarray_product::detail
