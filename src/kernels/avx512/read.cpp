// The AVX-512 window kernel (F, BW, VL, VBMI, VBMI2, with BMI2). A 64-byte
// window is classified into digit, white-space and sign bit masks, and cut at
// its last white space (or at its first byte that can start no number), so
// that every number starting before the cut ends before it. The positions of
// the digit runs are compressed out of a 0 .. 63 index vector, and one byte
// permute gathers each run's digits right-aligned into a fixed-width lane,
// zeros in front. The lane width is picked per window from its longest run
// (2, 4 or 8 bytes, and for 9 or 10 digits two 8-byte lanes), and the lanes are turned into values
// by multiply-add steps: pairs, quadruples, then 10^4 and 10^8. The signs are the minus bits in
// front of the runs, gathered by pext. There is no branch per number.
//
// Everything here is compiled for the AVX-512 target by attribute only, and
// every helper is inlined into the kernel or local to this file, so that no
// code with these instructions can be shared with (and picked by the linker
// for) the rest of the program.

#include <cstddef>
#include <cstdint>

#include "kernels/avx512/avx512.h"
#include "kernels/reader_helpers.h"

#if SUBARRAY_PRODUCT_TARGET_X86_64
#include <immintrin.h>
#endif

// GCC 12's AVX-512 intrinsics start from an "undefined" register, which
// -Wmaybe-uninitialized takes for a read of an uninitialised variable (GCC
// bug 105593). Nothing here reads one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace subarray_product::kernels::avx512 {

#if SUBARRAY_PRODUCT_TARGET_X86_64

#define SUBARRAY_PRODUCT_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))
#define SUBARRAY_PRODUCT_INLINE [[gnu::always_inline]] inline SUBARRAY_PRODUCT_AVX512

namespace {

constexpr std::size_t kWindowBytes = 64;

struct alignas(64) ByteTable {
  std::int8_t b[64];
};

// Lane t / W of each byte t: which run a byte of a W-byte lane belongs to.
constexpr ByteTable lane_of_byte(int width) {
  ByteTable t{};
  for (int i = 0; i < 64; ++i) t.b[i] = static_cast<std::int8_t>(i / width);
  return t;
}

// The offset of each lane byte from the lane's last one: -(W - 1) .. 0.
constexpr ByteTable offset_in_lane(int width) {
  ByteTable t{};
  for (int i = 0; i < 64; ++i) t.b[i] = static_cast<std::int8_t>(i % width - (width - 1));
  return t;
}

constexpr ByteTable kIota = lane_of_byte(1);
constexpr ByteTable kLane[] = {lane_of_byte(2), lane_of_byte(4), lane_of_byte(8)};
constexpr ByteTable kOffset[] = {offset_in_lane(2), offset_in_lane(4), offset_in_lane(8)};

SUBARRAY_PRODUCT_INLINE __m512i load(const ByteTable& t) { return _mm512_load_si512(t.b); }

// What a window holds: the digits with '0' subtracted (other bytes are
// garbage, never gathered), the last and first byte of each run that is
// read, compressed to the front (zeros after them), and the runs' signs.
struct Runs {
  __m512i digits;
  __m512i ends;
  __m512i starts;
  std::uint32_t negative;  // bit k: run k has a minus in front
};

// For W-byte lanes of runs first .. first + 64 / W - 1 (`group` indexes
// kLane and kOffset): the window byte each lane byte is taken from, which
// right-aligns the run's last digit in the lane, and the run's first digit.
struct LaneBytes {
  __m512i at;
  __m512i start;
};

SUBARRAY_PRODUCT_INLINE LaneBytes lane_bytes(const Runs& runs, int group, int first) {
  const __m512i lane =
      _mm512_add_epi8(load(kLane[group]), _mm512_set1_epi8(static_cast<char>(first)));
  return {_mm512_add_epi8(_mm512_permutexvar_epi8(lane, runs.ends), load(kOffset[group])),
          _mm512_permutexvar_epi8(lane, runs.starts)};
}

// The digits at `at`, zero where `at` is before the run (even negative).
SUBARRAY_PRODUCT_INLINE __m512i gather(const Runs& runs, __m512i at, __m512i start) {
  return _mm512_maskz_permutexvar_epi8(_mm512_cmpge_epi8_mask(at, start), at, runs.digits);
}

// The digits of the runs of lane_bytes(runs, group, first), right-aligned in
// their lanes with zeros in front.
SUBARRAY_PRODUCT_INLINE __m512i gather_lanes(const Runs& runs, int group, int first) {
  const LaneBytes lanes = lane_bytes(runs, group, first);
  return gather(runs, lanes.at, lanes.start);
}

// Digit pairs to 16-bit values, then 16-bit pairs to 32-bit values.
SUBARRAY_PRODUCT_INLINE __m512i pairs(__m512i lanes) {
  return _mm512_maddubs_epi16(lanes, _mm512_set1_epi16(0x010A));
}
SUBARRAY_PRODUCT_INLINE __m512i quadruples(__m512i lanes) {
  return _mm512_madd_epi16(pairs(lanes), _mm512_set1_epi32(0x00010064));
}
// Adjacent 32-bit values of 4 digits each to 64-bit values of 8.
SUBARRAY_PRODUCT_INLINE __m512i octuples(__m512i lanes) {
  const __m512i q = quadruples(lanes);
  return _mm512_add_epi64(_mm512_mul_epu32(q, _mm512_set1_epi64(10000)), _mm512_srli_epi64(q, 32));
}

SUBARRAY_PRODUCT_INLINE void store16(std::int32_t* out, __m512i values, std::uint32_t negative,
                                     std::uint32_t keep) {
  const auto neg = static_cast<__mmask16>(negative);
  values = _mm512_mask_sub_epi32(values, neg, _mm512_setzero_si512(), values);
  _mm512_mask_storeu_epi32(out, static_cast<__mmask16>(keep), values);
}

// Stores the first n values of runs of up to 2 digits.
SUBARRAY_PRODUCT_INLINE void store_width2(const Runs& runs, unsigned n, std::int32_t* out) {
  const __m512i values = pairs(gather_lanes(runs, 0, 0));
  const auto keep = static_cast<std::uint32_t>(low_bits_of(n));
  store16(out, _mm512_cvtepu16_epi32(_mm512_castsi512_si256(values)), runs.negative, keep);
  if (n > 16) {
    store16(out + 16, _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(values, 1)),
            runs.negative >> 16, keep >> 16);
  }
}

