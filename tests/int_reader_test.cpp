// The integer reader against the standard stream extraction it imitates:
// a table of the cases that matter, then many random byte strings, read
// through buffers and chunks of every size so that tokens split at every
// position across refills.

#include "int_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "implementation.h"

namespace {

using subarray_product::ByteInput;
using subarray_product::extract_int32;
using subarray_product::extract_int32s;

// Bytes handed out in chunks: chunk k has length chunks[k % chunks.size()]
// (at most what the reader asks for).
struct ChunkedSource {
  // Only a view, so the string behind it must outlive the source.
  std::string_view bytes;
  // By default a single length that never limits, so each call hands out as much as the reader
  // asks for. A length of 0 would look like the end of the input.
  std::vector<std::size_t> chunks{SIZE_MAX};
  std::size_t pos = 0;
  std::size_t calls = 0;
  // Calls made with nothing left to give. One is unavoidable, since a return of 0 is how the
  // reader learns that the input has ended.
  std::size_t calls_after_end = 0;
};

std::size_t read_chunk(void* context, unsigned char* dest, std::size_t size) {
  auto& src = *static_cast<ChunkedSource*>(context);
  // Tested before the bytes are handed out, so the call that delivers the last byte does not
  // count, while the first call on an empty input does.
  if (src.pos == src.bytes.size()) ++src.calls_after_end;
  // One counter both picks the chunk length and records the calls: with lengths {3, SIZE_MAX} call
  // 0 gives 3 bytes, call 1 the rest.
  const std::size_t want = src.chunks[src.calls++ % src.chunks.size()];
  // The smallest of the three keeps the copy inside dest and inside the input. With nothing left
  // it is 0, the sign of the end.
  const std::size_t n = std::min({size, want, src.bytes.size() - src.pos});
  std::copy_n(src.bytes.data() + src.pos, n, dest);
  src.pos += n;
  return n;
}

// What one read leaves behind: the value (a sentinel if nothing was stored)
// and whether the input has failed. Together they tell every outcome apart,
// since a failing read stores only 0 or a limit, never the sentinel.
struct Outcome {
  std::int32_t value;
  bool failed;
  // Lets whole vectors of outcomes be compared, value and failure together.
  bool operator==(const Outcome&) const = default;
};

// An ordinary int, 1515870810, so a text may spell it. The helpers that collect values therefore
// drop it only when the stream has failed as well.
constexpr std::int32_t kSentinel = 0x5A5A5A5A;

std::vector<Outcome> stream_reads(const std::string& bytes, std::size_t reads) {
  std::istringstream in(bytes);
  std::vector<Outcome> out;
  // Reading goes on after a failure on purpose: a failed stream leaves the value untouched, and
  // the reader must do the same. Setting the sentinel anew each time makes that visible.
  for (std::size_t k = 0; k < reads; ++k) {
    int value = kSentinel;
    in >> value;
    out.push_back({value, in.fail()});
  }
  return out;
}

std::vector<Outcome> reader_reads(ChunkedSource& src, std::size_t buffer_size, std::size_t reads) {
  std::vector<unsigned char> buffer(buffer_size);
  // The input refers to src and buffer without owning them, so both must live as long as it does.
  // Keeping src with the caller lets the tests inspect its counters afterwards.
  ByteInput in{read_chunk, &src, buffer};
  std::vector<Outcome> out;
  for (std::size_t k = 0; k < reads; ++k) {
    std::int32_t value = kSentinel;
    extract_int32(in, value);
    out.push_back({value, in.failed});
  }
  return out;
}

std::vector<Outcome> reader_reads(const std::string& bytes, std::size_t buffer_size,
                                  std::size_t reads) {
  // The source sets no chunk limit here, so the buffer size alone decides where a token is split.
  ChunkedSource src{bytes};
  return reader_reads(src, buffer_size, reads);
}

std::string show(const std::string& bytes) {
  std::ostringstream out;
  for (const char byte : bytes) {
    // Plain char may be signed. Without this step byte 0x80 would turn into a negative int and
    // print as ffffff80.
    const auto c = static_cast<unsigned char>(byte);
    // Printable ASCII except the space goes out as it is. A space becomes \x20, so that white
    // space in a failing input can be seen and counted.
    if (c >= 0x21 && c < 0x7f) {
      out << c;
    } else {
      out << "\\x" << std::hex << static_cast<int>(c) << std::dec;
    }
  }
  return out.str();
}

struct ReadCase {
  const char* name;
  // A std::string and not a C string, since one case begins with a NUL byte. That case also passes
  // its length of 3, or the text would end at the NUL.
  std::string input;
  std::vector<Outcome> expected;  // one per read
};

// Names the case in test listings, instead of dumping its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// The outcome of a read that finds only white space before the end, or that comes after an earlier
// failure: it fails and stores nothing.
const Outcome kNothing{kSentinel, true};

// Three kinds of failure occur here: no digits stores 0, a number out of range stores the nearer
// limit, and a read after that stores nothing. In "12abc 4" the first read stops at the a with 12,
// the second stores 0 and fails, and the third never gets to the 4.
const ReadCase kReadCases[] = {
    {"plain", "10 5\n2\t6", {{10, false}, {5, false}, {2, false}, {6, false}, kNothing}},
    {"every_white_space", " \t\n\v\f\r7\r\f\v\n\t 8", {{7, false}, {8, false}, kNothing}},
    {"signs", "+5 -5 -0 +0", {{5, false}, {-5, false}, {0, false}, {0, false}}},
    {"number_ends_at_other_byte", "5-3", {{5, false}, {-3, false}, kNothing}},
    {"trailing_garbage_fails_next", "12abc 4", {{12, false}, {0, true}, kNothing}},
    {"word", "abc", {{0, true}, kNothing}},
    {"sign_alone", "- 5", {{0, true}, kNothing}},
    {"sign_at_end", "+", {{0, true}}},
    {"doubled_sign", "--5", {{0, true}, kNothing}},
    {"mixed_signs", "+-5", {{0, true}}},
    {"leading_zeros", "000000000000000000000000000042 -0007", {{42, false}, {-7, false}}},
    {"limits", "2147483647 -2147483648", {{INT32_MAX, false}, {INT32_MIN, false}}},
    {"just_past_max", "2147483648 1", {{INT32_MAX, true}, kNothing}},
    {"just_past_min", "-2147483649 1", {{INT32_MIN, true}, kNothing}},
    {"far_past_long", "99999999999999999999999999999", {{INT32_MAX, true}}},
    {"far_past_long_negative", "-99999999999999999999999999999", {{INT32_MIN, true}}},
    {"decimal_point", "3.5", {{3, false}, {0, true}}},
    {"hex_is_not_read", "0x1F", {{0, false}, {0, true}}},
    {"nul_is_not_space", std::string("\0 4", 3), {{0, true}}},
    {"high_bytes_are_not_space",
     "\xa0"
     "4 \x85"
     "5",
     {{0, true}}},
    {"empty", "", {kNothing, kNothing}},
    {"only_space", "  \n ", {kNothing}},
};

class ReadCases : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadCases, MatchExpectation) {
  const ReadCase& c = GetParam();
  // The 4096 bytes hold any input of the table whole, so no token is split here and a failure
  // points at the parsing itself.
  EXPECT_EQ(reader_reads(c.input, 4096, c.expected.size()), c.expected);
}

