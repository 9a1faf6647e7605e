// Memory running out, on demand: while a FailingAllocations lives, every
// allocation of the test program fails, the library's included, since
// failing_allocations.cpp replaces the global operator new for the whole
// program.

#ifndef SUBARRAY_PRODUCT_TESTS_FAILING_ALLOCATIONS_H
#define SUBARRAY_PRODUCT_TESTS_FAILING_ALLOCATIONS_H

namespace failing_allocations {

// Set while allocations fail.
extern bool active;

struct FailingAllocations {
  FailingAllocations() { active = true; }
  ~FailingAllocations() { active = false; }
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
};

}  // namespace failing_allocations

#endif  // SUBARRAY_PRODUCT_TESTS_FAILING_ALLOCATIONS_H