// Up to 4 digits.
SUBARRAY_PRODUCT_INLINE void store_width4(const Runs& runs, unsigned n, std::int32_t* out) {
  const auto keep = static_cast<std::uint32_t>(low_bits_of(n));
  store16(out, quadruples(gather_lanes(runs, 1, 0)), runs.negative, keep);
  if (n > 16)
    store16(out + 16, quadruples(gather_lanes(runs, 1, 16)), runs.negative >> 16, keep >> 16);
}

// Up to 8 digits.
SUBARRAY_PRODUCT_INLINE void store_width8(const Runs& runs, unsigned n, std::int32_t* out) {
  const auto keep = static_cast<std::uint32_t>(low_bits_of(n));
  for (unsigned first = 0; first < n; first += 8) {
    __m256i values =
        _mm512_cvtepi64_epi32(octuples(gather_lanes(runs, 2, static_cast<int>(first))));
    const auto neg = static_cast<__mmask8>(runs.negative >> first);
    values = _mm256_mask_sub_epi32(values, neg, _mm256_setzero_si256(), values);
    _mm256_mask_storeu_epi32(out + first, static_cast<__mmask8>(keep >> first), values);
  }
}

// Up to 10 digits, eight numbers at a time: the last 8 digits of each in an
// 8-byte lane as for store_width8, and the two before them (the 8-byte lane
// 8 bytes further left, of which only the last two bytes can be digits) as
// one pair. Stops at the first value outside int32_t, and returns how many
// it stored.
SUBARRAY_PRODUCT_INLINE unsigned store_width10(const Runs& runs, unsigned n, std::int32_t* out) {
  for (unsigned first = 0; first < n; first += 8) {
    const LaneBytes lanes = lane_bytes(runs, 2, static_cast<int>(first));
    const __m512i low = gather(runs, lanes.at, lanes.start);
    const __m512i high = gather(runs, _mm512_sub_epi8(lanes.at, _mm512_set1_epi8(8)), lanes.start);
    const __m512i values = _mm512_add_epi64(
        octuples(low),
        _mm512_mul_epu32(_mm512_srli_epi64(pairs(high), 48), _mm512_set1_epi64(100000000)));
    const auto negative = static_cast<__mmask8>(runs.negative >> first);
    const __m512i limit = _mm512_mask_blend_epi64(negative, _mm512_set1_epi64(INT32_MAX),
                                                  _mm512_set1_epi64(std::int64_t{1} << 31));
    const auto over = static_cast<unsigned>(_mm512_cmpgt_epu64_mask(values, limit));
    unsigned count = n - first < 8 ? n - first : 8;
    if ((over & low_bits_of(count)) != 0) count = static_cast<unsigned>(__builtin_ctz(over));
    __m256i v = _mm512_cvtepi64_epi32(values);
    v = _mm256_mask_sub_epi32(v, negative, _mm256_setzero_si256(), v);
    _mm256_mask_storeu_epi32(out + first, static_cast<__mmask8>(low_bits_of(count)), v);
    if (count < 8) return first + count;
  }
  return n;
}

