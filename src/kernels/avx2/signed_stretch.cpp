// The signed-stretch kernel with AVX2: the AVX-512 kernel's lanes
// (src/kernels/avx512/signed_stretch.cpp, which says why they are right),
// four 64-bit lanes a vector.

#include <cstddef>
#include <cstdint>

#include "kernels/avx2/avx2.h"
#include "kernels/block.h"
#include "saturating.h"

#if SUBARRAY_PRODUCT_TARGET_X86_64
#include <immintrin.h>

namespace subarray_product::kernels::avx2 {
namespace {

using detail::group_survivors;
using detail::kSignedBlock;
using detail::saturating_add;
using detail::saturating_mul;

// The low 64 bits of a * b in each lane, without AVX-512's multiply: the
// low halves' full product plus the cross products shifted up (the high
// halves' product only reaches bit 64 and beyond).
__attribute__((target("avx2"), always_inline)) inline __m256i mullo_epi64_avx2(__m256i a,
                                                                               __m256i b) {
  const __m256i low = _mm256_mul_epu32(a, b);
  const __m256i cross = _mm256_mullo_epi32(a, _mm256_shuffle_epi32(b, 0xB1));
  const __m256i sum = _mm256_add_epi32(cross, _mm256_slli_epi64(cross, 32));
  const __m256i high = _mm256_and_si256(sum, _mm256_set1_epi64x(~std::int64_t{0xFFFFFFFF}));
  return _mm256_add_epi64(low, high);
}

// One step of four lanes, as lazy_step: running lanes are all ones.
__attribute__((target("avx2"), always_inline)) inline void lazy_step_avx2(__m256i& p, __m256i& left,
                                                                          __m256i& running,
                                                                          __m256i x, __m256i k) {
  p = _mm256_blendv_epi8(p, mullo_epi64_avx2(p, x), running);
  running = _mm256_and_si256(running, _mm256_cmpgt_epi64(k, p));
  left = _mm256_add_epi64(left, running);  // -1 for each running lane
}

// As step_avx2 for products and elements in 32 bits: one multiply of their
// low halves, signed, is the exact product.
__attribute__((target("avx2"), always_inline)) inline void narrow_step_avx2(__m256i& p,
                                                                            __m256i& left,
                                                                            __m256i& running,
                                                                            __m256i x, __m256i k) {
  p = _mm256_mul_epi32(p, x);
  running = _mm256_and_si256(running, _mm256_cmpgt_epi64(k, p));
  left = _mm256_add_epi64(left, running);  // -1 for each running lane
}

// Lanes that run with a nonzero product, as four bits.
__attribute__((target("avx2"), always_inline)) inline unsigned going_on_avx2(__m256i p,
                                                                             __m256i running) {
  const __m256i at_zero = _mm256_cmpeq_epi64(p, _mm256_setzero_si256());
  return static_cast<unsigned>(
      _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_andnot_si256(at_zero, running))));
}

// One step of a start's lanes: as lazy_step, but the lanes that ended take
// the element too (one blend less a step). Their products are read only
// together with `running`, so they may change after the end.
__attribute__((target("avx2"), always_inline)) inline void step_avx2(__m256i& p, __m256i& left,
                                                                     __m256i& running, __m256i x,
                                                                     __m256i k) {
  p = mullo_epi64_avx2(p, x);
  running = _mm256_and_si256(running, _mm256_cmpgt_epi64(k, p));
  left = _mm256_add_epi64(left, running);  // -1 for each running lane
}

}  // namespace

