// The input classes of the benchmarks, made reproducibly from a seed.

#ifndef SUBARRAY_PRODUCT_BENCH_INPUTS_H
#define SUBARRAY_PRODUCT_BENCH_INPUTS_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

namespace subarray_product::bench {

// Where the literal scan is quadratic, then where it is already linear.
inline constexpr std::string_view kClasses[] = {
    "ones",        // all 1
    "plus_minus",  // random 1 and -1
    "small",       // random from -3..5, 15, 16, 17 (zeros, signs)
    "negative",    // one in 64 is -2, a quarter of the rest 2, the others 1
    "1_20",        // random 1..20
    "int32",       // random 32-bit values
    "twos",        // all 2
    "1_2",         // 1, 2, 1, 2, ...
    "ones_among",  // half 1, half random 2..21
    // Signs and zeros among small values.
    "m16_16",        // random -16..16
    "all_negative",  // random -20..-1
    "1_20_neg10",    // random 1..20, one in ten negated
    // Mostly positive, with rare breaks of other kinds.
    "1_20_zero16",    // random 1..20, one in 16 is 0
    "negative_zero",  // as negative, with 0 in place of -2
    "1_20_neg256",    // random 1..20, one in 256 is a random -20..-1
    "1_2_neg1000",    // as negative, one in 1000 is -3
    "1_4_neg40",      // random 1..4, every 40th is -1
    "1_20_neg20",     // random 1..20, every 20th negated
    // Small magnitudes, where scans live long.
    "1_3_neg10",    // random 1..3, one in ten negated
    "1_2_minus64",  // random 1 and 2, one in 64 is -1
    "m1_1",         // random -1, 0 and 1
    // Scans that live long among many others: magnitudes of 1 and 2.
    "units_twos",    // random 1 and -1, one in four 2 or -2
    "units_twos16",  // random 1 and -1, one in 16 2 or -2
    "units_twos64",  // random 1 and -1, one in 64 2 or -2
    "minus_1_2",     // random -1 and -2
};

// An empty vector for an unknown class.
inline std::vector<std::int32_t> make_input(std::string_view name, std::size_t n,
                                            std::uint64_t seed = 1) {
  std::mt19937_64 rng(seed);
  std::vector<std::int32_t> v(n);
  auto uniform = [&rng](std::int32_t lo, std::int32_t hi) {
    return std::uniform_int_distribution<std::int32_t>(lo, hi)(rng);
  };
  static constexpr std::int32_t kSmall[] = {-3, -2, -1, 0, 1, 2, 3, 4, 5, 15, 16, 17};
  for (std::size_t i = 0; i < n; ++i) {
    std::int32_t& x = v[i];
    if (name == "ones") {
      x = 1;
    } else if (name == "plus_minus") {
      x = uniform(0, 1) != 0 ? 1 : -1;
    } else if (name == "small") {
      x = kSmall[uniform(0, 11)];
    } else if (name == "negative") {
      x = uniform(0, 63) == 0 ? -2 : uniform(0, 3) == 0 ? 2 : 1;
    } else if (name == "1_20") {
      x = uniform(1, 20);
    } else if (name == "int32") {
      x = uniform(INT32_MIN, INT32_MAX);
    } else if (name == "twos") {
      x = 2;
    } else if (name == "1_2") {
      x = i % 2 == 0 ? 1 : 2;
    } else if (name == "ones_among") {
      x = uniform(0, 1) != 0 ? 1 : uniform(2, 21);
    } else if (name == "m16_16") {
      x = uniform(-16, 16);
    } else if (name == "all_negative") {
      x = uniform(-20, -1);
    } else if (name == "1_20_neg10") {
      x = uniform(0, 9) == 0 ? -uniform(1, 20) : uniform(1, 20);
    } else if (name == "1_20_zero16") {
      x = uniform(0, 15) == 0 ? 0 : uniform(1, 20);
    } else if (name == "negative_zero") {
      x = uniform(0, 63) == 0 ? 0 : uniform(0, 3) == 0 ? 2 : 1;
    } else if (name == "1_20_neg256") {
      x = uniform(0, 255) == 0 ? uniform(-20, -1) : uniform(1, 20);
    } else if (name == "1_2_neg1000") {
      x = uniform(0, 999) == 0 ? -3 : uniform(0, 3) == 0 ? 2 : 1;
    } else if (name == "1_20_neg20") {
      // The scans that pass a negative element wrap around before the next.
      x = i % 20 == 19 ? -uniform(1, 20) : uniform(1, 20);
    } else if (name == "1_4_neg40") {
      x = i % 40 == 39 ? -1 : uniform(1, 4);
    } else if (name == "1_3_neg10") {
      x = uniform(0, 9) == 0 ? -uniform(1, 3) : uniform(1, 3);
    } else if (name == "1_2_minus64") {
      x = uniform(0, 63) == 0 ? -1 : uniform(1, 2);
    } else if (name == "m1_1") {
      x = uniform(-1, 1);
    } else if (name == "units_twos" || name == "units_twos16" || name == "units_twos64") {
      const std::int32_t one_in = name == "units_twos" ? 4 : name == "units_twos16" ? 16 : 64;
      x = uniform(0, one_in - 1) == 0 ? 2 : 1;
      if (uniform(0, 1) != 0) x = -x;
    } else if (name == "minus_1_2") {
      x = -uniform(1, 2);
    } else {
      return {};
    }
  }
  return v;
}

}  // namespace subarray_product::bench

#endif  // SUBARRAY_PRODUCT_BENCH_INPUTS_H
