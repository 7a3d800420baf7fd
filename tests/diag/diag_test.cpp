/*
 * Exercises the helpers that read hex text into a byte string, print and compare byte strings,
 * trim text, append to a trace file and end the process with a message. Tests that need files
 * share a fixture that makes a new directory the current one and later removes it. Calls expected
 * to end the process run in a child process and are judged by exit code and stderr text, while
 * printed output is caught from stdout.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <abic/diag.h>
#include "common/error.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Each test runs in a fresh temporary directory, which is also where trace() writes.
class Diag : public testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "abic-diag-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so templ holds the real directory name only
    // after this call.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    // The directory must be left before it is removed, so that the process does not go on in a
    // deleted one.
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }

  std::string write_file(const std::string& name, const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before anyone opens it by the returned path.
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return (dir_ / name).string();
  }

  static std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Reads a hex text through a byte string of the given capacity.
  Bytes read_hex(const std::string& text, int32_t capacity = 4096) {
    const std::string path = write_file("in.hex", text);
    Bytes buf(static_cast<size_t>(capacity));
    bytestring b;
    bytestring_init(&b, buf.data(), capacity, 0);
    bytestring_readfile(&b, path.c_str());
    // Reading fills the byte string but leaves the read index at 0, so the bytes can be fetched
    // from the start.
    EXPECT_EQ(b.bufpos, 0);
    buf.resize(static_cast<size_t>(b.bufcount));
    return buf;
  }

  fs::path dir_;
  fs::path old_cwd_;
};

using DiagDeathTest = Diag;

TEST_F(Diag, ReadFilePairsHexDigits) {
  const struct {
    std::string text;
    Bytes want;
  } cases[] = {
      {"A B C\nD\n", {0xAB, 0xCD}},  // a pending digit carries over the line end
      {"ABC\n", {0xAB}},             // an odd last digit is dropped
      {"ab\n", {0xAB}},              // lower case
      {"0x12", {0x01}},              // the 0 counts, the x is skipped
      {"de,AD; be:EF\r\n", {0xDE, 0xAD, 0xBE, 0xEF}},
      {"", {}},
      {"\n  \n\t\r\n", {}},
      {"xyz ,;:-+\nghij\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_hex(c.text), c.want) << "text [" << c.text << "]";
}

// Lines longer than the reader's line buffer arrive in pieces; no digit is lost at the seams.
TEST_F(Diag, ReadFileLongLines) {
  // Pair i is written low nibble first: i = 18 gives the digits 2 and 1, and want gets 2 * 16 + 1
  // = 0x21. A space after every seventh pair makes a group of 15 characters, an odd number, so
  // pairs start at even and odd offsets and a cut at a fixed length can split one.
  std::string line;
  Bytes want;
  for (int i = 0; i < 1500; ++i) {
    static const char kHex[] = "0123456789ABCDEF";
    line += kHex[i % 16];
    line += kHex[(i / 16) % 16];
    line += (i % 7 == 0) ? " " : "";
    want.push_back(static_cast<uint8_t>((i % 16) * 16 + (i / 16) % 16));
  }
  // The second copy has no line feed, so the end of the file closes a long line too. Together they
  // give 3000 bytes, within the default capacity of 4096.
  EXPECT_EQ(read_hex(line + "\n" + line), [&] {
    Bytes both = want;
    both.insert(both.end(), want.begin(), want.end());
    return both;
  }());
}

// A read starts over at the start of the buffer, and exactly buflen bytes fit.
TEST_F(Diag, ReadFileReplacesContentAndFillsExactly) {
  const std::string path = write_file("in.hex", "01 02 03");
  Bytes buf{0xEE, 0xEE, 0xEE};
  bytestring b;
  // Two bytes count as held and one as read. Appending three more would need five places in a
  // buffer of three, so the read succeeds only if it drops the old content first.
  bytestring_init(&b, buf.data(), 3, 2);
  b.bufpos = 1;
  bytestring_readfile(&b, path.c_str());
  EXPECT_EQ(b.bufcount, 3);
  EXPECT_EQ(b.bufpos, 0);
  EXPECT_EQ(buf, (Bytes{0x01, 0x02, 0x03}));
}

// googletest runs suites whose names end in DeathTest ahead of the others; the alias gives this
// fixture such a name.
TEST_F(DiagDeathTest, ReadFileFailures) {
  const std::string missing = (dir_ / "no-such.hex").string();
  Bytes buf(4);
  bytestring b;
  bytestring_init(&b, buf.data(), 4, 0);
  EXPECT_EXIT(bytestring_readfile(&b, missing.c_str()), testing::ExitedWithCode(1),
              "^Could not open " + missing + "\n$");

  // Five bytes for a buffer of four: running out of room ends the process instead of cutting the
  // data short.
  const std::string five = write_file("five.hex", "0102030405");
  EXPECT_EXIT(bytestring_readfile(&b, five.c_str()), testing::ExitedWithCode(1),
              "^Buffer full!\n$");
}

// Prints a full byte string made from a copy of bytes and returns the text. The read index must
// come out unchanged, and a nonzero bufpos shows that printing starts at the first byte
// regardless.
std::string printed(const Bytes& bytes, const char* prefix, int32_t bufpos = 0) {
  Bytes data = bytes;
  bytestring b;
  bytestring_init(&b, data.data(), static_cast<int32_t>(data.size()),
                  static_cast<int32_t>(data.size()));
  b.bufpos = bufpos;
  testing::internal::CaptureStdout();
  bytestring_print(&b, prefix);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(b.bufpos, bufpos);
  return out;
}

TEST(DiagPrint, Formats) {
  EXPECT_EQ(printed({}, "empty: "), "empty: \n");
  // A space follows each group of four bytes, even when the data ends there.
  EXPECT_EQ(printed({0x01, 0xAB, 0x00, 0xFF}, "", 3), "01AB00FF \n");
  EXPECT_EQ(printed({0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, "x="), "x=01020304 0506\n");

  Bytes many(33);
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<uint8_t>(i);
  const std::string line =
      "00010203 04050607 08090A0B 0C0D0E0F 10111213 14151617 18191A1B 1C1D1E1F\n";
  // The 32nd byte ends its line with a line feed in place of the space, and the closing line feed
  // comes on top, so exactly 32 bytes leave an empty line. With 33 bytes the last one stands on a
  // second line, without the prefix.
  EXPECT_EQ(printed(Bytes(many.begin(), many.begin() + 32), ""), line + "\n");
  EXPECT_EQ(printed(many, "> "), "> " + line + "20\n");
}

// Lengths must count as well as bytes: an exhausted read yields 0, so comparing fetched values
// alone would take an empty string and a single 0 byte for equal.
TEST(DiagCompare, EqualExactlyWhenSameBytes) {
  const struct {
    Bytes a, b;
    int32_t equal;
  } cases[] = {
      {{}, {}, 1},
      {{1, 2, 3}, {1, 2, 3}, 1},
      {{1, 2}, {1, 2, 3}, 0},
      {{1, 2, 3}, {1, 2}, 0},
      {{1, 2, 3}, {1, 9, 3}, 0},
      {{}, {0}, 0},
  };
  for (const auto& c : cases) {
    Bytes a = c.a;
    Bytes b = c.b;
    bytestring x;
    bytestring y;
    bytestring_init(&x, a.data(), static_cast<int32_t>(a.size()), static_cast<int32_t>(a.size()));
    bytestring_init(&y, b.data(), static_cast<int32_t>(b.size()), static_cast<int32_t>(b.size()));
    x.bufpos = x.bufcount;  // the comparison starts from the first byte whatever was read before
    EXPECT_EQ(bytestring_compare(&x, &y), c.equal);
    EXPECT_EQ(a, c.a);
    EXPECT_EQ(b, c.b);
  }
}

TEST(DiagCompare, StopsAtTheFirstDifference) {
  Bytes a{1, 2, 3, 4};
  Bytes b{1, 7, 3, 4};
  bytestring x;
  bytestring y;
  bytestring_init(&x, a.data(), 4, 4);
  bytestring_init(&y, b.data(), 4, 4);
  EXPECT_EQ(bytestring_compare(&x, &y), 0);
  // Index 0 matches and index 1 differs (2 against 7). Both bytes have been fetched by then, which
  // leaves each read index at 2.
  EXPECT_EQ(x.bufpos, 2);
  EXPECT_EQ(y.bufpos, 2);
}

// The text ends at its first line feed, and blanks before that point go too, while leading blanks
// stay if other text follows. The cut is made in place, so the returned pointer is the one passed
// in.
TEST(DiagTrim, Cases) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},        {" \t\r\n\v\f", ""},  {"abc  \r\n", "abc"},
      {"abc", "abc"},  {"  lead", "  lead"}, {"a b \t\nsecond line  \n", "a b"},
      {"\nafter", ""},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    char* p = s.data();
    EXPECT_EQ(trim_blanks(p), p);
    EXPECT_STREQ(p, c.out) << "input [" << c.in << "]";
  }
}

TEST_F(Diag, TraceAppendsToTheFileInTheCurrentDirectory) {
  write_file("trace.txt", "earlier\n");
  trace("row %d of %s\n", 7, "page");
  // No line feed is added by trace itself, so the next call continues on the same line.
  trace("%s", "no line feed");
  trace("%02X\n", 0xAB);
  EXPECT_EQ(read_file(dir_ / "trace.txt"), "earlier\nrow 7 of page\nno line feedAB\n");
}

TEST_F(DiagDeathTest, TraceFileThatCannotBeOpened) {
  fs::create_directory(dir_ / "trace.txt");  // a directory cannot be opened for appending
  EXPECT_EXIT(trace("x\n"), testing::ExitedWithCode(1), "^Could not write trace file.\n$");
}

// Unlike trace, error ends the message with a line feed of its own.
TEST(ErrorDeathTest, PrintsTheFilledInMessageAndExitsWithTheCode) {
  EXPECT_EXIT(abic::error(2, "abic_decode_line failed; rc=%d", -17), testing::ExitedWithCode(2),
              "^abic_decode_line failed; rc=-17\n$");
}

}  // namespace
