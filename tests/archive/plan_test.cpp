// The plan of the roads through many files, as a binding would call it: the claims table past
// the rows it was made for, the documents' files claimed before any row's, and a check's rows
// judged by the rules of documents.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/names.h"
#include "archive/plan.h"

namespace {

namespace fs = std::filesystem;
using abic::archive::ClaimedNames;
using abic::archive::DocumentRows;
using abic::archive::Plan;
using abic::archive::PlannedRow;

// A folder of its own, removed at the end.
class PlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "abic_plan_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The manifest `text` as a file of the folder, open for reading.
  int manifest(const std::string& text) {
    const fs::path path = dir_ / "m.csv";
    std::ofstream(path) << text;
    fd_ = ::open(path.c_str(), O_RDONLY);
    return fd_;
  }
  ~PlanTest() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // Every row the plan serves, by line: its error, or its output's name.
  static std::vector<std::string> rows(Plan& plan) {
    std::vector<std::string> out;
    for (PlannedRow row; plan.next(row);) {
      out.push_back(std::to_string(row.row.line) + " " +
                    (row.error.empty() ? fs::path(row.output).filename().string() : row.error));
    }
    return out;
  }

  fs::path dir_;
  int fd_ = -1;
};

// Made for one row, the table takes many more names (as an encode's inputs of several images
// claim) and still gives every name its first claimant.
TEST(ClaimedNamesTest, GrowsPastTheRowsItWasMadeForAndKeepsEveryClaim) {
  ClaimedNames names(1);
  for (size_t i = 1; i <= 5000; ++i) ASSERT_EQ(names.claim("n" + std::to_string(i), i), 0u);
  for (size_t i = 1; i <= 5000; ++i) {
    ASSERT_EQ(names.claim("n" + std::to_string(i), 9999), i) << i;
  }
}

// A document's file is claimed before any row's: the row of no document whose output is
// DOC.pdf is refused, naming the document's first line, whichever comes first in the manifest.
TEST_F(PlanTest, DocumentsAreClaimedBeforeRows) {
  const int fd = manifest(
      "file,width,height,kind,document,page\n"
      "docA.abic,8,8,bi-level,,\n"
      "p1.abic,8,8,bi-level,docA,1\n"
      "p2.abic,8,8,bi-level,docA,2\n"
      "b.abic,8,8,bi-level,,\n");
  ASSERT_GE(fd, 0);
  Plan plan(dir_, (dir_ / "out").string(), "pdf", DocumentRows::apart);
  ASSERT_EQ(plan.index(fd, "m.csv"), "");
  ASSERT_EQ(plan.open(fd, "m.csv"), "");
  ASSERT_NE(plan.documents(), nullptr);
  ASSERT_EQ(plan.documents()->size(), 1u);
  const std::vector<std::string> outputs = plan.claim_documents();
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(fs::path(outputs[0]).filename(), "docA.pdf");
  EXPECT_EQ((*plan.documents())[0].error, "");
  EXPECT_EQ(rows(plan),
            (std::vector<std::string>{"2 its output docA.pdf is that of line 3", "5 b.pdf"}));
  EXPECT_EQ(plan.counted(), 4u);
  EXPECT_EQ(plan.taken(), 4u);
}

// A check serves every row, a document's rows among them, each refused as a decode to
// documents would refuse it (a page number that clashes), with no output named.
TEST_F(PlanTest, ACheckJudgesTheRowsOfDocumentsByTheirRules) {
  const int fd = manifest(
      "file,width,height,kind,document,page\n"
      "p1.abic,8,8,bi-level,d,1\n"
      "p2.abic,8,8,bi-level,d,1\n"
      "c.abic,8,8,bi-level,,\n");
  ASSERT_GE(fd, 0);
  Plan plan(dir_, "", "", DocumentRows::judged);
  ASSERT_EQ(plan.index(fd, "m.csv"), "");
  ASSERT_EQ(plan.open(fd, "m.csv"), "");
  std::vector<std::string> served;
  for (PlannedRow row; plan.next(row);) {
    EXPECT_EQ(row.output, "");
    served.push_back(std::to_string(row.row.line) + (row.error.empty() ? " ok" : " refused"));
    if (row.error.empty()) {
      EXPECT_EQ(row.input, (dir_ / row.row.file).string());
    }
  }
  EXPECT_EQ(served, (std::vector<std::string>{"2 ok", "3 refused", "4 ok"}));
}

// Files of a list: two of one stem clash whatever their kinds, and an output that is one of
// the files is left as it is.
TEST_F(PlanTest, AListOfFilesClaimsEachStemOnceAndSparesItsFiles) {
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  std::ofstream(out / "c.pbm") << "x";
  const std::vector<std::string> files = {
      (dir_ / "a.abic").string(), (dir_ / "sub" / "a.abic").string(), (out / "c.pbm").string()};
  Plan plan(files, 8, 8, false, out.string(), "");
  EXPECT_EQ(rows(plan), (std::vector<std::string>{
                            "1 a.pbm", "2 its output a.* is that of " + files[0],
                            "3 its output " + (out / "c.pbm").string() + " is its own ABIC file"}));
}

}  // namespace