SUBARRAY_PRODUCT_AVX512 std::size_t read_windows(const unsigned char* begin,
                                                 const unsigned char* end, std::int32_t* out,
                                                 std::size_t room, std::size_t& consumed) {
  const unsigned char* p = begin;
  std::size_t stored = 0;
  while (stored < room && static_cast<std::size_t>(end - p) >= kWindowBytes) {
    const __m512i bytes = _mm512_loadu_si512(p);
    const __m512i digits = _mm512_sub_epi8(bytes, _mm512_set1_epi8('0'));
    const std::uint64_t digit = _mm512_cmplt_epu8_mask(digits, _mm512_set1_epi8(10));
    const std::uint64_t space =
        _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(' ')) |
        _mm512_cmplt_epu8_mask(_mm512_sub_epi8(bytes, _mm512_set1_epi8('\t')), _mm512_set1_epi8(5));
    const std::uint64_t minus = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('-'));
    const std::uint64_t sign = minus | _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('+'));
    const WindowCut w = cut_window(digit, space, sign);
    if (w.cut == 0) break;
    const unsigned cut = w.cut;
    const unsigned limit = w.limit;
    const std::uint64_t run_digit = w.run_digit;
    const std::uint64_t run_start = w.run_start;
    const std::uint64_t at_least2 = w.at_least2;
    const std::uint64_t at_least4 = w.at_least4;
    const std::uint64_t at_least8 = w.at_least8;
    const std::uint64_t read_start = w.read_start;
    const std::uint64_t read_end = w.read_end;
    const unsigned runs_read = w.runs_read;
    const std::size_t left = room - stored;
    unsigned n = runs_read < left ? runs_read : static_cast<unsigned>(left);

    if (n != 0) {
      const __m512i iota = load(kIota);
      const Runs runs{digits, _mm512_maskz_compress_epi8(read_end, iota),
                      _mm512_maskz_compress_epi8(read_start, iota),
                      static_cast<std::uint32_t>(_pext_u64(run_start & (minus << 1), read_start))};
      const std::uint64_t read_digit = run_digit & low_bits_of(limit);
      std::int32_t* const to = out + stored;
      if ((at_least8 & (read_digit >> 8)) != 0) {
        n = store_width10(runs, n, to);
      } else if ((at_least4 & (read_digit >> 4)) != 0) {
        store_width8(runs, n, to);
      } else if ((at_least2 & (read_digit >> 2)) != 0) {
        store_width4(runs, n, to);
      } else {
        store_width2(runs, n, to);
      }
      stored += n;
    }
    if (n == runs_read && limit == cut && stored < room) {
      p += cut;  // everything before the cut read; on from there
      continue;
    }
    // Stopped before a run, or the room is full: consumed exactly through
    // the last number stored (or nothing, for the byte loop).
    if (n != 0)
      p += 64 - static_cast<unsigned>(__builtin_clzll(_pdep_u64(low_bits_of(n), read_end)));
    break;
  }
  consumed = static_cast<std::size_t>(p - begin);
  return stored;
}

}  // namespace

std::size_t read(const unsigned char* begin, const unsigned char* end, std::int32_t* out,
                 std::size_t room, std::size_t& consumed) {
  return read_windows(begin, end, out, room, consumed);
}

#undef SUBARRAY_PRODUCT_INLINE
#undef SUBARRAY_PRODUCT_AVX512

#endif

}  // namespace subarray_product::kernels::avx512
