// The signed-stretch kernel with SSE4.1 and SSE4.2: the AVX2 kernel's lanes
// (src/kernels/avx2/signed_stretch.cpp, after the AVX-512 kernel, which says
// why they are right), two 64-bit lanes a vector; SSE4.2 has the 64-bit
// compare.

#include <cstddef>
#include <cstdint>

#include "kernels/block.h"
#include "kernels/sse4/sse4.h"
#include "saturating.h"

#if SUBARRAY_PRODUCT_TARGET_X86_64
#include <immintrin.h>

namespace subarray_product::kernels::sse4 {
namespace {

using detail::group_survivors;
using detail::kSignedBlock;
using detail::saturating_add;
using detail::saturating_mul;

// Fewer than one element in kFewNegative negative: see signed_stretch.
constexpr std::size_t kFewNegative = 6;

// The low 64 bits of a * b in each lane: the low halves' full product plus
// the cross products shifted up (the high halves' product only reaches bit
// 64 and beyond).
__attribute__((target("sse4.2"), always_inline)) inline __m128i mullo_epi64_sse4(__m128i a,
                                                                                 __m128i b) {
  const __m128i low = _mm_mul_epu32(a, b);
  const __m128i cross = _mm_mullo_epi32(a, _mm_shuffle_epi32(b, 0xB1));
  const __m128i sum = _mm_add_epi32(cross, _mm_slli_epi64(cross, 32));
  const __m128i high = _mm_and_si128(sum, _mm_set1_epi64x(~std::int64_t{0xFFFFFFFF}));
  return _mm_add_epi64(low, high);
}

// One step of two lanes: running lanes (all ones) take the element, and
// stop running once their product reaches K; `left` counts down by one for
// each step a lane still runs after.
__attribute__((target("sse4.2"), always_inline)) inline void lazy_step_sse4(__m128i& p,
                                                                            __m128i& left,
                                                                            __m128i& running,
                                                                            __m128i x, __m128i k) {
  p = _mm_blendv_epi8(p, mullo_epi64_sse4(p, x), running);
  running = _mm_and_si128(running, _mm_cmpgt_epi64(k, p));
  left = _mm_add_epi64(left, running);  // -1 for each running lane
}

// As step_sse4 for products and elements in 32 bits (see the AVX2 kernel).
__attribute__((target("sse4.2"), always_inline)) inline void narrow_step_sse4(
    __m128i& p, __m128i& left, __m128i& running, __m128i x, __m128i k) {
  p = _mm_mul_epi32(p, x);
  running = _mm_and_si128(running, _mm_cmpgt_epi64(k, p));
  left = _mm_add_epi64(left, running);  // -1 for each running lane
}

// Lanes that run with a nonzero product, as two bits.
__attribute__((target("sse4.2"), always_inline)) inline unsigned going_on_sse4(__m128i p,
                                                                               __m128i running) {
  const __m128i at_zero = _mm_cmpeq_epi64(p, _mm_setzero_si128());
  return static_cast<unsigned>(
      _mm_movemask_pd(_mm_castsi128_pd(_mm_andnot_si128(at_zero, running))));
}

// One step of a start's lanes: as lazy_step, but the lanes that ended take
// the element too (one blend less a step). Their products are read only
// together with `running`, so they may change after the end.
__attribute__((target("sse4.2"), always_inline)) inline void step_sse4(__m128i& p, __m128i& left,
                                                                       __m128i& running, __m128i x,
                                                                       __m128i k) {
  p = mullo_epi64_sse4(p, x);
  running = _mm_and_si128(running, _mm_cmpgt_epi64(k, p));
  left = _mm_add_epi64(left, running);  // -1 for each running lane
}

}  // namespace

// As the AVX2 kernel, two lanes a vector, the starts eight at a time (four
// vectors' products, counts and masks in 12 of the 16 registers), the
// carried groups by themselves, and the survivors grouped by a scalar search.
__attribute__((target("ssse3,sse4.1,sse4.2,popcnt"))) std::size_t signed_stretch(
    const std::int32_t* a, std::size_t n, std::int64_t K, const detail::Groups& groups_in,
    detail::Scratch& scratch) {
  // A pass of the lanes lasts as long as its longest scan, and a negative
  // product lives to the next negative element. So where negative elements
  // are few (but some), a few long scans keep each pass going, and the plain
  // kernel, which pays for each step alone, is faster (docs/measurements.md).
  // Without any, no scan is negative, and positive ones end within a few
  // elements other than 1. And where three elements in four or more are
  // negative, nearly every scan takes two steps, which the plain kernel
  // takes for every start at once, without the lanes' emulated 64-bit
  // multiplies (all -20..-1: 0.85x the time).
  std::size_t negative = 0;
  for (std::size_t j = 0; j < n; ++j) negative += static_cast<std::uint32_t>(a[j]) >> 31;
  if ((negative != 0 && negative * kFewNegative < n) || 4 * negative >= 3 * n) {
    return detail::signed_stretch_portable(a, n, K, groups_in, scratch);
  }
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
  for (std::size_t j = n; j < n + 16; ++j) x[j] = 0;

  const __m128i k = _mm_set1_epi64x(K);
  const __m128i zero = _mm_setzero_si128();
  std::uint64_t runs = 0;
  std::uint64_t zero_scans = 0;

  // The carried groups, two a vector, each only while d < n.
  std::size_t kept = 0;
  for (std::size_t c = 0; c < groups; c += 2) {
    alignas(16) std::uint64_t lane[2] = {0, 0};
    alignas(16) std::int64_t live[2] = {0, 0};
    for (std::size_t l = 0; l < 2 && c + l < groups; ++l) {
      lane[l] = products[c + l];
      live[l] = -1;
    }
    __m128i p = _mm_load_si128(reinterpret_cast<const __m128i*>(lane));
    __m128i running = _mm_load_si128(reinterpret_cast<const __m128i*>(live));
    __m128i left = _mm_and_si128(running, _mm_set1_epi64x(static_cast<std::int64_t>(n)));
    for (std::size_t d = 0; d < n && going_on_sse4(p, running) != 0; ++d) {
      lazy_step_sse4(p, left, running, _mm_set1_epi64x(x[d]), k);
    }
    alignas(16) std::uint64_t lane_left[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lane), p);
    _mm_store_si128(reinterpret_cast<__m128i*>(lane_left), left);
    for (std::size_t l = 0; l < 2 && c + l < groups; ++l) {
      detail::finish_carried_group(groups_in, c + l, lane[l], lane_left[l], n, K, kept, runs,
                                   zero_scans);
    }
  }

