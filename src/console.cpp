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

// The elements read so far, in memory from malloc so that growing can use
// realloc: a large block is then moved by remapping its pages, not copied,
// so growth never holds two copies of the elements.
struct Elements {
  std::int32_t* data = nullptr;
  std::size_t size = 0;
  std::size_t capacity = 0;
  Elements() = default;
  Elements(const Elements&) = delete;
  Elements& operator=(const Elements&) = delete;
  ~Elements() { std::free(data); }
};

// Takes room for `capacity` elements. With `huge_pages`, asks for huge pages
// (2 MiB): when millions of elements come from a file, their page faults
// cost about a third of the run, and a 2 MiB page takes one fault where 4 KiB
// pages take 512 (10^7 values 1..20: 110 ms instead of 150 ms, hyperfine).
// Not for room that grows by realloc: moved huge pages come back whole, so a
// pipe's elements would take 7 bytes each instead of 4.
bool reserve(Elements& elements, std::size_t capacity, bool huge_pages) {
  if (capacity <= elements.capacity) return true;
  if (capacity > SIZE_MAX / sizeof(std::int32_t)) return false;
  void* grown = std::realloc(elements.data, capacity * sizeof(std::int32_t));
  if (grown == nullptr) return false;
  elements.data = static_cast<std::int32_t*>(grown);
  elements.capacity = capacity;
  if (huge_pages) {
    const auto page = reinterpret_cast<std::uintptr_t>(grown) & ~std::uintptr_t{4095};
    ::madvise(reinterpret_cast<void*>(page), capacity * sizeof(std::int32_t), MADV_HUGEPAGE);
  }
  return true;
}

}  // namespace

int run_console(CountFn count) {
  int write_error = 0;
  int input_fd = STDIN_FILENO;
  std::vector<unsigned char> block(kInputBlock);
  ByteInput in{read_descriptor, &input_fd, block};

  write_out("Enter the no. of elements in array : \n", write_error);
  std::int32_t n = 0;  // stays 0 if the input ends before the count
  extract_int32(in, n);

  write_out("Enter the elements with space : ", write_error);
  const std::size_t wanted = n > 0 ? static_cast<std::size_t>(n) : 0;
  Elements elements;
  bool out_of_memory = !reserve(elements, std::min(wanted, elements_the_input_can_hold(in)), true);
  while (!out_of_memory && elements.size < wanted && !in.failed) {
    if (elements.size == elements.capacity) {
      const std::size_t doubled = std::max(2 * elements.capacity, kFirstRoom);
      if (!reserve(elements, std::min(wanted, doubled), false)) {
        out_of_memory = true;
        break;
      }
    }
    const std::size_t room = elements.capacity - elements.size;
    const std::size_t got = extract_int32s(in, std::span(elements.data + elements.size, room));
    elements.size += got;
    if (got < room) break;  // the input ended or failed
  }
  if (out_of_memory) {
    // No answer is better than a wrong one.
    report_error("out of memory");
    return 1;
  }

  // Elements that were never stored are 0: the value a failed read stores.
  const std::int64_t runs = count(std::span<const std::int32_t>(elements.data, elements.size),
                                  wanted - elements.size, kThreshold);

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
