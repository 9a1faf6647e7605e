// The console front end: prompts for the number of elements and the
// elements, reads them from standard input and prints how many contiguous
// runs keep their running product below 16.

#include "console.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "int_reader.h"

namespace subarray_product {
namespace {

constexpr std::int32_t kThreshold = 16;
constexpr std::size_t kInputBlock = std::size_t{1} << 18;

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
  std::vector<std::int32_t> elements;
  elements.reserve(std::min(wanted, elements_the_input_can_hold(in)));
  while (elements.size() < wanted) {
    std::int32_t value = 0;
    if (!extract_int32(in, value)) break;
    elements.push_back(value);
    if (in.failed) break;  // nothing more will be stored
  }

  // Elements that were never stored are 0: the value a failed read stores.
  const std::int64_t runs = count(elements, wanted - elements.size(), kThreshold);

  char line[24];
  const auto printed = std::to_chars(line, line + sizeof line - 1, runs);
  *printed.ptr = '\n';
  write_out(std::string_view(line, static_cast<std::size_t>(printed.ptr + 1 - line)), write_error);

  if (write_error != 0) {
    // The answer is lost: say so, as Unix tools do, rather than exit 0.
    std::string message = "subarray-product: write error: ";
    message += std::strerror(write_error);
    message += '\n';
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, message.data(), message.size());
    return 1;
  }
  return 0;
}

}  // namespace subarray_product
