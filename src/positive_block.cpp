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

#include "positive_block.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace subarray_product::detail {
namespace {

void pad(Compressed& out) {
  for (std::size_t k = 0; k < kPad; ++k) {
    out.v[k] = 1;
    out.q[k] = -1;
  }
}

std::uint64_t leading_ones(const Compressed& out) {
  const auto first = static_cast<std::uint64_t>(out.q[kPad]);
  return first * (first + 1) / 2;
}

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

#if defined(__x86_64__)
// The zero-masked forms of these intrinsics: GCC 12 warns that the plain ones
// read an uninitialised vector (their unused merge source).
constexpr __mmask16 kAll = 0xFFFF;

__attribute__((target("avx512f"), always_inline)) inline __m512i min_epu32(__m512i a, __m512i b) {
  return _mm512_maskz_min_epu32(kAll, a, b);
}

// For each 8-bit mask of kept lanes, the vpermd indices that bring those
// lanes to the front in order, one byte per index.
constexpr std::array<std::uint64_t, 256> make_compress_table() {
  std::array<std::uint64_t, 256> table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    std::uint64_t indices = 0;
    unsigned out = 0;
    for (unsigned lane = 0; lane < 8; ++lane) {
      if ((mask >> lane & 1u) != 0) indices |= std::uint64_t{lane} << (8 * out++);
    }
    table[mask] = indices;
  }
  return table;
}
alignas(64) constexpr std::array<std::uint64_t, 256> kCompress = make_compress_table();

__attribute__((target("avx2"), always_inline)) inline __m256i load8(const std::int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"), always_inline)) inline void store8(std::int32_t* p, __m256i x) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x);
}

// x where `take` is set (all-ones lanes), else `keep`.
__attribute__((target("avx2"), always_inline)) inline __m256i pick(__m256i keep, __m256i take,
                                                                   __m256i x) {
  return _mm256_blendv_epi8(keep, x, take);
}
#endif  // __x86_64__

}  // namespace