  // The starts: past the end the elements read 0; left is n - s less the
  // steps counted; a lane at 0 counts n - s.
  constexpr std::size_t kPass = 8;
  // As in the AVX2 kernel: a product in [-2^(31 - 3 bits), 2^(31 - 3 bits))
  // takes four steps in 32-bit multiplies.
  const auto bits = static_cast<unsigned>(32 - __builtin_clz(magnitudes | 1));
  constexpr unsigned kNarrowSteps = 4;
  const std::int64_t narrow =
      (kNarrowSteps - 1) * bits < 31 ? std::int64_t{1} << (31 - (kNarrowSteps - 1) * bits) : 0;
  const __m128i below_narrow = _mm_set1_epi64x(narrow - 1);
  const __m128i minus_narrow = _mm_set1_epi64x(-narrow);
  std::uint64_t zeroed[kSignedBlock / 64] = {};
  __m128i not_counted = zero;
  const __m128i offsets = _mm_set_epi64x(1, 0);
  for (std::size_t b = 0; b < n; b += kPass) {
    __m128i p[4];
    __m128i left[4];
    __m128i running[4];
    for (std::size_t v = 0; v < 4; ++v) {
      const auto first = static_cast<std::int64_t>(n) - static_cast<std::int64_t>(b + 2 * v);
      left[v] = _mm_sub_epi64(_mm_set1_epi64x(first), offsets);
      running[v] = _mm_cmpgt_epi64(left[v], zero);
      left[v] = _mm_and_si128(left[v], running[v]);
      p[v] = _mm_set1_epi64x(1);
    }
    std::size_t d = 0;
    // Narrow steps while they are exact, as in the AVX2 kernel.
    for (bool going = narrow != 0; going; d += kNarrowSteps) {
      unsigned wide = 0;
      for (std::size_t v = 0; v < 4; ++v) {
        const __m128i outside =
            _mm_or_si128(_mm_cmpgt_epi64(p[v], below_narrow), _mm_cmpgt_epi64(minus_narrow, p[v]));
        wide |= static_cast<unsigned>(
            _mm_movemask_pd(_mm_castsi128_pd(_mm_and_si128(outside, running[v]))));
      }
      if (wide != 0) break;
      for (std::size_t e = 0; e < kNarrowSteps; ++e) {
        for (std::size_t v = 0; v < 4; ++v) {
          const auto* at = reinterpret_cast<const __m128i*>(x + b + 2 * v + d + e);
          narrow_step_sse4(p[v], left[v], running[v], _mm_loadu_si128(at), k);
        }
      }
      unsigned any = 0;
      for (std::size_t v = 0; v < 4; ++v) any |= going_on_sse4(p[v], running[v]);
      going = any != 0;
    }
    for (;; d += 2) {
      if (narrow != 0) {
        unsigned any = 0;
        for (std::size_t v = 0; v < 4; ++v) any |= going_on_sse4(p[v], running[v]);
        if (any == 0) break;
      }
      for (std::size_t v = 0; v < 4; ++v) {
        const auto* at = reinterpret_cast<const __m128i*>(x + b + 2 * v + d);
        step_sse4(p[v], left[v], running[v], _mm_loadu_si128(at), k);
      }
      for (std::size_t v = 0; v < 4; ++v) {
        const auto* at = reinterpret_cast<const __m128i*>(x + b + 2 * v + d + 1);
        step_sse4(p[v], left[v], running[v], _mm_loadu_si128(at), k);
      }
      unsigned any = 0;
      for (std::size_t v = 0; v < 4; ++v) any |= going_on_sse4(p[v], running[v]);
      if (any == 0) break;
    }
    // The pass's marks together, its counts in a vector (as the AVX2 kernel).
    std::uint64_t pass_zeroed = 0;
    for (std::size_t v = 0; v < 4; ++v) {
      const __m128i at_zero = _mm_and_si128(_mm_cmpeq_epi64(p[v], zero), running[v]);
      not_counted = _mm_add_epi64(not_counted, _mm_andnot_si128(at_zero, left[v]));
      pass_zeroed |= static_cast<std::uint64_t>(_mm_movemask_pd(_mm_castsi128_pd(at_zero)))
                     << (2 * v);
    }
    zeroed[b / 64] |= pass_zeroed << (b % 64);
  }
  alignas(16) std::uint64_t lane_left[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(lane_left), not_counted);
  runs = saturating_add(runs, n * (n + 1) / 2 - (lane_left[0] + lane_left[1]));

  zero_scans = saturating_add(zero_scans, group_survivors(x, n, zeroed, scratch.work.suffix, out));
  out.runs = runs;
  out.zero_scans = zero_scans;
  return kept;
}

}  // namespace subarray_product::kernels::sse4
#endif