TEST_P(ReadCases, TheStreamAgrees) {
  const ReadCase& c = GetParam();
  // Holds the table to the standard stream, so its expectations are shown to be the stream's
  // behaviour and not just the reader's.
  EXPECT_EQ(stream_reads(c.input, c.expected.size()), c.expected);
}

TEST_P(ReadCases, SplitAtEveryPosition) {
  const ReadCase& c = GetParam();
  // Both parts are non-empty, so inputs of 0 or 1 bytes have no split to try. For "5-3" the splits
  // are 5 | -3 and 5- | 3: in the first the reader must ask for more before it knows that the 5 is
  // complete.
  for (std::size_t split = 1; split < c.input.size(); ++split) {
    ChunkedSource src{c.input, {split, SIZE_MAX}};
    EXPECT_EQ(reader_reads(src, 4096, c.expected.size()), c.expected) << "split at " << split;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ReadCases, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& param_info) {
                           return param_info.param.name;
                         });

TEST(Refill, NoReadOnceTheTokenIsComplete) {
  // "7 " finishes the token: the reader must not ask for more, which at a
  // terminal or an open pipe would block.
  ChunkedSource src{"7 8", {2}};
  std::vector<unsigned char> buffer(64);
  ByteInput in{read_chunk, &src, buffer};
  std::int32_t value = 0;
  ASSERT_TRUE(extract_int32(in, value));
  EXPECT_EQ(value, 7);
  // The first call brought "7 ", whose space ends the number, so that one call has to be enough.
  EXPECT_EQ(src.calls, 1u);
}

