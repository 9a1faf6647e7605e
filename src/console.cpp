// The console front end: prompts for the number of elements and the
// elements, reads them from standard input as they arrive, and prints how
// many contiguous runs keep their running product below 16. No element is
// kept: each block of values goes to the counting as soon as it is read, so
// memory stays flat whatever the number of elements.

#include "console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <vector>

#include "int_reader.h"
#include "kernels/kernel.h"
#include "subarray-product.h"

namespace subarray_product {
namespace {

constexpr std::size_t kInputBlock = std::size_t{1} << 18;
constexpr std::size_t kStagingElements = std::size_t{1} << 14;
// A pipe holds 64 KiB by default; with 1 MiB the writer runs ahead and each
// read(2) takes more at once (a request the kernel may refuse).
constexpr int kPipeBytes = 1 << 20;

// Waits until `fd` is ready for `events` (a non-blocking descriptor that
// said EAGAIN); false if it cannot be waited for.
bool wait_for(int fd, short events) {
  pollfd ready{fd, events, 0};
  for (;;) {
    if (::poll(&ready, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

// read(2) on the descriptor at `context`. An input that cannot be read ends,
// as the stream's would; a non-blocking one is waited for.
std::size_t read_descriptor(void* context, unsigned char* dest, std::size_t size) {
  const int fd = *static_cast<const int*>(context);
  for (;;) {
    const ssize_t got = ::read(fd, dest, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_for(fd, POLLIN)) return 0;
    } else if (errno != EINTR) {
      return 0;
    }
  }
}

// Writes all of `text` to standard output at once, so that it is on screen
// before the next read may block; a full non-blocking output is waited for.
// Keeps the first error in `error`.
void write_out(std::string_view text, int& error) {
  while (!text.empty()) {
    const ssize_t put = ::write(STDOUT_FILENO, text.data(), text.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(STDOUT_FILENO, POLLOUT)) continue;
      if (error == 0) error = errno;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(put));
  }
}

// One line on standard error, without taking memory (it may have run out).
void report_error(std::string_view what, std::string_view detail = {}) {
  char line[256];
  std::size_t size = 0;
  for (const std::string_view part : {std::string_view("subarray-product: "), what, detail}) {
    const std::size_t take = std::min(part.size(), sizeof line - 1 - size);
    if (take != 0) std::memcpy(line + size, part.data(), take);  // an empty part may have no data
    size += take;
  }
  line[size++] = '\n';
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line, size);
}

// Only ever enlarges: a pipe made larger already (by root, or under a raised
// limit) keeps its size.
void enlarge_pipe(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  const int size = ::fcntl(fd, F_GETPIPE_SZ);
  if (size >= 0 && size < kPipeBytes) ::fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
}

// Moves a seekable input back over the bytes read ahead but not consumed, so
// that whatever runs next on the same input (another run, another program)
// starts just after the last byte the reads took, as with the standard
// streams. Pipes and terminals cannot give bytes back: lseek fails there and
// nothing changes.
void give_back_unread(int fd, const ByteInput& in) {
  const std::size_t unread = in.len - in.pos;
  if (unread != 0) ::lseek(fd, -static_cast<off_t>(unread), SEEK_CUR);
}

// Reads the elements into `counting`: `wanted` of them, fewer if the input
// ends or a read fails first; those never supplied are 0, as a failed read
// leaves them.
void read_elements(ByteInput& in, std::uint64_t wanted, const Counting& counting,
                   const kernels::Kernel& kernel) {
  std::vector<std::int32_t> staging(
      static_cast<std::size_t>(std::min<std::uint64_t>(wanted, kStagingElements)));
  while (wanted != 0 && !in.failed) {
    const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, staging.size()));
    const std::size_t got = extract_int32s(in, std::span(staging.data(), room), kernel);
    counting.push(counting.state, std::span<const std::int32_t>(staging.data(), got));
    wanted -= got;
    if (got < room) break;  // the input ended or failed
  }
  counting.push_zeros(counting.state, wanted);
}

void push_into(void* counter, std::span<const std::int32_t> elements) {
  static_cast<RunCounter*>(counter)->push(elements);
}

void push_zeros_into(void* counter, std::uint64_t zeros) {
  static_cast<RunCounter*>(counter)->push_zeros(zeros);
}

std::int64_t count_of(const void* counter) {
  return static_cast<const RunCounter*>(counter)->count();
}

}  // namespace

Counting counting_into(RunCounter& counter) {
  return {&counter, push_into, push_zeros_into, count_of};
}

int run_console(const Counting& counting) { return run_console(counting, kernels::best()); }

int run_console(const Counting& counting, const kernels::Kernel& kernel) {
  int write_error = 0;
  int input_fd = STDIN_FILENO;
  enlarge_pipe(input_fd);
  const std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[kInputBlock]);
  if (block == nullptr) {
    report_error("out of memory");
    return 1;
  }
  ByteInput in{read_descriptor, &input_fd, std::span(block.get(), kInputBlock)};

  write_out("Enter the no. of elements in array : \n", write_error);
  std::int32_t n = 0;  // stays 0 if the input ends before the count
  extract_int32(in, n);

  write_out("Enter the elements with space : ", write_error);
  bool out_of_memory = false;
  try {
    read_elements(in, n > 0 ? static_cast<std::uint64_t>(n) : 0, counting, kernel);
  } catch (const std::bad_alloc&) {
    // Only inputs whose wrapped products keep very many scans running need
    // memory as they go. No answer is better than a wrong one.
    out_of_memory = true;
  }
  give_back_unread(input_fd, in);
  if (out_of_memory) {
    report_error("out of memory");
    return 1;
  }

  char line[24];
  const auto printed = std::to_chars(line, line + sizeof line - 1, counting.count(counting.state));
  *printed.ptr = '\n';
  write_out(std::string_view(line, static_cast<std::size_t>(printed.ptr + 1 - line)), write_error);

  if (write_error != 0) {
    // The answer is lost: say so, as Unix tools do, rather than exit 0.
    report_error("write error: ", std::strerror(write_error));
    return 1;
  }
  return 0;
}

}  // namespace subarray_product
