// The console's standard streams: prompts and the answer written at once
// (waiting on a full non-blocking output), standard input read in large
// blocks (a pipe asked for a large buffer), and a seekable input given back
// what was read ahead, as the standard streams leave it.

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

namespace subarray_product {
namespace {

// 64 KiB: the reader takes the block soon after read(2) has copied it in,
// while it is still in the nearest caches. Against 256 KiB the whole program
// took 20 to 30 % less time on 10^7 elements from a file
// (docs/measurements.md).
constexpr std::size_t kInputBlock = std::size_t{1} << 16;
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

}  // namespace

Console::Console(kernels::ReadFn read)
    : read_(read),
      input_fd_(STDIN_FILENO),
      block_(new (std::nothrow) unsigned char[kInputBlock]),
      in_{read_descriptor, &input_fd_, std::span<unsigned char>()} {
  enlarge_pipe(input_fd_);
  if (block_ != nullptr) in_.buffer = std::span(block_.get(), kInputBlock);
}

Console::~Console() = default;

std::uint64_t Console::read_count() {
  write_out("Enter the no. of elements in array : \n", write_error_);
  std::int32_t n = 0;  // stays 0 if the input ends before the count
  extract_int32(in_, n);
  write_out("Enter the elements with space : ", write_error_);
  return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

std::size_t Console::read_elements(std::span<std::int32_t> values) {
  return extract_int32s(in_, values, read_);
}

int Console::finish(std::int64_t count, bool out_of_memory) {
  if (block_ != nullptr) give_back_unread(input_fd_, in_);
  if (out_of_memory) {
    report_error("out of memory");
    return 1;
  }

  char line[24];
  const auto printed = std::to_chars(line, line + sizeof line - 1, count);
  *printed.ptr = '\n';
  write_out(std::string_view(line, static_cast<std::size_t>(printed.ptr + 1 - line)), write_error_);

  if (write_error_ != 0) {
    // The answer is lost: say so, as Unix tools do, rather than exit 0.
    report_error("write error: ", std::strerror(write_error_));
    return 1;
  }
  return 0;
}

}  // namespace subarray_product
