// The table of implementations and the one choice among them: the portable
// one last and everywhere, every entry complete, the choice the first this
// CPU runs (checked against the CPU's features asked here independently),
// and lookups by name.

#include "implementation.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

namespace detail = subarray_product::detail;

TEST(Implementations, ThePortableOneIsLastAndRunsEverywhere) {
  const auto all = detail::implementations();
  // Fatal on failure, since back() on an empty table is undefined.
  ASSERT_FALSE(all.empty());
  EXPECT_STREQ(all.back().name, "portable");
  // A null reader is a valid entry: the batch tests of the integer reader hand it on to
  // extract_int32s as it is.
  EXPECT_EQ(all.back().read, nullptr);
  EXPECT_EQ(all.back().signed_stretch, &detail::signed_stretch_portable);
  EXPECT_TRUE(all.back().supported());
}

TEST(Implementations, EveryEntryHasANameAndAPositiveRunKernel) {
  for (const detail::Implementation& implementation : detail::implementations()) {
    // Fatal on failure, because the name is used for the lookup and printed in the messages below.
    ASSERT_NE(implementation.name, nullptr);
    EXPECT_NE(implementation.supported, nullptr) << implementation.name;
    EXPECT_NE(implementation.positive_run, nullptr) << implementation.name;
    // The lookup must return the address of the table's own entry, or null where this CPU cannot
    // run it. Comparing addresses also catches two supported entries that share a name, as one of
    // them would not be found.
    EXPECT_EQ(detail::find_implementation(implementation.name),
              implementation.supported() ? &implementation : nullptr)
        << implementation.name;
  }
  EXPECT_EQ(detail::find_implementation("no such family"), nullptr);
  EXPECT_EQ(detail::find_implementation(""), nullptr);
}

TEST(Implementations, TheChoiceIsTheBestThisCpuRuns) {
  const detail::Implementation& chosen = detail::best_implementation();
  EXPECT_EQ(&chosen, &detail::best_implementation()) << "chosen once";
  // Stays the expectation on a processor that neither branch below covers.
  std::string expected = "portable";
#if defined(__x86_64__)
  __builtin_cpu_init();
  // All nine features are required together: a CPU with avx512f but without avx512vbmi2 is
  // expected to fall through to avx2.
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
                      __builtin_cpu_supports("avx512vbmi") &&
                      __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi") &&
                      __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                    __builtin_cpu_supports("popcnt");
  const bool sse4 = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") &&
                    __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("popcnt");
  // Tested from the widest family down, so the first match wins. sse2 needs no query, as every
  // x86-64 CPU has it.
  expected = avx512 ? "avx512" : avx2 ? "avx2" : sse4 ? "sse4" : "sse2";
#elif defined(__aarch64__)
  expected = "neon";
#endif
  // The view compares the characters of the name, where two plain pointers would compare
  // addresses.
  EXPECT_EQ(std::string_view(chosen.name), expected);
}

}  // namespace
