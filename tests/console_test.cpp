// The console program end to end: the built executable is run with
// standard-input fixtures, from a regular file and from a pipe, and its
// standard output, standard error and exit status are compared byte for byte.
// Then the interactive cases: a pipe that stays open and a pseudo-terminal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#if !defined(SUBARRAY_PRODUCT_EXE) || !defined(STREAM_REFERENCE_EXE)
#error "SUBARRAY_PRODUCT_EXE and STREAM_REFERENCE_EXE must name the programs under test"
#endif

// Limits on address space do not suit sanitizers or an emulator, which
// reserve address space of their own.
#if defined(SUBARRAY_PRODUCT_EMULATED)
#define NO_ADDRESS_SPACE_LIMITS 1
#elif defined(__SANITIZE_ADDRESS__)
#define NO_ADDRESS_SPACE_LIMITS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NO_ADDRESS_SPACE_LIMITS 1
#endif
#endif

namespace {

// The program under test: SUBARRAY_PRODUCT_EXE, or the program that
// SUBARRAY_PRODUCT_EMULATED_PROGRAM names, the same one run on an emulated
// CPU (so that one build of these tests runs on every CPU model).
const char* emulated_program() {
  const char* const program = std::getenv("SUBARRAY_PRODUCT_EMULATED_PROGRAM");
  return program != nullptr && *program != '\0' ? program : nullptr;
}

const char* program_under_test() {
  const char* const emulated = emulated_program();
  return emulated != nullptr ? emulated : SUBARRAY_PRODUCT_EXE;
}

bool address_space_can_be_limited() {
#ifdef NO_ADDRESS_SPACE_LIMITS
  return false;
#else
  return emulated_program() == nullptr;
#endif
}

const std::string kPrompts =
    "Enter the no. of elements in array : \nEnter the elements with space : ";

enum class Feed { kFile, kPipe };
enum class Out { kCapture, kFull, kClosed };

struct Result {
  std::string out;
  std::string err;
  int status;        // the exit status, or 128 + the signal that ended the program
  std::string rest;  // from a file: what is left of it after the program's offset
};

struct Options {
  Feed feed = Feed::kFile;
  Out out = Out::kCapture;
  std::vector<std::string> args;
  rlim_t address_space = RLIM_INFINITY;
  const char* program = program_under_test();
};

Options fed(Feed feed) {
  Options o;
  o.feed = feed;
  return o;
}

Options writing_to(Out out) {
  Options o;
  o.out = out;
  return o;
}

int temp_file() {
  std::FILE* f = std::tmpfile();
  if (f == nullptr) return -1;
  return ::fcntl(::fileno(f), F_DUPFD_CLOEXEC,
                 3);  // the FILE is leaked on purpose: a test process is short-lived
}

std::string read_rest(int fd) {
  std::string text;
  char chunk[4096];
  for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, chunk + got);
  return text;
}

std::string read_all_from_start(int fd) {
  std::string text;
  ::lseek(fd, 0, SEEK_SET);
  char chunk[4096];
  for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, chunk + got);
  return text;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    ASSERT_GT(put, 0) << std::strerror(errno);
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

