// The output folder's rules of OutputFile (Placement::in_folder) and the regular-file inputs of
// open_regular_input: what a batch relies on so that nothing it writes leaves its folder and
// nothing it reads blocks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "imageio/output_file.h"

namespace {

namespace fs = std::filesystem;
using abic::imageio::OutputFile;
using abic::imageio::Placement;

class Folder : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(testing::TempDir()) / "abic_folder_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directory(dir_ / "out");
    std::ofstream(dir_ / "outside.txt") << "keep";
  }
  void TearDown() override {
    OutputFile::allow_unnamed(true);
    fs::remove_all(dir_);
  }
  std::string read(const fs::path& p) const {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::path dir_;
};

// A link planted under the name between the open and the commit is replaced itself, with either
// kind of temporary file: the rename never follows it.
TEST_F(Folder, ALinkPlantedBeforeTheCommitIsReplacedNotFollowed) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "nameless temporary file" : "named temporary file");
    OutputFile::allow_unnamed(unnamed);
    const fs::path target = dir_ / "out" / "a.pbm";
    fs::remove(target);
    OutputFile out;
    ASSERT_EQ(out.open(target.string(), Placement::in_folder), "");
    ASSERT_EQ(::write(out.fd(), "data", 4), 4);
    fs::create_symlink("../outside.txt", target);
    ASSERT_EQ(out.commit(), "");
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(read(target), "data");
    EXPECT_EQ(read(dir_ / "outside.txt"), "keep");
    // Nothing else is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "out"), fs::directory_iterator()), 1);
  }
}

// What is found under the name at the open: only a regular file may be replaced.
TEST_F(Folder, OnlyARegularFileIsReplaced) {
  const fs::path out = dir_ / "out";
  ASSERT_EQ(::mkfifo((out / "fifo.pbm").c_str(), 0644), 0);
  fs::create_symlink("../outside.txt", out / "link.pbm");
  fs::create_symlink("../missing.txt", out / "dangling.pbm");
  fs::create_directory(out / "folder.pbm");
  std::ofstream(out / "plain.pbm") << "old";
  const struct {
    const char* name;
    const char* words;  // "" : opened and replaced
  } cases[] = {
      {"fifo.pbm", "fifo.pbm is a FIFO, not a regular file"},
      {"link.pbm", "link.pbm is a symbolic link"},
      {"dangling.pbm", "dangling.pbm is a symbolic link"},
      {"folder.pbm", "folder.pbm: it is a folder"},
      {"plain.pbm", ""},
      {"new.pbm", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputFile file;
    const std::string e = file.open((out / c.name).string(), Placement::in_folder);
    if (*c.words == '\0') {
      ASSERT_EQ(e, "");
      ASSERT_EQ(::write(file.fd(), "new", 3), 3);
      EXPECT_EQ(file.commit(), "");
      EXPECT_EQ(read(out / c.name), "new");
    } else {
      EXPECT_NE(e.find(c.words), std::string::npos) << e;
    }
  }
  EXPECT_EQ(read(dir_ / "outside.txt"), "keep");
  EXPECT_FALSE(fs::exists(dir_ / "missing.txt"));
  EXPECT_TRUE(fs::is_fifo(out / "fifo.pbm"));
}

// Inputs that must be regular files: each other kind is refused by name, and a FIFO without a
// writer is refused without the open that would wait for one.
TEST_F(Folder, RegularInputsOnly) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  fs::create_symlink("outside.txt", dir_ / "link");
  const struct {
    std::string path;
    bool follow;
    const char* words;  // "": opened
  } cases[] = {
      {(dir_ / "outside.txt").string(), true, ""},
      {(dir_ / "link").string(), true, ""},
      {(dir_ / "link").string(), false, "this is a symbolic link, not a regular file"},
      {(dir_ / "fifo").string(), true, "this is a FIFO, not a regular file"},
      {"/dev/zero", true, "this is a device, not a regular file"},
      {dir_.string(), true, "this is a folder, not a file"},
      {(dir_ / "missing").string(), true, "cannot open: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    int fd = -1;
    const std::string e = abic::imageio::open_regular_input(c.path, fd, c.follow);
    if (*c.words == '\0') {
      ASSERT_EQ(e, "");
      ASSERT_GE(fd, 0);
      char text[8] = {};
      EXPECT_EQ(::read(fd, text, sizeof text), 4);  // blocking reads again
      EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
      ::close(fd);
    } else {
      EXPECT_EQ(e.rfind(c.words, 0), 0u) << e;
      EXPECT_EQ(fd, -1);
    }
  }
}

}  // namespace
