// Manifests as spreadsheets write them, and their update by a later batch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/manifest.h"

namespace {

using abic::archive::Manifest;
using abic::archive::ManifestEntry;
using abic::archive::ManifestRow;

// What a row comes to: its line, and its file, size and kind or the start of its error.
struct Want {
  size_t line;
  std::string file;
  int32_t width;
  int32_t height;
  bool grey;
  std::string error;  // a prefix of the row's error; empty: a usable row
};

// One text and the rows it must give, in order. Refused rows are listed too, since they stay in
// the manifest with their error, while blank lines and lines of commas alone give no row.
struct ParseCase {
  const char* what;
  std::string text;
  std::vector<Want> rows;
};

// Each text here has a good header, so the parse as a whole must succeed even where rows are bad:
// a bad row carries its own error and the others are still read.
TEST(Manifest, RowsAsSpreadsheetsWriteThem) {
  const std::string kHead = "file,width,height,kind\n";
  const std::vector<ParseCase> cases = {
      {"plain",
       kHead + "a.abic,10,20,bi-level\nb.abic,3,4,grey\n",
       {{2, "a.abic", 10, 20, false, ""}, {3, "b.abic", 3, 4, true, ""}}},
      {"byte-order mark, CRLF and no final line end",
       "\xEF\xBB\xBF"
       "file,width,height,kind\r\na.abic,10,20,bi-level\r\nb.abic,1,1,grey",
       {{2, "a.abic", 10, 20, false, ""}, {3, "b.abic", 1, 1, true, ""}}},
      {"quoted fields with commas and quotes; a line break inside quotes is refused as a "
       "control character, and the next row's line counts it",
       kHead + "\"a, \"\"x\"\".abic\",\"10\",20,\"bi-level\"\n\"two\nlines.abic\",5,6,grey\n"
               "c.abic,7,8,grey\n",
       {{2, "a, \"x\".abic", 10, 20, false, ""},
        {3, "", 0, 0, false, "the file field holds a control character (byte 0x0A)"},
        {5, "c.abic", 7, 8, true, ""}}},
      {"blanks around fields, blank lines and further columns",
       " file , width,height ,kind,source,bytes\n\n  a.abic , 10 ,20, bi-level ,x.pbm,99\n,,,\n"
       "b.abic,1,2,grey\n",
       {{3, "a.abic", 10, 20, false, ""}, {5, "b.abic", 1, 2, true, ""}}},
      {"quoted fields keep their blanks; unquoted ones lose them; blanks after a quote are "
       "dropped",
       kHead + "\" a.abic \",1,2,grey\n  b c.abic  ,3,4,bi-level\n\"d.abic\"  ,5,6,gray\n",
       {{2, " a.abic ", 1, 2, true, ""},
        {3, "b c.abic", 3, 4, false, ""},
        {4, "d.abic", 5, 6, true, ""}}},
      {"control characters anywhere in a row refuse it, naming the column",
       "file,width,height,kind,note\n"
       "a\x01.abic,1,1,grey\nb.abic,1,1,grey,x\x7Fy\nc.abic,1,1,grey,\"tab\there\"\n",
       {{2, "", 0, 0, false, "the file field holds a control character (byte 0x01)"},
        {3, "", 0, 0, false, "the note field holds a control character (byte 0x7F)"},
        {4, "", 0, 0, false, "the note field holds a control character (byte 0x09)"}}},
      {"malformed rows keep their lines and do not stop the others (gray is grey)",
       kHead +
           "short,1\n,10,10,grey\nw.abic,0,5,grey\nx.abic,ten,5,grey\ny.abic,2147483648,1,grey\n"
           "k.abic,5,5,gray\nok.abic,2147483647,1,bi-level\n-n.abic,-3,4,grey\n",
       {{2, "", 0, 0, false, "the row needs"},
        {3, "", 0, 0, false, "the row needs"},
        {4, "", 0, 0, false, "width '0'"},
        {5, "", 0, 0, false, "width 'ten'"},
        {6, "", 0, 0, false, "width '2147483648'"},
        {7, "k.abic", 5, 5, true, ""},
        {8, "ok.abic", 2147483647, 1, false, ""},
        {9, "", 0, 0, false, "width '-3'"}}},
      {"a quote left open swallows the rest into one bad row",
       kHead + "a.abic,1,1,grey\n\"b.abic,1,1,grey\nc.abic,1,1,grey\n",
       {{2, "a.abic", 1, 1, true, ""}, {3, "", 0, 0, false, "a quoted field is not closed"}}},
      {"header alone", kHead, {}},
  };
  // The trace puts the case's description into each failure, since the checks below are shared by
  // all the cases.
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.what);
    Manifest m;
    ASSERT_EQ(abic::archive::parse_manifest(c.text, m), "");
    // An assertion, not an expectation: the loop below indexes both lists by the same r, so
    // unequal lengths must end the test first.
    ASSERT_EQ(m.rows.size(), c.rows.size());
    for (size_t r = 0; r < c.rows.size(); ++r) {
      const ManifestRow& got = m.rows[r];
      const Want& want = c.rows[r];
      EXPECT_EQ(got.line, want.line) << "row " << r;
      // For a refused row only the line and the error are compared; the empty file and zero sizes
      // in its Want are fillers.
      if (want.error.empty()) {
        EXPECT_EQ(got.error, "") << "row " << r;
        EXPECT_EQ(got.file, want.file);
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        EXPECT_EQ(got.grey, want.grey);
      } else {
        // rfind with position 0 can match only at the start, so this is a prefix test: "width
        // 'ten'" must open the message, and whatever follows it is free.
        EXPECT_EQ(got.error.rfind(want.error, 0), 0u) << "row " << r << ": " << got.error;
      }
    }
  }
}

