// The replacements of the global operator new and delete that
// failing_allocations.h declares the switch of. In a file of their own, out
// of sight of the tests' code: where GCC 12 inlines a replacement delete
// after a `new` it does not inline, it warns of a mismatched free
// (-Wmismatched-new-delete) at -O1.

#include "failing_allocations.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace failing_allocations {

bool active = false;

}  // namespace failing_allocations

void* operator new(std::size_t size) {
  void* p = failing_allocations::active ? nullptr : std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return failing_allocations::active ? nullptr : std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