TEST(Refill, EndOfInputIsNotAskedAgain) {
  ChunkedSource src{"1"};
  std::vector<unsigned char> buffer(64);
  ByteInput in{read_chunk, &src, buffer};
  std::int32_t value = 0;
  // The first read takes the 1 and meets the end while looking for a further digit. The four after
  // it must fail without asking again and without storing, which is why the value is still 1.
  for (int k = 0; k < 5; ++k) extract_int32(in, value);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(src.calls_after_end, 1u);
}

// Random strings of the pieces where a reader can go wrong.
std::string random_input(std::mt19937_64& rng) {
  static const std::vector<std::string> kPieces = {" ",
                                                   "\t",
                                                   "\n",
                                                   "\v",
                                                   "\f",
                                                   "\r",
                                                   "  \n",
                                                   "+",
                                                   "-",
                                                   "--",
                                                   "+-",
                                                   "-+",
                                                   "++",
                                                   "0",
                                                   "00",
                                                   "2147483647",
                                                   "2147483648",
                                                   "-2147483648",
                                                   "-2147483649",
                                                   "4294967296",
                                                   "9223372036854775807",
                                                   "9223372036854775808",
                                                   "18446744073709551616",
                                                   "a",
                                                   ".",
                                                   ",",
                                                   "x",
                                                   "0x",
                                                   "e5",
                                                   std::string(1, '\0'),
                                                   "\x80",
                                                   "\xff",
                                                   "\x85",
                                                   "\xa0",
                                                   "\x0e",
                                                   "\x1f"};
  std::uniform_int_distribution<int> pieces(0, 14);
  // The four indices past the table stand for a run of digits. Even ones give 2 to 25 digits and
  // odd ones 1 to 9, as the loop below counts down to 0 inclusive.
  std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() + 3);
  std::uniform_int_distribution<int> digit(0, 9);
  std::uniform_int_distribution<int> digits(1, 24);
  std::string out;
  // Pieces are joined without a separator, so they also form tokens that the table does not list,
  // such as "-" and "0x" giving "-0x". Zero pieces give the empty input.
  for (int k = pieces(rng); k > 0; --k) {
    const std::size_t p = pick(rng);
    if (p < kPieces.size()) {
      out += kPieces[p];
    } else {
      // A run of digits, short or long, sometimes with leading zeros.
      for (int d = digits(rng) / (p % 2 == 0 ? 1 : 3); d >= 0; --d) {
        out += static_cast<char>('0' + digit(rng));
      }
    }
  }
  return out;
}

TEST(Differential, RandomBytesThroughEveryBufferSize) {
  std::mt19937_64 rng(424242);
  std::uniform_int_distribution<std::size_t> chunk(1, 9);
  for (int round = 0; round < 4000; ++round) {
    const std::string input = random_input(rng);
    // An input has at most 14 pieces with at most one number in each, so 18 reads go past the last
    // number and into the failure.
    const std::size_t reads = 18;
    const auto expected = stream_reads(input, reads);
    // A buffer of one byte forces a refill for every byte, while 4096 exceeds the longest input,
    // 14 runs of 25 digits or 350 bytes.
    for (const std::size_t buffer_size : {1u, 2u, 3u, 5u, 8u, 13u, 4096u}) {
      ASSERT_EQ(reader_reads(input, buffer_size, reads), expected)
          << "input \"" << show(input) << "\", buffer " << buffer_size;
    }
    // The three lengths repeat in turn, so the splits fall at irregular places. Braces evaluate
    // the draws from left to right, which keeps them reproducible.
    ChunkedSource src{input, {chunk(rng), chunk(rng), chunk(rng)}};
    ASSERT_EQ(reader_reads(src, 4096, reads), expected)
        << "input \"" << show(input) << "\", random chunks";
  }
}