// Unlike a bad row, a bad header fails the whole parse, and each of these texts must give the same
// message.
TEST(Manifest, HeadersThatAreNotAManifestsAreRefused) {
  // In turn: no text, an empty first line, a column short, a wrong name, semicolons as separators,
  // the right names in the wrong order, and an opening quote that is never closed.
  for (const std::string text :
       {"", "\n", "file,width,height\n", "name,width,height,kind\n", "file;width;height;kind\n",
        "width,file,height,kind\n", "\"file,width,height,kind\n"}) {
    Manifest m;
    EXPECT_EQ(abic::archive::parse_manifest(text, m),
              "the first line is not the header file,width,height,kind")
        << text;
  }
}

TEST(Manifest, LinesPastTheLimitAreRefusedByLineAndColumnWithoutTheirText) {
  const size_t limit = abic::archive::kMaxManifestLine;
  const std::string header = "file,width,height,kind\n";
  // A row as long as the limit is read; one byte more is refused, the rows after it keep their
  // lines, and the long text is never repeated. A quoted field over several lines counts each.
  const std::string fits = "f.abic,8,8," + std::string(limit - 11, 'x') + "\n";
  // The start "g.abic,8,8," is 11 bytes, so limit - 10 more make limit + 1 without the line end;
  // the row above, with limit - 11, comes to exactly the limit.
  const std::string over = "g.abic,8,8," + std::string(limit - 10, 'y') + "\n";
  const std::string quoted = "\"q\n" + std::string(limit, 'z') + "\",8,8,bi-level\n";
  Manifest m;
  ASSERT_EQ(abic::archive::parse_manifest(
                header + fits + over + "h.abic,8,8,bi-level\n" + quoted + "i.abic,8,8,grey\r\n", m),
            "");
  // The two refused long rows count as rows, so the indexes below follow the order of the text.
  ASSERT_EQ(m.rows.size(), 5u);
  EXPECT_EQ(m.rows[0].line, 2u);
  // An error about the kind shows that the row was split into fields and not refused for its
  // length: its kind is the long run of x. The failure message is cut to 40 bytes to keep that run
  // out of the test's output.
  EXPECT_EQ(m.rows[0].error.rfind("kind '", 0), 0u) << m.rows[0].error.substr(0, 40);
  EXPECT_EQ(m.rows[1].line, 3u);
  EXPECT_EQ(m.rows[1].error, "line 3 is longer than " + std::to_string(limit) + " bytes (column " +
                                 std::to_string(limit + 1) +
                                 " passes the limit); the row is refused");
  EXPECT_TRUE(m.rows[1].too_long);
  EXPECT_TRUE(m.rows[1].fields.empty());
  EXPECT_EQ(m.rows[2].line, 4u);
  EXPECT_EQ(m.rows[2].file, "h.abic");
  EXPECT_EQ(m.rows[2].error, "");
  EXPECT_EQ(m.rows[3].line, 5u);
  EXPECT_EQ(m.rows[3].error.rfind("line 6 is longer than", 0), 0u) << m.rows[3].error;
  EXPECT_EQ(m.rows[4].line, 7u);
  EXPECT_EQ(m.rows[4].file, "i.abic");
  EXPECT_TRUE(m.rows[4].grey);
  // A header past the limit is no header: the whole text is refused.
  EXPECT_EQ(abic::archive::parse_manifest(
                "file,width,height,kind," + std::string(limit, 'h') + "\nf.abic,8,8,grey\n", m),
            "line 1 is longer than " + std::to_string(limit) + " bytes (column " +
                std::to_string(limit + 1) + " passes the limit), so it is not the header");
  // One line of binary data, as a file that is no manifest, is refused at the limit.
  EXPECT_EQ(abic::archive::parse_manifest(header + std::string(size_t{4} << 20, '\x01'), m), "");
  // The manifest held other rows from the first parse; only the new text's single row may be left.
  // Its error is the length, although its bytes are control characters as well.
  ASSERT_EQ(m.rows.size(), 1u);
  EXPECT_EQ(m.rows[0].error.rfind("line 2 is longer than", 0), 0u);
}

