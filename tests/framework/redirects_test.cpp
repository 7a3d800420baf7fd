// The stream operations over real files: open modes, access, sharing and 64-bit positions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <corvane/redirects.h>

namespace {

using namespace Corvane::Kernel::Codecs;
namespace fs = std::filesystem;

// Each test gets a fresh fixture, so one KernelCodecsRedirects and one empty folder belong to that
// test alone. Files are planted and checked through the standard library rather than through
// files_, so an error in the stream operations cannot hide itself by being made the same way
// twice.
class Redirects : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps test processes running at the same time apart, and the test name keeps
    // the tests of one process apart.
    dir_ = fs::temp_directory_path() /
           ("corvane_redirects_" + std::to_string(getpid()) + "_" + info->name());
    // A run that was killed skips TearDown and process ids come round again. A leftover m.bin, for
    // one, would break the test that expects the file to be missing.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const char* name) const { return (dir_ / name).string(); }

  static void WriteFile(const std::string& path, const std::string& content) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes it,
    // so the content is in the file before the next Open.
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators take the bytes as they are, blanks and line breaks included. A file
    // that cannot be opened reads as an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  KernelCodecsRedirects files_;
  fs::path dir_;
};

TEST_F(Redirects, CreateWriteSeekReadClose) {
  const std::string path = Path("a.bin");
  const StreamHandle s =
      files_.Open(path.c_str(), OPEN_CREATE_ALWAYS, ACCESS_READ_WRITE, SHARE_WRITE);
  ASSERT_NE(s, INVALID_STREAM);
  EXPECT_EQ(files_.Write(s, "hello", 5), 5);
  // Seek returns the new position from the start of the file, not a success flag: the end lies at
  // 5 after five bytes.
  EXPECT_EQ(files_.Seek(s, 0, SEEK_FROM_END), 5);
  EXPECT_EQ(files_.Seek(s, 1, SEEK_FROM_START), 1);
  // Relative to the position 1 set just before: 1 + 2 = 3.
  EXPECT_EQ(files_.Seek(s, 2, SEEK_FROM_CURRENT), 3);
  char buffer[8] = {};
  // Without this rewind the read would begin at 3 and return only the 2 bytes "lo".
  EXPECT_EQ(files_.Seek(s, 0, SEEK_FROM_START), 0);
  EXPECT_EQ(files_.Read(s, buffer, 8), 5);  // short only at the end of the file
  EXPECT_EQ(std::string(buffer, 5), "hello");
  // A target before the start, the unknown origin 7 and the negative count below each give -1.
  EXPECT_EQ(files_.Seek(s, -1, SEEK_FROM_START), -1);
  EXPECT_EQ(files_.Seek(s, 0, 7), -1);
  EXPECT_EQ(files_.Read(s, buffer, -1), -1);
  EXPECT_EQ(files_.Close(s), 1);
  // The handle is spent after the first Close, and a second one reports 0.
  EXPECT_EQ(files_.Close(s), 0);
  EXPECT_EQ(ReadFile(path), "hello");
}

TEST_F(Redirects, ModesCreateReplaceOrRequireTheFile) {
  const std::string path = Path("m.bin");
  // Open existing fails on a missing file and creates nothing.
  EXPECT_EQ(files_.Open(path.c_str(), OPEN_EXISTING, ACCESS_READ, SHARE_READ), INVALID_STREAM);
  EXPECT_FALSE(fs::exists(path));

  WriteFile(path, "old content");
  StreamHandle s = files_.Open(path.c_str(), OPEN_EXISTING, ACCESS_READ, SHARE_READ);
  ASSERT_NE(s, INVALID_STREAM);
  // 11 is the length of "old content", so opening an existing file has not emptied it.
  EXPECT_EQ(files_.Seek(s, 0, SEEK_FROM_END), 11);
  // This stream shares reading only. Left open, it would make the create below fail over sharing,
  // not over its mode.
  files_.Close(s);

  EXPECT_EQ(files_.Open(path.c_str(), OPEN_CREATE_NEW, ACCESS_READ_WRITE, SHARE_NONE),
            INVALID_STREAM);
  // Create always replaces the file: it starts empty.
  s = files_.Open(path.c_str(), OPEN_CREATE_ALWAYS, ACCESS_READ_WRITE, SHARE_WRITE);
  ASSERT_NE(s, INVALID_STREAM);
  EXPECT_EQ(files_.Seek(s, 0, SEEK_FROM_END), 0);
  files_.Close(s);
  EXPECT_EQ(fs::file_size(path), 0u);

  // Unknown values, a missing name and a folder are refused.
  EXPECT_EQ(files_.Open(path.c_str(), 9, ACCESS_READ, SHARE_READ), INVALID_STREAM);
  // These opens spoil one argument of a call that succeeded earlier in this test, so the refusal
  // belongs to that argument.
  EXPECT_EQ(files_.Open(path.c_str(), OPEN_EXISTING, 0, SHARE_READ), INVALID_STREAM);
  EXPECT_EQ(files_.Open(path.c_str(), OPEN_EXISTING, ACCESS_READ, 4), INVALID_STREAM);
  EXPECT_EQ(files_.Open(nullptr, OPEN_EXISTING, ACCESS_READ, SHARE_READ), INVALID_STREAM);
  EXPECT_EQ(files_.Open(dir_.c_str(), OPEN_EXISTING, ACCESS_READ, SHARE_READ), INVALID_STREAM);
}