TEST(Differential, RandomBytes) {
  // Uniformly random bytes, biased towards digits, signs and white space.
  std::mt19937_64 rng(99);
  // The NUL is appended as a string of its own, since a literal would be cut short at it.
  const std::string alphabet = std::string("0123456789+- \n\t\r\v\f") + std::string(1, '\0');
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<std::size_t> length(0, 40);
  for (int round = 0; round < 4000; ++round) {
    std::string input(length(rng), ' ');
    for (auto& c : input) {
      // 200 of the 256 byte values lead to the alphabet, about 78 percent; the rest are drawn from
      // the full range.
      c = byte(rng) < 200 ? alphabet[pick(rng)] : static_cast<char>(byte(rng));
    }
    // Two numbers need a byte between them, so 40 bytes hold at most 20, and 24 reads get beyond
    // the last. The buffer of 7 splits the longer tokens.
    ASSERT_EQ(reader_reads(input, 7, 24), stream_reads(input, 24)) << show(input);
  }
}

}  // namespace

namespace {

using Kernel = subarray_product::detail::Implementation;

// Many reads at once, as the program reads its elements, with each kernel:
// the reader's own choice (the public extract_int32s) and the reader kernel
// of every implementation directly, skipped where this CPU lacks it.
struct BatchKernel {
  const char* name;
  const Kernel* kernel;  // nullptr: the reader's choice
};

void PrintTo(const BatchKernel& k, std::ostream* os) { *os << k.name; }

std::vector<BatchKernel> batch_kernels() {
  std::vector<BatchKernel> out{{"chosen", nullptr}};
  // Iterates by reference because the address of the entry is kept; the address of a loop copy
  // would dangle.
  for (const Kernel& kernel : subarray_product::detail::implementations())
    out.push_back({kernel.name, &kernel});
  return out;
}

// Runs each batch test once per kernel. The helpers read through the kernel under test and compare
// with a string stream over the same bytes.
class Batches : public testing::TestWithParam<BatchKernel> {
 protected:
  void SetUp() override {
    const Kernel* kernel = GetParam().kernel;
    // Must happen before the test body, since running instructions the CPU lacks would end the
    // whole program. A skip in SetUp keeps the body from running and still lists the kernel as
    // skipped.
    if (kernel != nullptr && !kernel->supported()) {
      GTEST_SKIP() << "this CPU does not run the " << kernel->name << " kernel";
    }
  }

  std::size_t read(ByteInput& in, std::span<std::int32_t> values) const {
    const Kernel* kernel = GetParam().kernel;
    // A kernel's reader may be null, as in the portable entry, and is passed on like the others;
    // only the null kernel means the public overload without a choice.
    return kernel == nullptr ? extract_int32s(in, values)
                             : extract_int32s(in, values, kernel->read);
  }

  // The values extract_int32s stores, up to and including the first failed
  // read, in batches of random sizes 1 .. max_batch.
  std::vector<std::int32_t> batch_values(ChunkedSource& src, std::size_t buffer_size,
                                         std::mt19937_64& rng, std::size_t max_batch = 40) const {
    std::vector<unsigned char> buffer(buffer_size);
    ByteInput in{read_chunk, &src, buffer};
    std::uniform_int_distribution<std::size_t> batch(1, max_batch);
    std::vector<std::int32_t> out;
    for (;;) {
      // Each batch starts out as sentinels and has at least one place, so a batch that comes back
      // short cannot be an empty request.
      std::vector<std::int32_t> values(batch(rng), kSentinel);
      const std::size_t got = read(in, values);
      out.insert(out.end(), values.begin(), values.begin() + static_cast<std::ptrdiff_t>(got));
      // A failing read that stores 0 or a limit is part of got. If that value fills the batch, the
      // loop goes round once more and the next batch stores nothing, which ends it.
      if (got < values.size()) {
        EXPECT_TRUE(in.failed) << "a short batch means the input failed or ended";
        return out;
      }
    }
  }