int wait_status(pid_t pid) {
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// Starts the program with the given descriptors as its standard streams (-1: closed).
pid_t start(int in, int out, int err, const Options& options) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::signal(SIGPIPE, SIG_DFL);
  ::dup2(in, 0);
  ::dup2(err, 2);
  if (out < 0) {
    ::close(1);
  } else {
    ::dup2(out, 1);
  }
  if (options.address_space != RLIM_INFINITY) {
    const rlimit limit{options.address_space, options.address_space};
    ::setrlimit(RLIMIT_AS, &limit);
  }
  std::vector<char*> argv{const_cast<char*>(options.program)};
  for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

Result run(std::string_view input, const Options& options = {}) {
  int in = -1;
  int feeder = -1;  // the pipe's write end, fed once the program runs
  if (options.feed == Feed::kFile) {
    in = temp_file();
    write_all(in, input);
    ::lseek(in, 0, SEEK_SET);
  } else {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    in = fds[0];
    feeder = fds[1];
  }
  const int out = options.out == Out::kCapture ? temp_file()
                  : options.out == Out::kFull  ? ::open("/dev/full", O_WRONLY | O_CLOEXEC)
                                               : -1;
  const int err = temp_file();

  const pid_t pid = start(in, out, err, options);
  if (feeder >= 0) {
    // The program may stop reading before the end (tokens after the n-th
    // element): a write to the closed pipe then fails, which is fine.
    ::signal(SIGPIPE, SIG_IGN);
    for (std::string_view rest = input; !rest.empty();) {
      const ssize_t put = ::write(feeder, rest.data(), rest.size());
      if (put <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(put));
    }
    ::close(feeder);
  }
  Result result;
  result.status = wait_status(pid);
  if (options.feed == Feed::kFile) result.rest = read_rest(in);
  if (options.out == Out::kCapture) result.out = read_all_from_start(out);
  result.err = read_all_from_start(err);
  for (const int fd : {in, out, err}) {
    if (fd >= 0) ::close(fd);
  }
  return result;
}

struct Fixture {
  const char* name;
  std::string input;
  std::string answer;  // what follows the two prompts
};

// Names the case in test listings, instead of dumping its bytes.
void PrintTo(const Fixture& c, std::ostream* os) { *os << c.name; }

const Fixture kFixtures[] = {
    {"walk_through", "4\n10 5 2 6\n", "6\n"},
    {"zero_count", "0\n", "0\n"},
    {"negative_count", "-3\n", "0\n"},
    {"negative_count_with_elements", "-3\n1 2 3\n", "0\n"},
    {"word_as_count", "abc\n", "0\n"},
    {"empty_input", "", "0\n"},
    {"elements_on_separate_lines", "3\n1\n1\n1\n", "6\n"},
    {"extra_tokens_unread", "3 1 1 1 9 9 9", "6\n"},
    {"extra_garbage_unread", "3 1 1 1 junk", "6\n"},
    {"product_equal_to_threshold", "2\n2 8\n", "2\n"},
    {"no_final_line_break", "2\n2 7", "3\n"},
    {"tabs_and_crlf", "3\r\n1\t2\r\n3\r\n", "6\n"},
    {"number_ends_at_sign", "2\n5-3\n", "3\n"},
    // A non-integer element stores 0 and fails the stream: [20, 0, 0], not [20, 0, 20].
    {"non_integer_element", "3\n20 x 20\n", "3\n"},
    // Out of range: the limit, then nothing more: [MAX, 0, 0] and [MIN, 0].
    {"element_above_range", "3\n99999999999 20 20\n", "3\n"},
    {"element_below_range", "2\n-99999999999 20\n", "3\n"},
    // Missing elements are 0: [20, 0, 0].
    {"input_ends_early", "3\n20\n", "3\n"},
    {"wrapping_product", "5\n-2147483648 2147483647 2147483647 2147483647 5\n", "3\n"},
    // 65536 ones: past 32 bits, printed exactly.
    {"count_past_32_bits",
     "65536\n" +
         [] {
           std::string ones;
           for (int k = 0; k < 65536; ++k) ones += "1 ";
           return ones;
         }(),
     "2147516416\n"},
    {"count_out_of_range", "99999999999\n", "2305843008139952128\n"},
    // Small elements are kept a byte each until one does not fit.
    {"element_wider_than_a_byte", "5\n1 2 300 4 100000\n", "4\n"},
    {"element_below_a_byte", "3\n-128 -129 1\n", "4\n"},
    {"wide_element_after_many_small",
     "20001\n" +
         [] {
           std::string ones;
           for (int k = 0; k < 20000; ++k) ones += "1 ";
           return ones + "1000\n";
         }(),
     "200010000\n"},
};

class Console : public testing::TestWithParam<Fixture> {};

TEST_P(Console, FromAFile) {
  const Fixture& f = GetParam();
  const Result r = run(f.input);
  EXPECT_EQ(r.out, kPrompts + f.answer);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_P(Console, FromAPipe) {
  const Fixture& f = GetParam();
  const Result r = run(f.input, fed(Feed::kPipe));
  EXPECT_EQ(r.out, kPrompts + f.answer);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Console, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<Fixture>& param_info) {
                           return param_info.param.name;
                         });

TEST(ConsoleArguments, AreIgnored) {
  Options options;
  options.args = {"--help", "-n", "5", "16"};
  const Result r = run("4\n10 5 2 6\n", options);
  EXPECT_EQ(r.out, kPrompts + "6\n");
  EXPECT_EQ(r.status, 0);
}

// A count far beyond the input: the missing elements are zeros, counted
// without taking room for them. Where address space can be limited, the
// program runs in 64 MiB of it, where room for 2000000000 elements (8 GB)
// cannot be had.
TEST(ConsoleHugeCount, TakesNoRoomForElementsThatNeverArrive) {
  Options options;
  if (address_space_can_be_limited()) options.address_space = rlim_t{64} << 20;
  for (const Feed feed : {Feed::kFile, Feed::kPipe}) {
    options.feed = feed;
    EXPECT_EQ(run("2147483647", options).out, kPrompts + "2305843008139952128\n");
    EXPECT_EQ(run("2000000000 1 2 3", options).out, kPrompts + "2000000001000000000\n");
    const Result r = run("2000000000\n1 2 x 5", options);
    EXPECT_EQ(r.out, kPrompts + "2000000001000000000\n");
    EXPECT_EQ(r.status, 0);
  }
}

// No element is kept: 4 * 10^6 elements of 4 bytes each (16 MB as an array)
// are counted in 32 MiB of address space, from a file and from a pipe.
TEST(ConsoleMemory, ManyElementsInLittleAddressSpace) {
  if (!address_space_can_be_limited()) {
    GTEST_SKIP() << "sanitizers and emulators reserve address space of their own";
  }
  std::string input = "4000000\n";
  input.reserve(30'000'000);
  for (int k = 0; k < 4'000'000; ++k) input += k % 3 == 0 ? "1000 " : "-1 ";
  Options options;
  options.address_space = rlim_t{32} << 20;
  for (const Feed feed : {Feed::kFile, Feed::kPipe}) {
    options.feed = feed;
    const Result r = run(input, options);
    // Each 1000 ends its scan at once; each -1 runs to the next 1000 and
    // takes the other -1 before it: runs of 1 + 2 per three elements.
    EXPECT_EQ(r.out, kPrompts + "5333332\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// Where a seekable input is left: just after the bytes the reads consumed.
// A read consumes the white space it skips, the sign and every digit; the
// byte that ends a number stays, as does the byte that fails a read.
struct Leftover {
  const char* name;
  std::string input;
  std::string answer;
  std::string rest;
  bool small = true;  // n small enough for the plain program's array and scan
};

void PrintTo(const Leftover& c, std::ostream* os) { *os << c.name; }

const Leftover kLeftovers[] = {
    {"after_the_last_element", "3 1 2 3 9 9\nmore\n", "6\n", " 9 9\nmore\n"},
    {"line_break_after_the_last_element", "2\n2 8\n2\n1 1\n", "2\n", "\n2\n1 1\n"},
    {"zero_count", "0 5 6", "0\n", " 5 6"},
    {"negative_count", "-3\n1 2", "0\n", "\n1 2"},
    {"word_as_count", "  abc 1", "0\n", "abc 1"},
    {"sign_then_word_as_count", "\n+x 1", "0\n", "x 1"},
    {"count_out_of_range", "99999999999 1 2", "2305843008139952128\n", " 1 2", false},
    {"element_not_a_number", "3 1 x 2", "6\n", "x 2"},  // [1, 0, 0]
    {"lone_sign_element", "2 5 - 7", "3\n", " 7"},
    {"element_out_of_range", "2 99999999999 5", "1\n", " 5"},
    {"number_ends_at_a_sign", "2 5-3 7", "3\n", " 7"},
    {"input_ends_early", "5 1 2", "15\n", ""},
    {"empty_input", "", "0\n", ""},
};

class ConsoleLeftover : public testing::TestWithParam<Leftover> {};

TEST_P(ConsoleLeftover, FileIsLeftAfterTheLastByteRead) {
  const Leftover& c = GetParam();
  const Result r = run(c.input);
  EXPECT_EQ(r.out, kPrompts + c.answer);
  EXPECT_EQ(r.rest, c.rest);
  EXPECT_EQ(r.status, 0);
}

TEST_P(ConsoleLeftover, TheStreamProgramAgrees) {
  const Leftover& c = GetParam();
  if (!c.small) GTEST_SKIP() << "too many elements for the plain program";
  Options options;
  options.program = STREAM_REFERENCE_EXE;
  const Result r = run(c.input, options);
  EXPECT_EQ(r.out, kPrompts + c.answer);
  EXPECT_EQ(r.rest, c.rest);
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleLeftover, testing::ValuesIn(kLeftovers),
                         [](const testing::TestParamInfo<Leftover>& param_info) {
                           return param_info.param.name;
                         });

// A block of input far larger than the read-ahead, after a short dataset: the
// second run finds the second dataset although the first read ahead of it.
TEST(ConsoleSeveralRuns, OneFileHoldsADatasetPerRun) {
  std::string input = "4\n10 5 2 6\n";
  std::string second = "3\n";
  for (int k = 0; k < 100'000; ++k) second += k == 0 ? "1" : " 1";
  input += second + "\n2 2 8 tail\n";
  const int in = temp_file();
  write_all(in, input);
  ::lseek(in, 0, SEEK_SET);
  std::vector<std::string> outs;
  for (int k = 0; k < 3; ++k) {
    const int out = temp_file();
    const int err = temp_file();
    EXPECT_EQ(wait_status(start(in, out, err, {})), 0);
    outs.push_back(read_all_from_start(out));
    EXPECT_EQ(read_all_from_start(err), "");
    ::close(out);
    ::close(err);
  }
  EXPECT_EQ(outs[0], kPrompts + "6\n");
  EXPECT_EQ(outs[1], kPrompts + "6\n");  // 3, then the first three of the 1s
  // The third starts at the fourth 1, and reads 1 as the count.
  EXPECT_EQ(outs[2], kPrompts + "1\n");
  const std::string rest = read_rest(in);
  EXPECT_EQ(rest.size(), 2 * (100'000 - 5) + 12);  // from the sixth 1 on
  EXPECT_EQ(rest.substr(rest.size() - 14), " 1\n2 2 8 tail\n");
  ::close(in);
}

// A pipe cannot give bytes back: the program answers and exits 0 all the same.
TEST(ConsoleSeveralRuns, APipeAnswersTheFirstDataset) {
  const Result r = run("4\n10 5 2 6\n2\n2 8\n", fed(Feed::kPipe));
  EXPECT_EQ(r.out, kPrompts + "6\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// A pipe on standard input is asked for a 1 MiB buffer, so that the writer
// runs ahead; the answer is the same. (1 MiB is what an unprivileged process
// may ask for by default; where a limit is lower the request is refused, and
// nothing changes.)
TEST(ConsolePipe, AsksForALargeBuffer) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const int out = temp_file();
  const int err = temp_file();
  const pid_t pid = start(fds[0], out, err, {});
  write_all(fds[1], "4\n10 5 2 6\n");
  ::close(fds[1]);
  EXPECT_EQ(wait_status(pid), 0);
  EXPECT_EQ(read_all_from_start(out), kPrompts + "6\n");
  std::FILE* limit = std::fopen("/proc/sys/fs/pipe-max-size", "r");
  long max_size = 0;
  if (limit != nullptr) {
    if (std::fscanf(limit, "%ld", &max_size) != 1) max_size = 0;
    std::fclose(limit);
  }
  if (max_size >= (1 << 20)) {
    EXPECT_EQ(::fcntl(fds[0], F_GETPIPE_SZ), 1 << 20);
  }
  ::close(fds[0]);
  ::close(out);
  ::close(err);
}

// Random inputs made of the pieces where reading can go wrong, through the
// program and through the plain std::cin program: the same output, and the
// file left at the same place.
TEST(ConsoleDifferential, AgreesWithTheStreamProgram) {
  static const char* const kPieces[] = {
      " ",  "\n",          "\t",         "  ",          "+",   "-",    "x",  "0",
      "1",  "2",           "3",          "7",           "15",  "16",   "-1", "-2",
      "20", "99999999999", "2147483647", "-2147483648", "4 4", "1 1 1"};
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> count(-2, 12);
  std::uniform_int_distribution<int> length(0, 24);
  Options reference;
  reference.program = STREAM_REFERENCE_EXE;
  for (int round = 0; round < 150; ++round) {
    // The count is small (the plain program keeps and scans every element),
    // or no number at all.
    static const char* const kNotCounts[] = {"", "x", "+", "- 3", "+-2"};
    std::string input =
        round % 10 == 0 ? kNotCounts[static_cast<std::size_t>(round / 10) % std::size(kNotCounts)]
                        : std::to_string(count(rng));
    for (int k = length(rng); k > 0; --k) input += std::string(" ") + kPieces[piece(rng)];
    if (round % 3 == 0) input += "\n";
    const Result mine = run(input);
    const Result theirs = run(input, reference);
    ASSERT_EQ(mine.out, theirs.out) << '"' << input << '"';
    ASSERT_EQ(mine.rest, theirs.rest) << '"' << input << '"';
    ASSERT_EQ(mine.status, 0);
  }
}

TEST(ConsoleWriteErrors, FullDeviceExitsOneWithAMessage) {
  const Result r = run("4\n10 5 2 6\n", writing_to(Out::kFull));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "subarray-product: write error: No space left on device\n");
}

TEST(ConsoleWriteErrors, ClosedOutputExitsOneWithAMessage) {
  const Result r = run("4\n10 5 2 6\n", writing_to(Out::kClosed));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "subarray-product: write error: Bad file descriptor\n");
}

// A non-blocking output pipe that is full when the program starts: the
// program waits until there is room instead of failing with EAGAIN.
TEST(ConsoleWriteErrors, FullNonBlockingOutputIsWaitedFor) {
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC | O_NONBLOCK), 0);
  std::size_t filled = 0;
  const std::string filler(4096, '.');
  for (ssize_t put; (put = ::write(out[1], filler.data(), filler.size())) > 0;) {
    filled += static_cast<std::size_t>(put);
  }
  const int in = temp_file();
  write_all(in, "4\n10 5 2 6\n");
  ::lseek(in, 0, SEEK_SET);
  const int err = temp_file();
  const pid_t pid = start(in, out[1], err, {});
  ::close(out[1]);
  // Let the program meet the full pipe first: wait until it sleeps in poll
  // (or has ended, which it must not), then drain the pipe.
  for (int tries = 0; tries < 2000; ++tries) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      break;
    }
    std::FILE* wchan = std::fopen(("/proc/" + std::to_string(pid) + "/wchan").c_str(), "r");
    char where[64] = {};
    if (wchan != nullptr) {
      std::fgets(where, sizeof where, wchan);
      std::fclose(wchan);
    }
    if (std::strstr(where, "poll") != nullptr) break;
    ::usleep(1000);
  }
  // Drain the pipe (blocking now) until the program has closed it.
  ::fcntl(out[0], F_SETFL, 0);
  std::string got;
  char chunk[4096];
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) got.append(chunk, chunk + n);
  EXPECT_EQ(wait_status(pid), 0);
  EXPECT_EQ(got, std::string(filled, '.') + kPrompts + "6\n");
  EXPECT_EQ(read_all_from_start(err), "");
  ::close(out[0]);
  ::close(in);
  ::close(err);
}

TEST(ConsoleWriteErrors, UnreadableInputStillExitsZero) {
  const Result r = run("x", writing_to(Out::kCapture));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// Reads from `fd` into `got` until it ends with `want`, for at most a minute
// (a generous bound that only stops a hung test; it times nothing).
bool read_until(int fd, std::string& got, std::string_view want) {
  for (int waited_ms = 0; waited_ms < 60000;) {
    if (got.size() >= want.size() &&
        got.compare(got.size() - want.size(), want.size(), want) == 0) {
      return true;
    }
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 100) == 0) {
      waited_ms += 100;
      continue;
    }
    char chunk[256];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    got.append(chunk, chunk + n);
  }
  return false;
}

