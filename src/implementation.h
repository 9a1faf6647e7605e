// Internal to the library: the implementations, one per CPU family, each
// with the kernels of its folder under src/kernels/, and the one choice
// among them that a process makes.
//
// Adding a family: a folder src/kernels/NAME/ with its kernels and a header
// declaring them, an entry in the table of src/implementation.cpp (guarded
// by the target macros of src/kernels/target.h), a feature check beside the
// others there, and its sources in CMakeLists.txt. The tests, fuzzers and
// benchmarks then run it wherever the CPU does.

#ifndef SUBARRAY_PRODUCT_IMPLEMENTATION_H
#define SUBARRAY_PRODUCT_IMPLEMENTATION_H

#include <cstdint>
#include <span>
#include <string_view>

#include "kernels/block.h"
#include "kernels/read.h"

namespace subarray_product::detail {

struct Implementation {
  const char* name;
  // Whether this CPU runs the implementation's kernels.
  bool (*supported)();
  // The integer reader's window kernel; null: the byte loop alone.
  kernels::ReadFn read;
  // Runs of positive elements for 2 <= K <= 16 (larger K take
  // positive_run_portable), inside positive_block; never null, the portable
  // kernel where a family has none of its own.
  PositiveRunFn positive_run;
  // Short stretches of any sign; null: the counter's element steps, where a
  // family has no kernel that beats them.
  BlockFn signed_stretch;
  // Stretches of any sign with few negative elements or zeros, of up to
  // kSparseBlock elements, for 2 <= K <= 16: it takes the first
  // scratch.sparse.taken of them, at least kShortSparseBlock (or all);
  // null: signed_stretch takes them too (up to kSignedBlock).
  BlockFn sparse_stretch;
  // The first pass of broken_block, for stretches of up to kBlock elements
  // that are mostly positive, for 2 <= K <= 16; null: the other kernels
  // take them.
  BrokenPassFn broken_pass;
  // Its segment products (with broken_pass).
  SegmentProductFn segment_product;
  // Whether broken_pass decides the scans that cross negative elements, and
  // so takes stretches dense in them (src/kernels/block.h).
  bool dense_broken_pass;
  // The counter offers signed_stretch a stretch only while fewer scans than
  // this run into it (src/run_counter.cpp); with more it takes the element
  // steps, runs of 1 and -1 in closed form. Many running scans are
  // long-lived ones, which keep the kernel's lanes busy far into the
  // stretch: the 64-bit lanes of the AVX-512 and AVX2 kernels beat the
  // element steps up to about 32 of them, the others up to about 8
  // (docs/measurements.md).
  std::uint64_t max_live_for_signed;
};

// Every implementation this build has, best first; the portable one is last
// and runs everywhere.
std::span<const Implementation> implementations();

// The first of implementations() that this CPU runs, chosen on the first call.
const Implementation& best_implementation();

// The implementation called `name` if this CPU runs it, else null.
const Implementation* find_implementation(std::string_view name);

}  // namespace subarray_product::detail

#endif  // SUBARRAY_PRODUCT_IMPLEMENTATION_H