  // Reads src in batches of random sizes 1 .. max_batch alongside the stream
  // and compares after every batch: the values stored, that no value past
  // them was written, the failure, and the bytes consumed (the stream's get
  // position, which a failed read leaves where the rules say).
  testing::AssertionResult batches_match_stream(ChunkedSource& src, std::size_t buffer_size,
                                                std::mt19937_64& rng,
                                                std::size_t max_batch = 40) const {
    // The stream keeps its own copy of the bytes, so reading through src does not affect it.
    std::istringstream stream{std::string(src.bytes)};
    std::vector<unsigned char> buffer(buffer_size);
    ByteInput in{read_chunk, &src, buffer};
    std::uniform_int_distribution<std::size_t> batch(1, max_batch);
    for (int b = 0;; ++b) {
      std::vector<std::int32_t> values(batch(rng), kSentinel);
      const std::size_t got = read(in, values);
      std::vector<std::int32_t> expected;
      // Builds what this batch should hold: reading stops at the batch size or at the first
      // failure, whichever comes first. After a failure in an earlier batch nothing is expected.
      while (expected.size() < values.size() && !stream.fail()) {
        int value = kSentinel;
        stream >> value;
        // Keeps the 0 or limit that a failing read stores, and drops a failing read that left the
        // sentinel alone. A number equal to the sentinel is kept, as the stream has not failed.
        if (value != kSentinel || !stream.fail()) expected.push_back(value);
      }
      const std::vector<std::int32_t> stored(values.begin(),
                                             values.begin() + static_cast<std::ptrdiff_t>(got));
      if (stored != expected) {
        // The form with four iterators copes with unequal lengths. Either side may be at its end,
        // so both are checked before being dereferenced for the message.
        const auto diff =
            std::mismatch(stored.begin(), stored.end(), expected.begin(), expected.end());
        const auto at = diff.first - stored.begin();
        return testing::AssertionFailure()
               << "batch " << b << " of " << values.size() << " stored " << got
               << " values, the stream " << expected.size() << "; first difference at " << at
               << ": "
               << (diff.first == stored.end() ? std::string("none") : std::to_string(*diff.first))
               << " against "
               << (diff.second == expected.end() ? std::string("none")
                                                 : std::to_string(*diff.second));
      }
      // A kernel that stores a whole vector at a time could write beyond its count; the places
      // from got onwards must still hold the sentinel.
      if (std::any_of(values.begin() + static_cast<std::ptrdiff_t>(got), values.end(),
                      [](std::int32_t v) { return v != kSentinel; })) {
        return testing::AssertionFailure() << "batch " << b << " wrote past the values it stored";
      }
      if (in.failed != stream.fail()) {
        return testing::AssertionFailure()
               << "batch " << b << ": failed " << in.failed << ", the stream " << stream.fail();
      }
      // Bytes handed out less those still unread in the buffer. With 64 handed out, len 64 and pos
      // 10, the reader has consumed 10.
      const std::size_t consumed = src.pos - (in.len - in.pos);
      // Asks the string buffer directly, because tellg() returns -1 once the stream has failed,
      // and the position after a failure is part of the comparison.
      const auto stream_pos = static_cast<std::streamoff>(
          stream.rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::in));
      if (static_cast<std::streamoff>(consumed) != stream_pos) {
        return testing::AssertionFailure()
               << "batch " << b << " consumed " << consumed << " bytes, the stream " << stream_pos;
      }
      // The only way out with success. A full batch goes on to the next one, even if its last
      // value came from the failing read.
      if (got < values.size()) {
        if (!in.failed)
          return testing::AssertionFailure() << "short batch " << b << " without failure";
        return testing::AssertionSuccess();
      }
    }
  }
};