std::uint64_t positive_run_scalar(const std::int32_t* a, std::size_t size, std::int32_t K,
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

#if defined(__x86_64__)
// 16 elements a vector: the non-1 elements compressed with vpcompressd, then
// 16 non-1 elements a vector through the four clamped products; base is
// picked by masked moves in order (the masks are nested: s_k < K implies
// s_(k-1) < K). Every per-element sum is below 2^25 and the whole below
// kBlock (kBlock + 1) / 2 < 2^31, so 32-bit lanes hold it.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,popcnt"))) std::uint64_t
positive_run_avx512(const std::int32_t* a, std::size_t size, std::int32_t K, Compressed& out) {
  pad(out);
  std::int32_t* const v = out.v;
  std::int32_t* const q = out.q;
  const __m512i one = _mm512_set1_epi32(1);
  __m512i position = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  std::size_t end = kPad;
  for (std::size_t j = 0; j < size; j += 16) {
    const auto valid = static_cast<__mmask16>(
        size - j >= 16 ? 0xFFFFu : (1u << static_cast<unsigned>(size - j)) - 1u);
    const __m512i x = _mm512_maskz_loadu_epi32(valid, a + j);
    const __mmask16 keep = _mm512_mask_cmpneq_epi32_mask(valid, x, one);
    _mm512_storeu_si512(v + end, _mm512_maskz_compress_epi32(keep, x));
    _mm512_storeu_si512(q + end, _mm512_maskz_compress_epi32(keep, position));
    end += static_cast<std::size_t>(__builtin_popcount(keep));
    position = _mm512_add_epi32(position, _mm512_set1_epi32(16));
  }
  v[end] = 1;
  q[end] = static_cast<std::int32_t>(size);
  _mm512_storeu_si512(v + end + 1, _mm512_setzero_si512());
  _mm512_storeu_si512(q + end + 1, _mm512_setzero_si512());
  out.end = end;

  const __m512i k = _mm512_set1_epi32(K);
  __m512i sum = _mm512_setzero_si512();
  for (std::size_t r = kPad; r < end; r += 16) {
    const auto live = static_cast<__mmask16>(
        end - r >= 16 ? 0xFFFFu : (1u << static_cast<unsigned>(end - r)) - 1u);
    const __m512i s1 = min_epu32(_mm512_loadu_si512(v + r), k);
    const __m512i s2 = _mm512_mullo_epi32(s1, min_epu32(_mm512_loadu_si512(v + r - 1), k));
    const __m512i s3 =
        _mm512_mullo_epi32(min_epu32(s2, k), min_epu32(_mm512_loadu_si512(v + r - 2), k));
    const __m512i s4 =
        _mm512_mullo_epi32(min_epu32(s3, k), min_epu32(_mm512_loadu_si512(v + r - 3), k));
    const __m512i here = _mm512_loadu_si512(q + r);
    __m512i base = here;
    base =
        _mm512_mask_mov_epi32(base, _mm512_cmplt_epu32_mask(s1, k), _mm512_loadu_si512(q + r - 1));
    base =
        _mm512_mask_mov_epi32(base, _mm512_cmplt_epu32_mask(s2, k), _mm512_loadu_si512(q + r - 2));
    base =
        _mm512_mask_mov_epi32(base, _mm512_cmplt_epu32_mask(s3, k), _mm512_loadu_si512(q + r - 3));
    base =
        _mm512_mask_mov_epi32(base, _mm512_cmplt_epu32_mask(s4, k), _mm512_loadu_si512(q + r - 4));
    const __m512i c = _mm512_sub_epi32(here, base);
    const __m512i gap = _mm512_sub_epi32(_mm512_loadu_si512(q + r + 1), here);
    const __m512i ones_after =
        _mm512_maskz_srli_epi32(kAll, _mm512_mullo_epi32(gap, _mm512_sub_epi32(gap, one)), 1);
    sum = _mm512_mask_add_epi32(sum, live, sum,
                                _mm512_add_epi32(_mm512_mullo_epi32(gap, c), ones_after));
  }
  alignas(64) std::uint32_t lanes[16];
  _mm512_store_si512(lanes, sum);
  std::uint64_t total = leading_ones(out);
  for (const std::uint32_t lane : lanes) total += lane;
  return total;
}

// The AVX-512 kernel's steps in 8 lanes. Compaction: the lanes that are not 1
// form an 8-bit mask, whose table entry permutes them to the front; the whole
// vector is stored at `end` and `end` advances by the mask's popcount, so the
// next store overwrites the lanes past the kept ones (a store reaches at most
// 8 entries past `end`, within kSlack); the last size mod 8 elements go one at
// a time. The window: the
// products stay within K^2 <= 256, so 16-bit multiplies (upper halves zero)
// give them exactly; and an element's count gap c + gap (gap - 1) / 2 is
// gap (2c + gap - 1) / 2, whose product is even (gap or gap - 1 is), in one
// 32-bit multiply below 2^26. The fourth product is left out: four elements
// >= 2 multiply to >= 16 >= K, so it is below K only when v[r - 3] is
// padding, and then q[r - 4] = q[r - 3] = -1 already.
__attribute__((target("avx2,popcnt"))) std::uint64_t positive_run_avx2(const std::int32_t* a,
                                                                       std::size_t size,
                                                                       std::int32_t K,
                                                                       Compressed& out) {
  pad(out);
  std::int32_t* const v = out.v;
  std::int32_t* const q = out.q;
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i eight = _mm256_set1_epi32(8);
  __m256i position = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  std::size_t end = kPad;
  std::size_t j = 0;
  for (; j + 8 <= size; j += 8) {
    const __m256i x = load8(a + j);
    const auto ones =
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(x, one))));
    const unsigned keep = ~ones & 0xFFu;
    const __m256i order =
        _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(kCompress[keep])));
    store8(v + end, _mm256_permutevar8x32_epi32(x, order));
    store8(q + end, _mm256_permutevar8x32_epi32(position, order));
    end += static_cast<std::size_t>(__builtin_popcount(keep));
    position = _mm256_add_epi32(position, eight);
  }
  for (; j < size; ++j) {
    v[end] = a[j];
    q[end] = static_cast<std::int32_t>(j);
    end += a[j] != 1 ? 1 : 0;
  }
  v[end] = 1;
  q[end] = static_cast<std::int32_t>(size);
  store8(v + end + 1, _mm256_setzero_si256());
  store8(q + end + 1, _mm256_setzero_si256());
  out.end = end;

  const __m256i k = _mm256_set1_epi32(K);
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i sum = _mm256_setzero_si256();
  for (std::size_t r = kPad; r < end; r += 8) {
    const __m256i live =
        _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<std::int32_t>(end - r)), lane);
    const __m256i s1 = _mm256_min_epu32(load8(v + r), k);
    const __m256i s2 = _mm256_mullo_epi16(s1, _mm256_min_epu32(load8(v + r - 1), k));
    const __m256i s3 =
        _mm256_mullo_epi16(_mm256_min_epu32(s2, k), _mm256_min_epu32(load8(v + r - 2), k));
    const __m256i here = load8(q + r);
    __m256i base = here;
    base = pick(base, _mm256_cmpgt_epi32(k, s1), load8(q + r - 1));
    base = pick(base, _mm256_cmpgt_epi32(k, s2), load8(q + r - 2));
    base = pick(base, _mm256_cmpgt_epi32(k, s3), load8(q + r - 3));
    const __m256i c = _mm256_sub_epi32(here, base);
    const __m256i gap = _mm256_sub_epi32(load8(q + r + 1), here);
    const __m256i twice = _mm256_mullo_epi32(
        gap, _mm256_sub_epi32(_mm256_add_epi32(_mm256_add_epi32(c, c), gap), one));
    sum = _mm256_add_epi32(sum, _mm256_and_si256(live, _mm256_srli_epi32(twice, 1)));
  }
  alignas(32) std::uint32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sum);
  std::uint64_t total = leading_ones(out);
  for (const std::uint32_t x : lanes) total += x;
  return total;
}

#endif  // __x86_64__

PositiveKernel positive_kernel(std::int32_t K) {
#if defined(__x86_64__)
  // The kernel for K <= 16; larger K always takes the scalar one.
  static const PositiveKernel small_k = cpu_has_avx512() ? positive_run_avx512
                                        : cpu_has_avx2() ? positive_run_avx2
                                                         : positive_run_scalar;
  return K <= 16 ? small_k : positive_run_scalar;
#else
  static_cast<void>(K);
  return positive_run_scalar;
#endif
}

}  // namespace subarray_product::detail
