// The console front end: prompts for the number of elements and the
// elements, reads them from standard input and prints how many contiguous
// runs keep their running product below 16.

#include "console.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "int_reader.h"

namespace subarray_product {
namespace {

constexpr std::int32_t kThreshold = 16;
constexpr std::size_t kInputBlock = std::size_t{1} << 18;
constexpr std::size_t kFirstRoom = std::size_t{1} << 14;
constexpr std::size_t kStagingElements = std::size_t{1} << 14;

// read(2) on the descriptor at `context`. An input that cannot be read ends,
// as the stream's would; a non-blocking one is waited for.
std::size_t read_descriptor(void* context, unsigned char* dest, std::size_t size) {
  const int fd = *static_cast<const int*>(context);
  for (;;) {
    const ssize_t got = ::read(fd, dest, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd ready{fd, POLLIN, 0};
      ::poll(&ready, 1, -1);
    } else if (errno != EINTR) {
      return 0;
    }
  }
}

// Writes all of `text` to standard output at once, so that it is on screen
// before the next read may block. Keeps the first error in `error`.
void write_out(std::string_view text, int& error) {
  while (!text.empty()) {
    const ssize_t put = ::write(STDOUT_FILENO, text.data(), text.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      if (error == 0) error = errno;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(put));
  }
}

void report_error(const std::string& what) {
  const std::string line = "subarray-product: " + what + "\n";
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
}

// How many elements can still arrive, when standard input is a regular file:
// each needs a digit and all but the last a separator. Room for that many is
// taken at once (untouched room costs no memory); otherwise the element list
// grows as elements arrive, so a count far beyond the input takes nothing.
std::size_t elements_the_input_can_hold(const ByteInput& in) {
  struct stat st {};
  if (::fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  const off_t offset = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
  if (offset < 0 || offset > st.st_size) return 0;
  const auto bytes = static_cast<std::uint64_t>(st.st_size - offset) + (in.len - in.pos);
  return static_cast<std::size_t>(bytes / 2 + 1);
}

// The elements read so far. While every one fits in a byte (small numbers,
// the common case) they are kept a byte each, else 4 bytes each: fresh memory
// is dear to fault in, and on 10^7 values 1..20 a quarter of it saves about a
// sixth of the run. The memory comes from malloc so that growing can use
// realloc, which moves a large block by remapping its pages, not copying
// them, so growth never holds two copies of the elements.
struct Elements {
  void* data = nullptr;
  std::size_t size = 0;
  std::size_t capacity = 0;
  bool wide = false;  // int32_t elements, else int8_t
  Elements() = default;
  Elements(const Elements&) = delete;
  Elements& operator=(const Elements&) = delete;
  ~Elements() { std::free(data); }
};

std::size_t element_bytes(const Elements& elements) { return elements.wide ? 4 : 1; }

void advise_huge_pages(void* data, std::size_t bytes) {
  const auto page = reinterpret_cast<std::uintptr_t>(data) & ~std::uintptr_t{4095};
  ::madvise(reinterpret_cast<void*>(page), bytes, MADV_HUGEPAGE);
}

// Takes room for `capacity` elements. With `huge_pages`, asks for huge pages
// (2 MiB): when millions of elements come from a file their page faults are
// a large part of the run, and one 2 MiB page takes one fault where 4 KiB
// pages take 512 (10^7 values 1..20: 110 ms instead of 150 ms, hyperfine).
// Not for room that grows by realloc: moved huge pages come back whole, so a
// pipe's elements would take 7 bytes each instead of 4.
bool reserve(Elements& elements, std::size_t capacity, bool huge_pages) {
  if (capacity <= elements.capacity) return true;
  if (capacity > SIZE_MAX / 4) return false;
  void* grown = std::realloc(elements.data, capacity * element_bytes(elements));
  if (grown == nullptr) return false;
  elements.data = grown;
  elements.capacity = capacity;
  if (huge_pages) advise_huge_pages(grown, capacity * element_bytes(elements));
  return true;
}

// From a byte each to 4 bytes each, keeping the capacity.
bool widen(Elements& elements, bool huge_pages) {
  auto* wide = static_cast<std::int32_t*>(std::malloc(elements.capacity * 4));
  if (wide == nullptr) return false;
  if (huge_pages) advise_huge_pages(wide, elements.capacity * 4);
  std::copy_n(static_cast<const std::int8_t*>(elements.data), elements.size, wide);
  std::free(elements.data);
  elements.data = wide;
  elements.wide = true;
  return true;
}

bool fit_in_a_byte(std::span<const std::int32_t> values) {
  std::int32_t low = 0;
  std::int32_t high = 0;
  for (const std::int32_t x : values) {
    low = std::min(low, x);
    high = std::max(high, x);
  }
  return low >= INT8_MIN && high <= INT8_MAX;
}

// Appends `values`, for which there is room.
bool append(Elements& elements, std::span<const std::int32_t> values, bool huge_pages) {
  if (!elements.wide && !fit_in_a_byte(values) && !widen(elements, huge_pages)) return false;
  if (elements.wide) {
    std::copy(values.begin(), values.end(),
              static_cast<std::int32_t*>(elements.data) + elements.size);
  } else {
    auto* out = static_cast<std::int8_t*>(elements.data) + elements.size;
    for (const std::int32_t x : values) *out++ = static_cast<std::int8_t>(x);
  }
  elements.size += values.size();
  return true;
}

}  // namespace

int run_console(const Counter& count) {
  int write_error = 0;
  int input_fd = STDIN_FILENO;
  std::vector<unsigned char> block(kInputBlock);
  ByteInput in{read_descriptor, &input_fd, block};

  write_out("Enter the no. of elements in array : \n", write_error);
  std::int32_t n = 0;  // stays 0 if the input ends before the count
  extract_int32(in, n);

  write_out("Enter the elements with space : ", write_error);
  const std::size_t wanted = n > 0 ? static_cast<std::size_t>(n) : 0;

  // Up front, room for as many elements as a regular file can hold, else
  // room that grows as elements arrive; values are read into a small staging
  // block, then kept.
  Elements elements;
  const std::size_t bound = std::min(wanted, elements_the_input_can_hold(in));
  const bool huge_pages = bound != 0;
  bool out_of_memory = !reserve(elements, bound, huge_pages);
  std::vector<std::int32_t> staging(std::min(wanted, kStagingElements));
  while (!out_of_memory && elements.size < wanted && !in.failed) {
    if (elements.size == elements.capacity) {
      const std::size_t doubled = std::max(2 * elements.capacity, kFirstRoom);
      if (!reserve(elements, std::min(wanted, doubled), false)) {
        out_of_memory = true;
        break;
      }
    }
    const std::size_t room = std::min(elements.capacity - elements.size, staging.size());
    const std::size_t got = extract_int32s(in, std::span(staging.data(), room));
    if (!append(elements, std::span<const std::int32_t>(staging.data(), got), huge_pages)) {
      out_of_memory = true;
      break;
    }
    if (got < room) break;  // the input ended or failed
  }
  if (out_of_memory) {
    // No answer is better than a wrong one.
    report_error("out of memory");
    return 1;
  }

  // Elements that were never stored are 0: the value a failed read stores.
  const std::uint64_t zeros = wanted - elements.size;
  const std::int64_t runs =
      elements.wide
          ? count.wide(std::span(static_cast<const std::int32_t*>(elements.data), elements.size),
                       zeros, kThreshold)
          : count.narrow(std::span(static_cast<const std::int8_t*>(elements.data), elements.size),
                         zeros, kThreshold);

  char line[24];
  const auto printed = std::to_chars(line, line + sizeof line - 1, runs);
  *printed.ptr = '\n';
  write_out(std::string_view(line, static_cast<std::size_t>(printed.ptr + 1 - line)), write_error);

  if (write_error != 0) {
    // The answer is lost: say so, as Unix tools do, rather than exit 0.
    report_error(std::string("write error: ") + std::strerror(write_error));
    return 1;
  }
  return 0;
}

}  // namespace subarray_product