// The values the stream stores, up to and including the first failed read.
std::vector<std::int32_t> stream_values(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::int32_t> out;
  for (;;) {
    int value = kSentinel;
    in >> value;
    // A failing read contributes its 0 or limit as the last entry: "5 x" gives {5, 0}, while "5 "
    // gives just {5}.
    if (value != kSentinel || !in.fail()) out.push_back(value);
    if (in.fail()) return out;
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Batches, testing::ValuesIn(batch_kernels()),
                         [](const testing::TestParamInfo<BatchKernel>& param_info) {
                           return std::string(param_info.param.name);
                         });

// Long texts of numbers, mostly well formed so that the kernels run deep
// into them, with a rare piece that they must leave to the byte loop.
std::string random_numbers_text(std::mt19937_64& rng, int tokens, int rare_per_mille,
                                int max_digits = 10) {
  static const std::vector<std::string> kRare = {"--",
                                                 "+-",
                                                 "-",
                                                 "+",
                                                 "x",
                                                 "\x80",
                                                 std::string(1, '\0'),
                                                 "2147483648",
                                                 "-2147483649",
                                                 "0000000000000042",
                                                 "99999999999",
                                                 "12345678901234567890",
                                                 ".",
                                                 "5-3",
                                                 "7+8",
                                                 "\t\v\f\r"};
  // The single space appears three times to make it the most frequent separator, 3 draws in 7.
  static const std::vector<std::string> kSeparators = {" ", " ", " ", "\n", "  ", "\t", "\r\n"};
  std::uniform_int_distribution<int> per_mille(0, 999);
  std::uniform_int_distribution<int> digits(1, max_digits);
  std::uniform_int_distribution<int> digit(0, 9);
  std::uniform_int_distribution<std::size_t> rare(0, kRare.size() - 1);
  std::uniform_int_distribution<std::size_t> separator(0, kSeparators.size() - 1);
  std::string out;
  for (int t = 0; t < tokens; ++t) {
    // With a rate of 0 this is never true, so the text has no rare pieces; a rate of 2 replaces
    // about one token in 500.
    if (per_mille(rng) < rare_per_mille) {
      out += kRare[rare(rng)];
    } else {
      const int sign = per_mille(rng);
      // Draws 0 to 299 give a minus, 950 to 999 a plus, and the remaining 65 percent no sign.
      if (sign < 300) out += '-';
      if (sign >= 950) out += '+';
      // At least one digit is drawn. Up to 9 digits fit an int32, while 10 may go past the limits
      // and so end the values at that token.
      for (int d = digits(rng); d > 0; --d) out += static_cast<char>('0' + digit(rng));
    }
    // The last token gets a separator too, so the text never ends inside a number.
    // NoReadOnceTheBatchIsComplete relies on this.
    out += kSeparators[separator(rng)];
  }
  return out;
}

// Texts of long numbers: 8 to 10 digits and the values around the limits,
// in and out of range, with signs, leading zeros and a few short numbers
// among them, so that windows mix lane widths.
std::string long_numbers_text(std::mt19937_64& rng, int tokens) {
  static const std::vector<std::string> kEdges = {
      "2147483647",  "-2147483648", "2147483648",  "-2147483649", "+2147483647", "2147483650",
      "-2147483650", "4294967295",  "4294967296",  "9999999999",  "-9999999999", "1000000000",
      "-1000000000", "0000000001",  "-000000000",  "0999999999",  "2147483639",  "2147483657",
      "3000000000",  "-3000000000", "21474836470", "00000000000", "1",           "-7"};
  std::uniform_int_distribution<int> kind(0, 99);
  std::uniform_int_distribution<int> digits(8, 10);
  std::uniform_int_distribution<int> digit(0, 9);
  std::uniform_int_distribution<std::size_t> edge(0, kEdges.size() - 1);
  std::string out;
  for (int t = 0; t < tokens; ++t) {
    // This one draw decides the sign, width, leading digit and separator. With k = 42 there is no
    // sign, 42 % 7 == 0 gives 1 + 42 % 3 = 1 digit, and a space follows.
    const int k = kind(rng);
    if (k < 3) {
      out += kEdges[edge(rng)];
    } else {
      if (k < 40) out += '-';
      if (k >= 97) out += '+';
      int count = k % 7 == 0 ? 1 + k % 3 : digits(rng);
      // A 10-digit value above 2^31 fails the read; keep most in range.
      const char first = count == 10 ? static_cast<char>('0' + k % 3) : '\0';
      // The NUL marks a number that is not 10 digits wide. For those that are, a leading 0 or 1
      // keeps the value in range, while a leading 2 fits only up to the limit.
      if (first != '\0') {
        out += first;
        --count;
      }
      for (; count > 0; --count) out += static_cast<char>('0' + digit(rng));
    }
    out += k % 5 == 0 ? "\n" : " ";
  }
  return out;
}

TEST_P(Batches, WellFormedNumbers) {
  std::mt19937_64 rng(5150);
  std::uniform_int_distribution<int> tokens(0, 400);
  std::uniform_int_distribution<std::size_t> chunk(1, 300);
  for (int round = 0; round < 1500; ++round) {
    // A third of the texts have no rare pieces, a third have 2 per thousand and a third 30, so the
    // kernels meet both long clean stretches and frequent interruptions.
    const int rare_per_mille = round % 3 == 0 ? 0 : round % 3 == 1 ? 2 : 30;
    const std::string text = random_numbers_text(rng, tokens(rng), rare_per_mille);
    const auto expected = stream_values(text);
    for (const std::size_t buffer_size : {std::size_t{1}, std::size_t{47}, std::size_t{48},
                                          std::size_t{100}, std::size_t{1} << 16}) {
      // A new source for each buffer size, since reading moves its position to the end.
      ChunkedSource src{text};
      ASSERT_EQ(batch_values(src, buffer_size, rng), expected)
          << "buffer " << buffer_size << ", text \"" << show(text) << "\"";
    }
    ChunkedSource src{text, {chunk(rng), chunk(rng)}};
    ASSERT_EQ(batch_values(src, 4096, rng), expected)
        << "random chunks, text \"" << show(text) << "\"";
  }
}

TEST_P(Batches, RandomBytes) {
  std::mt19937_64 rng(8080);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    while (text.size() < 200) text += random_input(rng);
    ChunkedSource src{text};
    // Most of these texts fail early, so this looks at how a kernel handles odd bytes near the
    // start of its input.
    ASSERT_EQ(batch_values(src, 4096, rng), stream_values(text)) << show(text);
  }
}