TEST(ConsoleInteractive, AnswersWhileThePipeStaysOpen) {
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const int err = temp_file();
  const pid_t pid = start(in[0], out[1], err, {});
  ::close(in[0]);
  ::close(out[1]);

  std::string got;
  ASSERT_TRUE(read_until(out[0], got, "array : \n")) << got;
  write_all(in[1], "3\n");
  ASSERT_TRUE(read_until(out[0], got, "with space : ")) << got;
  write_all(in[1], "1 1 1\n");
  // The answer arrives and the program ends while its input is still open.
  ASSERT_TRUE(read_until(out[0], got, " : 6\n")) << got;
  EXPECT_EQ(got, kPrompts + "6\n");
  EXPECT_EQ(wait_status(pid), 0);
  ::close(in[1]);
  ::close(out[0]);
  ::close(err);
}

TEST(ConsoleInteractive, PromptsShowOnATerminalBeforeEachWait) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  // A line-buffered terminal, as at a shell, but without echo and output
  // translation so that the screen holds exactly the program's bytes.
  termios mode{};
  ASSERT_EQ(::tcgetattr(slave, &mode), 0);
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &mode), 0);

  const int err = temp_file();
  const pid_t pid = start(slave, slave, err, {});
  ::close(slave);

  std::string screen;
  ASSERT_TRUE(read_until(master, screen, "Enter the no. of elements in array : \n")) << screen;
  write_all(master, "2\n");
  ASSERT_TRUE(read_until(master, screen, "Enter the elements with space : ")) << screen;
  write_all(master, "2 8\n");
  ASSERT_TRUE(read_until(master, screen, " : 2\n")) << screen;
  EXPECT_EQ(screen, kPrompts + "2\n");
  EXPECT_EQ(wait_status(pid), 0);
  ::close(master);
  ::close(err);
}

}  // namespace