TEST(Manifest, ALaterBatchUpdatesItsRowsAndKeepsTheOthers) {
  Manifest m;
  ASSERT_EQ(abic::archive::parse_manifest("file,width,height,kind,note\n"
                                          "a.abic,10,10,grey,keep me\n"
                                          "bad row\n"
                                          "b.abic,20,20,bi-level,\"b, noted\"\n",
                                          m),
            "");
  // Entries are matched to rows by file name. b.abic exists, so its size and kind are replaced;
  // "c,new.abic" does not, so it is appended. The key "bytes" is no column yet and becomes a new
  // last one.
  abic::archive::update_manifest(
      m, {{"b.abic", 30, 40, true, {{"bytes", "77"}}}, {"c,new.abic", 5, 6, false, {}}});
  // Every row is filled up to the six columns: "bad row" had one field and gets five commas. The
  // note of b.abic survives because its entry names no note, and names holding a comma are quoted
  // again.
  EXPECT_EQ(abic::archive::manifest_text(m),
            "file,width,height,kind,note,bytes\n"
            "a.abic,10,10,grey,keep me,\n"
            "bad row,,,,,\n"
            "b.abic,30,40,grey,\"b, noted\",77\n"
            "\"c,new.abic\",5,6,bi-level,,\n");

  // The text reads back as the same rows.
  Manifest again;
  // Writing must undo what reading did: quotes added for a comma have to come off again, or the
  // next batch would not find the file's row.
  ASSERT_EQ(abic::archive::parse_manifest(abic::archive::manifest_text(m), again), "");
  ASSERT_EQ(again.rows.size(), 4u);
  EXPECT_EQ(again.rows[3].file, "c,new.abic");
  // Field 4, counted from 0, is the note column, which has no member of its own in the row and is
  // reached through the fields.
  EXPECT_EQ(again.rows[2].fields[4], "b, noted");
  // The commas added to the bad row give it enough fields but no width, height or kind, so it is
  // still refused.
  EXPECT_NE(again.rows[1].error, "");

  // Into no manifest: the four columns and the entry's own.
  Manifest fresh;
  // The leading blank forces quotes around the name, as an unquoted field loses its blanks on
  // reading, and the quote inside the source value is doubled.
  abic::archive::update_manifest(fresh, {{" sp.abic", 1, 2, true, {{"source", "x\"y"}}}});
  EXPECT_EQ(abic::archive::manifest_text(fresh),
            "file,width,height,kind,source\n\" sp.abic\",1,2,grey,\"x\"\"y\"\n");

  // Read back, the name keeps its blank, and the same file's next entry updates its one row.
  Manifest reread;
  ASSERT_EQ(abic::archive::parse_manifest(abic::archive::manifest_text(fresh), reread), "");
  // This entry has no source of its own, so the old value must stay while size and kind change.
  // Had the blank been lost, the name would not match and a second row would appear.
  abic::archive::update_manifest(reread, {{" sp.abic", 3, 4, false, {}}});
  EXPECT_EQ(abic::archive::manifest_text(reread),
            "file,width,height,kind,source\n\" sp.abic\",3,4,bi-level,\"x\"\"y\"\n");
}

}  // namespace
