// The console front end with a counting of the test's own: what it is handed
// (every element in order, in blocks, then the missing ones as zeros), and
// the out-of-memory exit when the counting runs out of memory. Each case runs
// run_console in a child process whose standard streams are files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"

namespace {

const std::string kPrompts =
    "Enter the no. of elements in array : \nEnter the elements with space : ";

int temp_file(std::string_view contents = {}) {
  std::FILE* f = std::tmpfile();  // leaked on purpose: a test process is short-lived
  const int fd = ::fileno(f);
  if (!contents.empty()) {
    [[maybe_unused]] const ssize_t put = ::write(fd, contents.data(), contents.size());
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

std::string read_from(int fd, off_t offset) {
  std::string text;
  char chunk[4096];
  ::lseek(fd, offset, SEEK_SET);
  for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, chunk + got);
  return text;
}

// What the counting was handed, written by the child into a file as text:
// one line per push (its size), then "zeros N", then the elements.
struct Recorder {
  int log;
  std::vector<std::int32_t> elements;
  std::string lines;

  void push(std::span<const std::int32_t> more) {
    elements.insert(elements.end(), more.begin(), more.end());
    lines += "push " + std::to_string(more.size()) + "\n";
  }
  void push_zeros(std::uint64_t zeros) { lines += "zeros " + std::to_string(zeros) + "\n"; }
  std::int64_t count() const {
    std::string text = lines;
    for (const std::int32_t x : elements) text += std::to_string(x) + " ";
    [[maybe_unused]] const ssize_t put = ::write(log, text.data(), text.size());
    return static_cast<std::int64_t>(elements.size());
  }
};

// A counting whose every push runs out of memory.
struct OutOfMemory {
  void push(std::span<const std::int32_t>) { throw std::bad_alloc(); }
  void push_zeros(std::uint64_t) {}
  std::int64_t count() const { return -1; }
};

struct Outcome {
  int status;
  std::string out;
  std::string err;
  std::string rest;  // the input after where the program left it
};

template <class C>
Outcome run_with(std::string_view input, C&& counting) {
  const int in = temp_file(input);
  const int out = temp_file();
  const int err = temp_file();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::_exit(subarray_product::run_console(counting));
  }
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  Outcome r{WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw),
            read_from(out, 0),
            read_from(err, 0),
            {}};
  char chunk[4096];
  for (ssize_t got; (got = ::read(in, chunk, sizeof chunk)) > 0;) r.rest.append(chunk, chunk + got);
  return r;
}

TEST(ConsoleCounting, EveryElementInOrderInBlocksThenTheMissingZeros) {
  // 40000 elements in the input, 50000 asked for: blocks of at most 16384,
  // then 10000 zeros.
  std::string input = "50000\n";
  std::string expected_elements;
  for (int k = 0; k < 40000; ++k) {
    const int x = k % 7 - 3;
    input += std::to_string(x) + (k % 10 == 9 ? "\n" : " ");
    expected_elements += std::to_string(x) + " ";
  }
  const int log = temp_file();
  Recorder recorder{log, {}, {}};
  const Outcome r = run_with(input, recorder);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kPrompts + "40000\n");
  EXPECT_EQ(read_from(log, 0),
            "push 16384\npush 16384\npush 7232\nzeros 10000\n" + expected_elements);
}

TEST(ConsoleCounting, NoCountingWithoutElements) {
  const int log = temp_file();
  Recorder recorder{log, {}, {}};
  const Outcome r = run_with("-5 1 2", recorder);
  EXPECT_EQ(r.out, kPrompts + "0\n");
  EXPECT_EQ(read_from(log, 0), "zeros 0\n");
  EXPECT_EQ(r.rest, " 1 2");
}

TEST(ConsoleCounting, OutOfMemoryIsNoAnswerAndExitsOne) {
  const Outcome r = run_with("3 1 2 3 4", OutOfMemory{});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kPrompts);
  EXPECT_EQ(r.err, "subarray-product: out of memory\n");
  EXPECT_EQ(r.rest, " 4");  // the input is still given back
}

}  // namespace
