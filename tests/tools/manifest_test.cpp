// Manifests as spreadsheets write them, their update by a later batch, and JSON string quoting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/abic/json.h"
#include "tools/abic/manifest.h"

namespace {

using abic::tool::Manifest;
using abic::tool::ManifestEntry;
using abic::tool::ManifestRow;

// What a row comes to: its line, and its file, size and kind or the start of its error.
struct Want {
  size_t line;
  // This and the three fields below are compared only when error is empty; a refused row leaves
  // them as placeholders.
  std::string file;
  int32_t width;
  int32_t height;
  bool grey;
  std::string error;  // a prefix of the row's error; empty: a usable row
};

// One manifest text and the rows it must give, in order, refused rows included.
struct ParseCase {
  const char* what;
  std::string text;
  std::vector<Want> rows;
};

// Bad rows are reported row by row: the parse as a whole still succeeds, and each refused row
// carries its own error beside the usable ones.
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
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.what);
    Manifest m;
    ASSERT_EQ(abic::tool::parse_manifest(c.text, m), "");
    // Fatal, because the loop below indexes both vectors with the same r.
    ASSERT_EQ(m.rows.size(), c.rows.size());
    for (size_t r = 0; r < c.rows.size(); ++r) {
      const ManifestRow& got = m.rows[r];
      const Want& want = c.rows[r];
      EXPECT_EQ(got.line, want.line) << "row " << r;
      if (want.error.empty()) {
        EXPECT_EQ(got.error, "") << "row " << r;
        EXPECT_EQ(got.file, want.file);
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        EXPECT_EQ(got.grey, want.grey);
      } else {
        // rfind with position 0 can match only at the start, so this is a prefix test: the result
        // is 0 when the error begins with want.error and npos otherwise.
        EXPECT_EQ(got.error.rfind(want.error, 0), 0u) << "row " << r << ": " << got.error;
      }
    }
  }
}

// Unlike a bad row, a bad header fails the whole parse through the returned message. Missing,
// renamed, reordered or differently separated columns, an empty text and an unclosed quote all
// give the same one.
TEST(Manifest, HeadersThatAreNotAManifestsAreRefused) {
  for (const std::string text :
       {"", "\n", "file,width,height\n", "name,width,height,kind\n", "file;width;height;kind\n",
        "width,file,height,kind\n", "\"file,width,height,kind\n"}) {
    Manifest m;
    EXPECT_EQ(abic::tool::parse_manifest(text, m),
              "the first line is not the header file,width,height,kind")
        << text;
  }
}

TEST(Manifest, ALaterBatchUpdatesItsRowsAndKeepsTheOthers) {
  Manifest m;
  ASSERT_EQ(abic::tool::parse_manifest("file,width,height,kind,note\n"
                                       "a.abic,10,10,grey,keep me\n"
                                       "bad row\n"
                                       "b.abic,20,20,bi-level,\"b, noted\"\n",
                                       m),
            "");
  // Entries are matched to rows by file name. b.abic exists, so its size and kind are replaced,
  // its note stays and "bytes" becomes a new last column; "c,new.abic" matches nothing and is
  // appended.
  abic::tool::update_manifest(
      m, {{"b.abic", 30, 40, true, {{"bytes", "77"}}}, {"c,new.abic", 5, 6, false, {}}});
  // Every row is padded to the six columns now in the header, so the refused "bad row" is kept and
  // gains five commas. Fields holding a comma are quoted again.
  EXPECT_EQ(abic::tool::manifest_text(m),
            "file,width,height,kind,note,bytes\n"
            "a.abic,10,10,grey,keep me,\n"
            "bad row,,,,,\n"
            "b.abic,30,40,grey,\"b, noted\",77\n"
            "\"c,new.abic\",5,6,bi-level,,\n");

  // The text reads back as the same rows.
  Manifest again;
  ASSERT_EQ(abic::tool::parse_manifest(abic::tool::manifest_text(m), again), "");
  ASSERT_EQ(again.rows.size(), 4u);
  EXPECT_EQ(again.rows[3].file, "c,new.abic");
  // Fields are indexed from 0 in header order, so 4 is the note, here without its quotes.
  EXPECT_EQ(again.rows[2].fields[4], "b, noted");
  // Padding does not make the row usable: its width, height and kind are still empty.
  EXPECT_NE(again.rows[1].error, "");

  // Into no manifest: the four columns and the entry's own.
  Manifest fresh;
  abic::tool::update_manifest(fresh, {{" sp.abic", 1, 2, true, {{"source", "x\"y"}}}});
  // The leading blank forces quotes round the name, since the parser strips blanks from unquoted
  // fields; a quote inside a field is doubled.
  EXPECT_EQ(abic::tool::manifest_text(fresh),
            "file,width,height,kind,source\n\" sp.abic\",1,2,grey,\"x\"\"y\"\n");

  // Read back, the name keeps its blank, and the same file's next entry updates its one row.
  Manifest reread;
  ASSERT_EQ(abic::tool::parse_manifest(abic::tool::manifest_text(fresh), reread), "");
  // The match needs the blank to have survived the round trip; otherwise the entry would be
  // appended as a second row. It brings no further columns, so the source is kept.
  abic::tool::update_manifest(reread, {{" sp.abic", 3, 4, false, {}}});
  EXPECT_EQ(abic::tool::manifest_text(reread),
            "file,width,height,kind,source\n\" sp.abic\",3,4,bi-level,\"x\"\"y\"\n");
}

TEST(Json, StringsAreQuotedForAnyFileName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain.abic", "\"plain.abic\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\tnl\ncr\r", "\"tab\\tnl\\ncr\\r\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
      {"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      // Bytes that are not UTF-8: a lone continuation, a cut sequence, an overlong form, a
      // surrogate.
      {"a\x80z", "\"a\\udc80z\""},
      {"b\xE2\x82", "\"b\\udce2\\udc82\""},
      {"\xC0\xAF", "\"\\udcc0\\udcaf\""},
      {"\xED\xA0\x80", "\"\\udced\\udca0\\udc80\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(abic::tool::json_quote(text), quoted) << text;
  abic::tool::JsonObject o;
  o.add("file", "x").add("n", int64_t{-5}).add("s", 0.25);
  // Members come out in the order they were added, doubles with six decimals, and the line brings
  // its own line end.
  EXPECT_EQ(o.line(), "{\"file\": \"x\", \"n\": -5, \"s\": 0.250000}\n");
}

}  // namespace
