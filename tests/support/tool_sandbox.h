// A fresh folder for running the built abic tool as a user runs it: through a shell, on files in
// the folder, with its standard output and error caught. The test target defines ABIC_TOOL as the
// tool's path.
#ifndef ABIC_TESTS_SUPPORT_TOOL_SANDBOX_H
#define ABIC_TESTS_SUPPORT_TOOL_SANDBOX_H

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace abic::test {

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void spit(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// What a command line did: its exit status (-1 when it did not exit) and what it printed.
struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

class ToolSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::path(::testing::TempDir()) / "abic_tool_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::filesystem::path path(const std::string& name) const { return dir_ / name; }
  void put(const std::string& name, const std::string& bytes) const { spit(path(name), bytes); }
  std::string get(const std::string& name) const { return slurp(path(name)); }
  bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }

  // Runs a shell command line in the folder, standard input empty; "abic" as a word at the start
  // of the line, of a pipe stage or of a group is the built tool.
  Result sh(const std::string& command) const {
    const std::string tool = ABIC_TOOL;
    std::string line;
    for (size_t i = 0; i < command.size();) {
      const bool word_start =
          i == 0 || command[i - 1] == ' ' || command[i - 1] == '|' || command[i - 1] == '(';
      if (word_start && command.compare(i, 4, "abic") == 0 &&
          (i + 4 == command.size() || command[i + 4] == ' ')) {
        line += "'" + tool + "'";
        i += 4;
      } else {
        line += command[i++];
      }
    }
    const std::string full =
        "cd '" + dir_.string() + "' && (" + line + ") >.stdout 2>.stderr </dev/null";
    Result run;
    const int status = std::system(full.c_str());
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = get(".stdout");
    run.err = get(".stderr");
    std::filesystem::remove(path(".stdout"));
    std::filesystem::remove(path(".stderr"));
    return run;
  }

  std::filesystem::path dir_;
};

}  // namespace abic::test

#endif
