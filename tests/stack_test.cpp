// The counter and both array routines on a 16 KiB stack, as a thread of a
// small-stack pool (or musl's default) gives them: on inputs that take every
// path of the counter (positive runs, units, signed stretches, zeros,
// wrapped products) with the kernels of every implementation this CPU runs.
// The stack is mapped with an unmapped page below it, so that running past
// it is a crash rather than a silent overwrite. (ucontext rather than a
// thread: pthreads refuse stacks below PTHREAD_STACK_MIN, 128 KiB on some
// targets.)

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "implementation.h"
#include "literal_scan.h"
#include "subarray-product.h"

#if defined(__SANITIZE_ADDRESS__)
#define SUBARRAY_PRODUCT_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SUBARRAY_PRODUCT_UNDER_SANITIZER 1
#endif
#endif

namespace {

namespace detail = subarray_product::detail;

constexpr std::size_t kStackBytes = 16 * 1024;

// What the small stack runs, and what it found.
struct Job {
  const std::vector<std::int32_t>* elements;
  const detail::Implementation* implementation;
  std::int64_t streamed;
  std::int64_t array;
  int classic;
};

ucontext_t caller;
ucontext_t callee;
Job* job = nullptr;

void run_job() {
  const std::vector<std::int32_t>& a = *job->elements;
  subarray_product::RunCounter counter(16, *job->implementation);
  for (std::size_t pos = 0; pos < a.size(); pos += 16384) {
    counter.push(std::span(a).subspan(pos, std::min<std::size_t>(16384, a.size() - pos)));
  }
  counter.push_zeros(3);
  job->streamed = counter.count();
  job->array = count_SubArray_Product_Less_Than_K(a, 16);
  job->classic = count_SubArray_Product_Less_Than_K(const_cast<int*>(a.data()),
                                                    static_cast<int>(a.size()), 16);
}

// Runs `j` on a fresh 16 KiB stack with a guard page below it.
void on_small_stack(Job& j) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t guard = page;
  const std::size_t bytes = guard + ((kStackBytes + page - 1) / page) * page;
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  ASSERT_EQ(::mprotect(memory, guard, PROT_NONE), 0);
  job = &j;
  ASSERT_EQ(::getcontext(&callee), 0);
  callee.uc_stack.ss_sp = static_cast<char*>(memory) + guard;
  callee.uc_stack.ss_size = kStackBytes;
  callee.uc_link = &caller;
  ::makecontext(&callee, run_job, 0);
  ASSERT_EQ(::swapcontext(&caller, &callee), 0);
  ::munmap(memory, bytes);
}

std::vector<std::int32_t> mixed_input() {
  std::mt19937_64 rng(41);
  std::vector<std::int32_t> a;
  const auto add = [&](std::size_t n, auto value) {
    for (std::size_t k = 0; k < n; ++k) a.push_back(value());
  };
  std::uniform_int_distribution<std::int32_t> one_to_twenty(1, 20);
  std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX);
  std::uniform_int_distribution<std::int32_t> small(-16, 16);
  std::uniform_int_distribution<int> coin(0, 1);
  for (int round = 0; round < 3; ++round) {
    add(5000, [&] { return one_to_twenty(rng); });       // positive runs
    add(3000, [&] { return coin(rng) != 0 ? 1 : -1; });  // units
    add(3000, [&] { return any(rng); });                 // signed stretches
    add(3000, [&] { return small(rng); });
    add(100, [] { return 0; });
    // 1 - 2^22 and 1 + 2^22 alternating: wrapped products, many groups.
    add(200, [&, k = 0]() mutable { return (k++ % 2 == 0) ? 1 - (1 << 22) : 1 + (1 << 22); });
  }
  return a;
}

TEST(SmallStack, CounterAndArrayRoutinesRunOnSixteenKiB) {
#if defined(SUBARRAY_PRODUCT_UNDER_SANITIZER)
  GTEST_SKIP() << "sanitizers enlarge every frame";
#endif
  const std::vector<std::int32_t> a = mixed_input();
  std::vector<std::int32_t> with_zeros = a;
  with_zeros.resize(a.size() + 3, 0);
  const auto expected_array =
      static_cast<std::int64_t>(subarray_product::reference::literal_count(a, 16));
  const auto expected_streamed =
      static_cast<std::int64_t>(subarray_product::reference::literal_count(with_zeros, 16));
  for (const detail::Implementation& implementation : detail::implementations()) {
    if (!implementation.supported()) continue;
    Job j{&a, &implementation, -1, -1, -1};
    on_small_stack(j);
    EXPECT_EQ(j.streamed, expected_streamed) << implementation.name;
    EXPECT_EQ(j.array, expected_array) << implementation.name;
    EXPECT_EQ(j.classic, expected_array) << implementation.name;
  }
}

}  // namespace
