// The AVX-512 group steps: the counter's element steps (one multiply per
// group of scans of equal product, src/run_counter.cpp) with up to 16 groups
// in the 64-bit lanes of two vectors, all stepping at once. The counter takes
// them where dozens of scans run (1 and -1 with a rare 2 or -2): there the
// signed-stretch kernel's lanes, one a scan, stay busy far into the stretch,
// and the scalar steps take each group in turn.
//
// A free lane holds no scans. The scan that starts at an element joins the
// group of product 1 if one runs (whose product then becomes the element, as
// the new scan's must), else starts in the lowest free lane with the element
// as its product. Which lane that is comes from the last step's compares, so
// this step's multiplies do not wait on it. Lanes that end (K or more) or
// reach 0 (zero scans from then on, which count every element after) are
// freed.

#include <cstddef>
#include <cstdint>

#include "kernels/avx512/avx512.h"

#if SUBARRAY_PRODUCT_TARGET_X86_64
#include <immintrin.h>
#endif

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // GCC bug 105593, as in read.cpp
#endif

namespace subarray_product::kernels::avx512 {

#if SUBARRAY_PRODUCT_TARGET_X86_64

#define SUBARRAY_PRODUCT_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,bmi,popcnt")))

SUBARRAY_PRODUCT_AVX512 std::size_t group_steps(const std::int32_t* a, std::size_t n,
                                                std::int64_t K, detail::Groups& groups,
                                                detail::GroupTally& tally) {
  const __m512i one = _mm512_set1_epi64(1);
  const __m512i limit = _mm512_set1_epi64(K);
  const auto count = static_cast<unsigned>(groups.count);
  const unsigned first = count >= 16 ? 0xFFFFu : (1u << count) - 1;
  __m512i p0 = _mm512_mask_loadu_epi64(one, static_cast<__mmask8>(first), groups.products);
  __m512i p1 = _mm512_mask_loadu_epi64(one, static_cast<__mmask8>(first >> 8), groups.products + 8);
  __m512i m0 = _mm512_maskz_loadu_epi64(static_cast<__mmask8>(first), groups.scans);
  __m512i m1 = _mm512_maskz_loadu_epi64(static_cast<__mmask8>(first >> 8), groups.scans + 8);
  __m512i sum0 = _mm512_setzero_si512();
  __m512i sum1 = _mm512_setzero_si512();
  __mmask16 valid = _cvtu32_mask16(first);
  // The running groups of product 1 (one, but for wrapped products).
  __mmask16 unit = _kand_mask16(
      valid, _mm512_kunpackb(_mm512_cmpeq_epi64_mask(p1, one), _mm512_cmpeq_epi64_mask(p0, one)));
  const __mmask32 lowest_bit = _cvtu32_mask32(1);
  std::uint64_t zero_scans = tally.zero_scans;
  std::uint64_t zero_runs = 0;
  std::size_t t = 0;
  for (; t < n; ++t) {
    // The new scan's lane: the lowest set bit of the groups of product 1
    // (bits 0..15) or else of the lowest free lane (bit 16 up), without a
    // branch on which.
    const __mmask16 free_lane = _kandn_mask16(valid, _kadd_mask16(valid, _cvtu32_mask16(1)));
    const __mmask32 choices = _mm512_kunpackw(free_lane, unit);
    if (_ktestz_mask32_u8(choices, choices) != 0) break;  // 16 groups run
    const __mmask32 chosen = _kand_mask32(choices, _kadd_mask32(_knot_mask32(choices), lowest_bit));
    const auto joined = static_cast<__mmask16>(chosen);
    const auto started = static_cast<__mmask16>(_kshiftri_mask32(chosen, 16));

    const __m512i x = _mm512_set1_epi64(a[t]);
    p0 = _mm512_mask_mov_epi64(_mm512_mullo_epi64(p0, x), static_cast<__mmask8>(started), x);
    p1 = _mm512_mask_mov_epi64(_mm512_mullo_epi64(p1, x),
                               static_cast<__mmask8>(_kshiftri_mask16(started, 8)), x);
    const __mmask16 added = _kor_mask16(joined, started);
    m0 = _mm512_mask_add_epi64(m0, static_cast<__mmask8>(added), m0, one);
    m1 = _mm512_mask_add_epi64(m1, static_cast<__mmask8>(_kshiftri_mask16(added, 8)), m1, one);
    valid = _kor_mask16(valid, started);

    const __mmask16 nonzero =
        _mm512_kunpackb(_mm512_test_epi64_mask(p1, p1), _mm512_test_epi64_mask(p0, p0));
    const __mmask16 below =
        _mm512_kunpackb(_mm512_cmplt_epi64_mask(p1, limit), _mm512_cmplt_epi64_mask(p0, limit));
    const __mmask16 zeroed = _kandn_mask16(nonzero, valid);
    if (!_ktestz_mask16_u8(zeroed, zeroed)) [[unlikely]] {
      // Groups at 0: zero scans from here on.
      alignas(64) std::uint64_t scans[16];
      _mm512_store_si512(scans, m0);
      _mm512_store_si512(scans + 8, m1);
      for (unsigned z = _cvtmask16_u32(zeroed); z != 0; z &= z - 1) {
        zero_scans += scans[__builtin_ctz(z)];
      }
    }
    valid = _kand_mask16(valid, _kand_mask16(nonzero, below));
    unit = _kand_mask16(
        valid, _mm512_kunpackb(_mm512_cmpeq_epi64_mask(p1, one), _mm512_cmpeq_epi64_mask(p0, one)));
    m0 = _mm512_maskz_mov_epi64(static_cast<__mmask8>(valid), m0);
    m1 = _mm512_maskz_mov_epi64(static_cast<__mmask8>(_kshiftri_mask16(valid, 8)), m1);
    sum0 = _mm512_add_epi64(sum0, m0);
    sum1 = _mm512_add_epi64(sum1, m1);
    zero_runs += zero_scans;
  }

  // The groups back, in lane order.
  const unsigned kept = _cvtmask16_u32(valid);
  const auto kept_low = static_cast<unsigned>(__builtin_popcount(kept & 0xFFu));
  _mm512_storeu_si512(groups.products,
                      _mm512_maskz_compress_epi64(static_cast<__mmask8>(kept), p0));
  _mm512_storeu_si512(groups.scans, _mm512_maskz_compress_epi64(static_cast<__mmask8>(kept), m0));
  alignas(64) std::uint64_t products[8];
  alignas(64) std::uint64_t scans[8];
  _mm512_store_si512(products, _mm512_maskz_compress_epi64(static_cast<__mmask8>(kept >> 8), p1));
  _mm512_store_si512(scans, _mm512_maskz_compress_epi64(static_cast<__mmask8>(kept >> 8), m1));
  const auto kept_high = static_cast<unsigned>(__builtin_popcount(kept >> 8));
  for (unsigned k = 0; k < kept_high; ++k) {
    groups.products[kept_low + k] = products[k];
    groups.scans[kept_low + k] = scans[k];
  }
  groups.count = kept_low + kept_high;
  alignas(64) std::uint64_t sums[8];
  _mm512_store_si512(sums, _mm512_add_epi64(sum0, sum1));
  tally.runs = zero_runs;
  for (const std::uint64_t lane : sums) tally.runs += lane;
  tally.zero_scans = zero_scans;
  return t;
}

#undef SUBARRAY_PRODUCT_AVX512

#endif

}  // namespace subarray_product::kernels::avx512