TEST_F(Redirects, AccessLimitsWhatAStreamMayDo) {
  const std::string path = Path("r.bin");
  WriteFile(path, "abc");
  const StreamHandle reader = files_.Open(path.c_str(), OPEN_EXISTING, ACCESS_READ, SHARE_READ);
  ASSERT_NE(reader, INVALID_STREAM);
  EXPECT_EQ(files_.Write(reader, "x", 1), -1);
  files_.Close(reader);
  const StreamHandle writer =
      files_.Open(path.c_str(), OPEN_EXISTING, ACCESS_WRITE, SHARE_READ_WRITE);
  ASSERT_NE(writer, INVALID_STREAM);
  char c = 0;
  EXPECT_EQ(files_.Read(writer, &c, 1), -1);
  // Opening an existing file for writing starts at position 0 and keeps the rest, so one byte
  // turns "abc" into "xbc".
  EXPECT_EQ(files_.Write(writer, "x", 1), 1);
  files_.Close(writer);
  EXPECT_EQ(ReadFile(path), "xbc");
}

TEST_F(Redirects, SharingDecidesWhetherASecondOpenSucceeds) {
  // Two opens of one file, in order. The second succeeds only if the first one's sharing admits
  // the second's access and the second's sharing admits the first's access. ACCESS_WRITE with
  // SHARE_READ_WRITE, then ACCESS_READ with SHARE_READ, passes the first half but fails the other,
  // since the second will not share writing.
  struct Case {
    int32_t access1, share1, access2, share2;
    bool second_opens;
  };
  const Case cases[] = {
      // A reader that shares reading only, as the load opens: more readers, but no writer.
      {ACCESS_READ, SHARE_READ, ACCESS_READ, SHARE_READ, true},
      {ACCESS_READ, SHARE_READ, ACCESS_READ_WRITE, SHARE_WRITE, false},
      {ACCESS_READ, SHARE_READ, ACCESS_WRITE, SHARE_READ_WRITE, false},
      // A reader-writer that shares writing only, as the save creates: no reader at all.
      {ACCESS_READ_WRITE, SHARE_WRITE, ACCESS_READ, SHARE_READ_WRITE, false},
      {ACCESS_READ_WRITE, SHARE_WRITE, ACCESS_WRITE, SHARE_READ_WRITE, true},
      // A second stream may not refuse what the first already does.
      {ACCESS_WRITE, SHARE_READ_WRITE, ACCESS_READ, SHARE_READ, false},
      {ACCESS_READ, SHARE_NONE, ACCESS_READ, SHARE_READ_WRITE, false},
      {ACCESS_READ, SHARE_READ_WRITE, ACCESS_READ_WRITE, SHARE_READ_WRITE, true},
  };
  const std::string path = Path("s.bin");
  WriteFile(path, "shared");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.access1) + "/" + std::to_string(c.share1) + " then " +
                 std::to_string(c.access2) + "/" + std::to_string(c.share2));
    const StreamHandle first = files_.Open(path.c_str(), OPEN_EXISTING, c.access1, c.share1);
    ASSERT_NE(first, INVALID_STREAM);
    const StreamHandle second = files_.Open(path.c_str(), OPEN_EXISTING, c.access2, c.share2);
    EXPECT_EQ(second != INVALID_STREAM, c.second_opens);
    // Both streams are closed before the next case, or a leftover one would decide its outcome.
    if (second != INVALID_STREAM) files_.Close(second);
    files_.Close(first);
  }
  // Once the first stream is closed nothing stands in the way.
  const StreamHandle again = files_.Open(path.c_str(), OPEN_EXISTING, ACCESS_READ, SHARE_NONE);
  EXPECT_NE(again, INVALID_STREAM);
  files_.Close(again);
}

TEST_F(Redirects, RefusedReplaceLeavesTheFileAlone) {
  const std::string path = Path("keep.bin");
  WriteFile(path, "keep me");
  const StreamHandle reader = files_.Open(path.c_str(), OPEN_EXISTING, ACCESS_READ, SHARE_READ);
  ASSERT_NE(reader, INVALID_STREAM);
  // The sharing check has to come before the file is emptied: a create that truncated first and
  // refused afterwards would leave 0 bytes here.
  EXPECT_EQ(files_.Open(path.c_str(), OPEN_CREATE_ALWAYS, ACCESS_READ_WRITE, SHARE_WRITE),
            INVALID_STREAM);
  files_.Close(reader);
  EXPECT_EQ(ReadFile(path), "keep me");
}

TEST_F(Redirects, PositionsPastTwoGibibytesAreReportedWhole) {
  const std::string path = Path("big.bin");
  const StreamHandle s =
      files_.Open(path.c_str(), OPEN_CREATE_ALWAYS, ACCESS_READ_WRITE, SHARE_WRITE);
  ASSERT_NE(s, INVALID_STREAM);
  // 3221225472 is above the 32-bit maximum of 2147483647; cut to 32 bits it would come back as
  // -1073741824.
  const int64_t three_gib = int64_t{3} << 30;
  ASSERT_EQ(files_.Seek(s, three_gib, SEEK_FROM_START), three_gib);
  ASSERT_EQ(files_.Write(s, "z", 1), 1);  // a sparse file of 3 GiB + 1 byte
  EXPECT_EQ(files_.Seek(s, 0, SEEK_FROM_END), three_gib + 1);
  EXPECT_EQ(files_.Seek(s, -1, SEEK_FROM_CURRENT), three_gib);
  files_.Close(s);
}

}  // namespace
