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

// base for K <= 16, without a branch.
std::int32_t window_base_16(const Compressed& out, std::size_t r, std::int64_t K) {
  const std::int32_t* v = out.v;
  const std::int64_t s1 = v[r];
  const std::int64_t s2 = std::min(s1, K) * v[r - 1];
  const std::int64_t s3 = std::min(s2, K) * v[r - 2];
  const std::int64_t s4 = std::min(s3, K) * v[r - 3];
  const std::size_t m =
      std::size_t{s1 < K} + std::size_t{s2 < K} + std::size_t{s3 < K} + std::size_t{s4 < K};
  return out.q[r - m];
}

}  // namespace

std::uint64_t positive_run_portable(const std::int32_t* a, std::size_t size, std::int32_t K,
                                    Compressed& out) {
  pad(out);
  std::size_t end = kPad;
  for (std::size_t j = 0; j < size; ++j) {
    out.v[end] = a[j];
    out.q[end] = static_cast<std::int32_t>(j);
    end += a[j] != 1 ? 1 : 0;
  }
  out.v[end] = 1;
  out.q[end] = static_cast<std::int32_t>(size);
  out.end = end;

  std::uint64_t sum = leading_ones(out);
  const bool small_k = K <= 16;
  for (std::size_t r = kPad; r < end; ++r) {
    const std::int32_t base = small_k ? window_base_16(out, r, K) : window_base(out, r, K);
    const auto c = static_cast<std::uint64_t>(out.q[r] - base);
    const auto gap = static_cast<std::uint64_t>(out.q[r + 1] - out.q[r]);
    sum += gap * c + gap * (gap - 1) / 2;
  }
  return sum;
}

}  // namespace subarray_product::detail