TEST_P(Batches, PositionsAfterEveryBatch) {
  // Numbers of every width up to a per-text maximum, so that each lane width
  // of the wide kernels is picked, through buffers around the window sizes.
  std::mt19937_64 rng(2718);
  std::uniform_int_distribution<int> tokens(0, 300);
  std::uniform_int_distribution<std::size_t> chunk(1, 200);
  const int kMaxDigits[] = {1, 2, 3, 4, 5, 8, 9, 10};
  for (int round = 0; round < 800; ++round) {
    // Takes the maxima in turn, so each serves 100 of the 800 rounds.
    const int max_digits = kMaxDigits[static_cast<std::size_t>(round) % std::size(kMaxDigits)];
    const int rare_per_mille = round % 4 == 0 ? 0 : round % 4 == 1 ? 3 : 40;
    const std::string text = random_numbers_text(rng, tokens(rng), rare_per_mille, max_digits);
    for (const std::size_t buffer_size : {1u, 63u, 64u, 65u, 80u, 81u, 128u, 200u, 4096u}) {
      ChunkedSource src{text};
      ASSERT_TRUE(batches_match_stream(src, buffer_size, rng))
          << "buffer " << buffer_size << ", text \"" << show(text) << "\"";
    }
    ChunkedSource src{text, {chunk(rng), chunk(rng), chunk(rng)}};
    // The batch limit runs from 1 to 64 with the round. At a limit of 1 the position is compared
    // after every single value.
    ASSERT_TRUE(batches_match_stream(src, 4096, rng, 1 + static_cast<std::size_t>(round % 64)))
        << "random chunks, text \"" << show(text) << "\"";
  }
}

TEST_P(Batches, LongNumbersAndLimits) {
  std::mt19937_64 rng(31337);
  // Zero tokens give an empty text, for which the first batch must already come back short, failed
  // and with nothing stored.
  std::uniform_int_distribution<int> tokens(0, 200);
  std::uniform_int_distribution<std::size_t> chunk(1, 200);
  for (int round = 0; round < 1500; ++round) {
    const std::string text = long_numbers_text(rng, tokens(rng));
    for (const std::size_t buffer_size : {64u, 100u, 4096u}) {
      ChunkedSource src{text};
      ASSERT_TRUE(batches_match_stream(src, buffer_size, rng))
          << "buffer " << buffer_size << ", text \"" << show(text) << "\"";
    }
    ChunkedSource src{text, {chunk(rng), chunk(rng)}};
    ASSERT_TRUE(batches_match_stream(src, 4096, rng))
        << "random chunks, text \"" << show(text) << "\"";
  }
}