// As the AVX-512 kernel, four lanes a vector, the starts sixteen at a time
// (AVX2 has 16 vector registers: the four vectors' products, counts and
// masks), the carried groups by themselves, and the survivors grouped by a
// scalar search.
__attribute__((target("avx2,popcnt"))) std::size_t signed_stretch(const std::int32_t* a,
                                                                  std::size_t n, std::int64_t K,
                                                                  const detail::Groups& groups_in,
                                                                  detail::Scratch& scratch) {
  std::uint64_t* const products = groups_in.products;
  const std::size_t groups = groups_in.count;
  std::int64_t* const x = scratch.work.x;
  detail::BlockCount& out = scratch.count;
  // The elements sign-extended, then 0s past the end (as far as the last
  // pass's loads after its last step reach).
  std::uint32_t magnitudes = 0;  // the elements' magnitudes or-ed: below 2^bit_length
  for (std::size_t j = 0; j < n; ++j) {
    x[j] = a[j];
    magnitudes |=
        a[j] < 0 ? 0u - static_cast<std::uint32_t>(a[j]) : static_cast<std::uint32_t>(a[j]);
  }
  for (std::size_t j = n; j < n + 24; ++j) x[j] = 0;

  const __m256i k = _mm256_set1_epi64x(K);
  const __m256i zero = _mm256_setzero_si256();
  std::uint64_t runs = 0;
  std::uint64_t zero_scans = 0;

  // The carried groups, four a vector, each only while d < n.
  std::size_t kept = 0;
  for (std::size_t c = 0; c < groups; c += 4) {
    alignas(32) std::uint64_t lane[4] = {0, 0, 0, 0};
    alignas(32) std::int64_t live[4] = {0, 0, 0, 0};
    for (std::size_t l = 0; l < 4 && c + l < groups; ++l) {
      lane[l] = products[c + l];
      live[l] = -1;
    }
    __m256i p = _mm256_load_si256(reinterpret_cast<const __m256i*>(lane));
    __m256i running = _mm256_load_si256(reinterpret_cast<const __m256i*>(live));
    __m256i left = _mm256_and_si256(running, _mm256_set1_epi64x(static_cast<std::int64_t>(n)));
    for (std::size_t d = 0; d < n && going_on_avx2(p, running) != 0; ++d) {
      lazy_step_avx2(p, left, running, _mm256_set1_epi64x(x[d]), k);
    }
    alignas(32) std::uint64_t lane_left[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lane), p);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lane_left), left);
    for (std::size_t l = 0; l < 4 && c + l < groups; ++l) {
      detail::finish_carried_group(groups_in, c + l, lane[l], lane_left[l], n, K, kept, runs,
                                   zero_scans);
    }
  }

  // The starts, as in the AVX-512 kernel: past the end the elements read 0;
  // left is n - s less the steps counted; a lane at 0 counts n - s.
  constexpr std::size_t kPass = 16;
  // With every element's magnitude below 2^bits, a product in [-2^(31 -
  // 3 bits), 2^(31 - 3 bits)) stays in 32 bits for three steps: so the four
  // steps from there take one 32-bit multiply each (narrow_step_avx2).
  const auto bits = static_cast<unsigned>(32 - __builtin_clz(magnitudes | 1));
  constexpr unsigned kNarrowSteps = 4;
  const std::int64_t narrow =
      (kNarrowSteps - 1) * bits < 31 ? std::int64_t{1} << (31 - (kNarrowSteps - 1) * bits) : 0;
  const __m256i below_narrow = _mm256_set1_epi64x(narrow - 1);
  const __m256i minus_narrow = _mm256_set1_epi64x(-narrow);
  std::uint64_t zeroed[kSignedBlock / 64] = {};
  __m256i not_counted = zero;
  const __m256i offsets = _mm256_setr_epi64x(0, 1, 2, 3);
  for (std::size_t b = 0; b < n; b += kPass) {
    __m256i p[4];
    __m256i left[4];
    __m256i running[4];
    for (std::size_t v = 0; v < 4; ++v) {
      const auto first = static_cast<std::int64_t>(n) - static_cast<std::int64_t>(b + 4 * v);
      left[v] = _mm256_sub_epi64(_mm256_set1_epi64x(first), offsets);
      running[v] = _mm256_cmpgt_epi64(left[v], zero);
      left[v] = _mm256_and_si256(left[v], running[v]);
      p[v] = _mm256_set1_epi64x(1);
    }
    std::size_t d = 0;
    // While every running product is in [-narrow, narrow), four steps at a
    // time in 32-bit multiplies; then the 64-bit ones.
    for (bool going = narrow != 0; going; d += kNarrowSteps) {
      unsigned wide = 0;
      for (std::size_t v = 0; v < 4; ++v) {
        const __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi64(p[v], below_narrow),
                                                _mm256_cmpgt_epi64(minus_narrow, p[v]));
        wide |= static_cast<unsigned>(
            _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_and_si256(outside, running[v]))));
      }
      if (wide != 0) break;
      for (std::size_t e = 0; e < kNarrowSteps; ++e) {
        for (std::size_t v = 0; v < 4; ++v) {
          const auto* at = reinterpret_cast<const __m256i*>(x + b + 4 * v + d + e);
          narrow_step_avx2(p[v], left[v], running[v], _mm256_loadu_si256(at), k);
        }
      }
      unsigned any = 0;
      for (std::size_t v = 0; v < 4; ++v) any |= going_on_avx2(p[v], running[v]);
      going = any != 0;
    }
    for (;; d += 2) {
      if (narrow != 0) {
        unsigned any = 0;
        for (std::size_t v = 0; v < 4; ++v) any |= going_on_avx2(p[v], running[v]);
        if (any == 0) break;
      }
      for (std::size_t v = 0; v < 4; ++v) {
        const auto* at = reinterpret_cast<const __m256i*>(x + b + 4 * v + d);
        step_avx2(p[v], left[v], running[v], _mm256_loadu_si256(at), k);
      }
      for (std::size_t v = 0; v < 4; ++v) {
        const auto* at = reinterpret_cast<const __m256i*>(x + b + 4 * v + d + 1);
        step_avx2(p[v], left[v], running[v], _mm256_loadu_si256(at), k);
      }
      unsigned any = 0;
      for (std::size_t v = 0; v < 4; ++v) any |= going_on_avx2(p[v], running[v]);
      if (any == 0) break;
    }
    // The pass's marks together (one store a pass: the stores of one pass
    // and the next would wait on one another), its counts in a vector.
    std::uint64_t pass_zeroed = 0;
    for (std::size_t v = 0; v < 4; ++v) {
      const __m256i at_zero = _mm256_and_si256(_mm256_cmpeq_epi64(p[v], zero), running[v]);
      not_counted = _mm256_add_epi64(not_counted, _mm256_andnot_si256(at_zero, left[v]));
      pass_zeroed |= static_cast<std::uint64_t>(_mm256_movemask_pd(_mm256_castsi256_pd(at_zero)))
                     << (4 * v);
    }
    zeroed[b / 64] |= pass_zeroed << (b % 64);
  }
  alignas(32) std::uint64_t lane_left[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lane_left), not_counted);
  runs = saturating_add(
      runs, n * (n + 1) / 2 - (lane_left[0] + lane_left[1] + lane_left[2] + lane_left[3]));

  zero_scans = saturating_add(zero_scans, group_survivors(x, n, zeroed, scratch.work.suffix, out));
  out.runs = runs;
  out.zero_scans = zero_scans;
  return kept;
}

}  // namespace subarray_product::kernels::avx2
#endif