TEST_P(Batches, RandomBytesPositions) {
  std::mt19937_64 rng(4711);
  std::uniform_int_distribution<std::size_t> chunk(1, 100);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    while (text.size() < 300) text += random_input(rng);
    ChunkedSource src{text, {chunk(rng), chunk(rng)}};
    // Adds to RandomBytes the check of where the input stands after a failure on a stray sign,
    // byte or overlong number.
    ASSERT_TRUE(batches_match_stream(src, 4096, rng)) << show(text);
  }
}

TEST_P(Batches, TableCasesAtEveryWindowOffset) {
  // Each case of the table after well-formed numbers of every length up to
  // two windows, and before more of them: the kernels meet it at every
  // offset of a window.
  std::mt19937_64 rng(1618);
  for (const ReadCase& c : kReadCases) {
    for (std::size_t lead = 0; lead < 130; ++lead) {
      std::string text;
      while (text.size() < lead) text += std::to_string(text.size() % 23) + ' ';
      // Cuts the text to exactly lead bytes, possibly within a number, so that the case starts at
      // that offset.
      text.resize(lead);
      // Replaces a cut digit by a space, or it would join the case: a 2 before "5-3" would make it
      // 25. For lead 3 the text "0 2 " is cut to "0 2" and becomes a 0 and two spaces.
      if (!text.empty() && text.back() != ' ') text.back() = ' ';
      text += c.input;
      // The leading space ends the case's last token. Where the case itself does not fail, the
      // comparison continues through these numbers.
      text += " 1 22 -333 +4444 55555 ";
      text += random_numbers_text(rng, 40, 0);
      ChunkedSource src{text};
      ASSERT_TRUE(batches_match_stream(src, 4096, rng)) << c.name << " after " << lead << " bytes";
    }
  }
}

TEST_P(Batches, StopsAtTheBatchSize) {
  const std::string text =
      "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 32 33 "
      "34 35 36 37 38 39 40 ";
  // Stops at 39 of the 40 numbers, so that one is left to read after each batch.
  for (std::size_t size = 1; size < 40; ++size) {
    ChunkedSource src{text};
    std::vector<unsigned char> buffer(4096);
    ByteInput in{read_chunk, &src, buffer};
    std::vector<std::int32_t> values(size);
    ASSERT_EQ(read(in, values), size);
    for (std::size_t k = 0; k < size; ++k) EXPECT_EQ(values[k], static_cast<std::int32_t>(k + 1));
    std::int32_t next = 0;
    // A kernel may have looked at more bytes than the batch needed. The single read on the same
    // input shows that the position was left right behind the last stored value.
    ASSERT_TRUE(extract_int32(in, next));
    EXPECT_EQ(next, static_cast<std::int32_t>(size + 1));
  }
}

TEST_P(Batches, NoReadOnceTheBatchIsComplete) {
  // The first chunk holds whole numbers in range: a batch of just as many must not
  // ask for more, which at a terminal or an open pipe would block.
  std::mt19937_64 rng(77);
  for (int round = 0; round < 200; ++round) {
    const std::string head = random_numbers_text(rng, 1 + round, 0, 9);
    // The x makes the last read fail with a stored 0, one entry more than there are numbers: "5 6
    // x" gives {5, 6, 0}, so the count is 2.
    const std::size_t count = stream_values(head + "x").size() - 1;
    const std::string text = head + "1 2 3";
    // The first chunk is exactly the head. At most 200 tokens of 12 bytes, 2400 in all, fit the
    // buffer, so a single call can deliver it whole.
    ChunkedSource src{text, {head.size(), SIZE_MAX}};
    std::vector<unsigned char> buffer(4096);
    ByteInput in{read_chunk, &src, buffer};
    std::vector<std::int32_t> values(count);
    ASSERT_EQ(read(in, values), count);
    EXPECT_EQ(src.calls, 1u) << show(head);
  }
}

}  // namespace
