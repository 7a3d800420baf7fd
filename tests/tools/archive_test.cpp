// Archives through the built tool: batch encodes that keep a manifest, batch decodes from it, and
// the --json lines that scripts read.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../support/tool_images.h"
#include "../support/tool_sandbox.h"
#include "imageio/image.h"

namespace {

namespace fs = std::filesystem;
using abic::imageio::Image;
using abic::imageio::OutputFormat;
using abic::imageio::PixelKind;
using abic::test::encoded;
using abic::test::pixels_of;
using abic::test::Result;

// Drives the built tool through batch encodes, manifest decodes and JSON output, then judges the
// files, messages and exit codes it leaves in a fresh folder per test. Inputs are generated pages
// written with the tool's own image library, and the results are read back in this process and
// compared pixel by pixel with the same pages. Commands name the tool either as the word abic,
// which sh() replaces, or by this path in quotes. Tests that decode first encode into a folder
// such as arc, whose manifest.csv carries the sizes from one step to the next. Runs with several
// jobs are checked without relying on which job ends first.
const std::string kTool = ABIC_TOOL;

using abic::test::contains;
using abic::test::lines_of;

// The same arguments give the same pixels, so a test can generate its expected page again instead
// of keeping it: page(50, 60, 5) is both the input and the reference.
Image page(int32_t w, int32_t h, uint32_t seed) {
  return abic::test::stroke_page(w, h, seed);
}
Image grey(int32_t w, int32_t h) {
  return abic::test::grey_steps(w, h);
}

// Adds two ways of judging results to the sandbox: pixel values read in this process, and JSON
// lines brought into a form that can be compared as text.
class Archive : public abic::test::ToolSandbox {
 protected:
  // Goes through pixels_of, which evens out whether a zero bit means black, so a PBM and a TIFF of
  // one page compare equal. A failed read is reported with the file's name and the test goes on
  // with what was read.
  std::vector<int> pixels(const std::string& name) const {
    Image image;
    EXPECT_EQ(abic::imageio::read_image_file(path(name).string(), image), "") << name;
    return pixels_of(image);
  }

  // The JSON lines of a command's output, each parsed by Python's json module and given back as
  // "key=value|..." with its keys sorted; "seconds" must be a number of at least 0 and is left out.
  std::set<std::string> json_lines(const std::string& out) const {
    // Kept under a name of its own, because sh() redirects into .stdout and removes it afterwards.
    put(".json", out);
    // A line that is not JSON, has no seconds or has a bad one makes Python exit with an error,
    // which the next check reports. The values are printed by str(), so null, false and true
    // appear as None, False and True in the expected texts.
    const Result parsed =
        sh("python3 -c 'import json, sys\n"
           "for line in open(\".json\", encoding=\"utf-8\"):\n"
           "    o = json.loads(line)\n"
           "    s = o.pop(\"seconds\")\n"
           "    assert isinstance(s, float) and s >= 0, s\n"
           "    print(\"|\".join(k + \"=\" + str(o[k]) for k in sorted(o)))\n'");
    EXPECT_EQ(parsed.code, 0) << parsed.err << out;
    const std::vector<std::string> lines = lines_of(parsed.out);
    // Counted before the lines go into a set, since the set would hide a line printed twice. The
    // set itself frees the callers from the order in which parallel jobs report.
    EXPECT_EQ(lines.size(), lines_of(out).size());
    return {lines.begin(), lines.end()};
  }
};

TEST_F(Archive, ManifestRoundTripToTiffGivesEveryPageBack) {
  // The widths 97 and 1 are not multiples of 8, so their rows end in pad bits that must not come
  // back as pixels; 1 x 5 is a nearly empty page.
  const std::vector<Image> pages = {page(200, 150, 1), page(97, 301, 2), page(1, 5, 3),
                                    page(640, 40, 4)};
  std::string names;
  for (size_t i = 0; i < pages.size(); ++i) {
    // Appended piece by piece: g++ 12 at -O3 gives a false -Wrestrict for "p" + std::to_string(i).
    std::string name = "p";
    name += std::to_string(i);
    name += i % 2 ? ".png" : ".pbm";
    put(name, encoded(pages[i], i % 2 ? OutputFormat::png : OutputFormat::pbm));
    names += " " + name;
  }
  put("g.pgm", encoded(grey(33, 17), OutputFormat::pgm));
  // Two pages in one PBM stream: g-1 and g-2 in the manifest.
  put("two.pbm",
      encoded(page(50, 60, 5), OutputFormat::pbm) + encoded(page(70, 20, 6), OutputFormat::pbm));
  // The inputs hold seven images: four p files, one grey page and two in two.pbm. With the header
  // that makes the eight manifest lines expected below.
  const Result enc = sh("abic encode -q -j 3 --output-dir arc" + names + " g.pgm two.pbm");
  ASSERT_EQ(enc.code, 0) << enc.err;
  const std::vector<std::string> manifest = lines_of(get("arc/manifest.csv"));
  ASSERT_EQ(manifest.size(), 8u) << get("arc/manifest.csv");
  // The images of the PBM stream are the pages of document "two".
  EXPECT_EQ(manifest[0], "file,width,height,kind,source,bytes,ratio,document,page");
  // The rows follow the inputs' order, and an input's images theirs, whichever job ended first.
  std::vector<std::string> files;
  // Starts at 1 to pass over the header. Cutting at the first comma is enough because none of
  // these names holds a comma or needs quotes.
  for (size_t k = 1; k < manifest.size(); ++k) {
    files.push_back(manifest[k].substr(0, manifest[k].find(',')));
  }
  EXPECT_EQ(files, (std::vector<std::string>{"p0.abic", "p1.abic", "p2.abic", "p3.abic", "g.abic",
                                             "two-1.abic", "two-2.abic"}));
  const std::set<std::string> rows(manifest.begin() + 1, manifest.end());
  // Compared by their beginnings, since the compressed size and the ratio that follow are not
  // fixed by this test.
  for (const std::string start :
       {"p0.abic,200,150,bi-level,p0.pbm,", "p2.abic,1,5,bi-level,", "g.abic,33,17,grey,g.pgm,",
        "two-1.abic,50,60,bi-level,", "two-2.abic,70,20,bi-level,two.pbm,"}) {
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const std::string& r) {
      return r.rfind(start, 0) == 0;
    })) << start;
  }

  // From another folder: the rows' files are found beside the manifest.
  fs::create_directory(path("elsewhere"));
  // The manifest's rows hold bare names such as p0.abic, and the folder elsewhere is empty. The
  // decode can therefore succeed only if the names are resolved against arc and not against the
  // working folder.
  const Result dec =
      sh("cd elsewhere && '" + kTool +
         "' decode --manifest ../arc/manifest.csv --output-dir ../tif --to tif -j 4");
  ASSERT_EQ(dec.code, 0) << dec.err;
  EXPECT_TRUE(dec.out.empty()) << dec.out;
  for (size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(pixels("tif/p" + std::to_string(i) + ".tif"), pixels_of(pages[i])) << i;
    // II is the mark of a little-endian TIFF.
    EXPECT_EQ(get("tif/p" + std::to_string(i) + ".tif").compare(0, 2, "II"), 0);
  }
  EXPECT_EQ(pixels("tif/g.tif"), pixels_of(grey(33, 17)));
  // The stream's images come back as one TIFF of two pages.
  abic::imageio::ImageFile two;
  ASSERT_EQ(two.open(path("tif/two.tif").string()), "");
  for (const Image& want : {page(50, 60, 5), page(70, 20, 6)}) {
    ASSERT_TRUE(two.more());
    Image got;
    abic::imageio::ReadInfo info;
    // The reader hands over the header and the byte count and gets back the place for the pixels.
    // The polarity comes separately in info, so it is copied into the image after next() and
    // before pixels_of needs it.
    const abic::imageio::RowStorage storage = [&](const abic::imageio::ImageHeader& h,
                                                  size_t bytes) {
      got.header = h;
      got.pitch = abic::imageio::row_pitch(h);
      got.pixels.resize(bytes);
      return got.pixels.data();
    };
    ASSERT_EQ(two.next(storage, info), "");
    got.zero_is_black = info.zero_is_black;
    EXPECT_EQ(pixels_of(got), pixels_of(want));
  }
  // Exactly two pages: a third would mean that another row had been put into the same document.
  EXPECT_FALSE(two.more());

  // Without --to, each kind gets its own netpbm format.
  ASSERT_EQ(sh("abic decode --manifest arc/manifest.csv -o pnm").code, 0);
  EXPECT_EQ(pixels("pnm/p1.pbm"), pixels_of(pages[1]));
  // P5 opens a binary PGM, so the grey page was not turned into a bi-level file.
  EXPECT_EQ(get("pnm/g.pgm").compare(0, 2, "P5"), 0);
  EXPECT_EQ(pixels("pnm/g.pgm"), pixels_of(grey(33, 17)));
}

TEST_F(Archive, CorpusPagesGoThroughAManifestToTiff) {
  const fs::path corpus = ABIC_CORPUS_DIR;
  // The corpus is optional: without its folder the test is skipped, not failed.
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  std::string files;
  for (int i = 1; i <= 8; ++i)
    files += " '" + (corpus / ("ccitt" + std::to_string(i) + ".pbm")).string() + "'";
  ASSERT_EQ(sh("abic encode -q -o arc" + files).code, 0);
  const Result dec = sh("abic decode --manifest arc/manifest.csv -o tif --to tif");
  ASSERT_EQ(dec.code, 0) << dec.err;
  // The originals are read straight from the corpus, so the comparison spans the encode, the
  // manifest and the TIFF decode together.
  for (int i = 1; i <= 8; ++i) {
    const std::string name = "ccitt" + std::to_string(i);
    Image original;
    ASSERT_EQ(abic::imageio::read_image_file((corpus / (name + ".pbm")).string(), original), "");
    EXPECT_EQ(pixels("tif/" + name + ".tif"), pixels_of(original)) << name;
  }
}

TEST_F(Archive, BadRowsAreReportedByLineAndEveryOtherPageIsWritten) {
  const Image a = page(120, 90, 7), b = page(64, 64, 8), c = page(300, 33, 9);
  put("a.pbm", encoded(a, OutputFormat::pbm));
  put("b.pbm", encoded(b, OutputFormat::pbm));
  put("c.pbm", encoded(c, OutputFormat::pbm));
  put("g.pgm", encoded(grey(40, 30), OutputFormat::pgm));
  ASSERT_EQ(sh("abic encode -q -o arc a.pbm b.pbm c.pbm g.pgm").code, 0);
  const std::string code_c = get("arc/c.abic");
  // Half of a valid code string: the row's size is right and the data runs out early.
  put("arc/cut.abic", code_c.substr(0, code_c.size() / 2));
  // As a spreadsheet saves it: byte-order mark, CRLF, quoted fields.
  put("arc/list.csv",
      "\xEF\xBB\xBF"
      "file,width,height,kind,note\r\n"
      "a.abic,120,90,bi-level,fine\r\n"                                // 2
      "\"b.abic\",64,\"60\",bi-level,\"wrong height, too small\"\r\n"  // 3
      "gone.abic,10,10,bi-level,missing\r\n"                           // 4
      "c.abic,300,33,colour,malformed\r\n"                             // 5
      "cut.abic,300,33,bi-level,cut\r\n"                               // 6
      "\"g.abic\",40,30,grey,\"fine, grey\"\r\n"                       // 7
      "b.abic,64,80,bi-level,too tall\r\n"                             // 8
      "c.abic,300,33\r\n"                                              // 9
      "c.abic,300,33,bi-level,fine\r\n"                                // 10
      "arc/,300,33,bi-level,a folder\r\n"                              // 11
      "huge.abic,16385,16384,bi-level,over the batch limit\r\n");      // 12
  fs::create_directory(path("img"));
  // Stands where the row of cut.abic would write, to show that a decode that fails leaves an older
  // file untouched.
  put("img/cut.pbm", "an older file of that name");
  const Result r = sh("abic decode --manifest arc/list.csv -o img -j 4");
  EXPECT_EQ(r.code, 1);
  const std::vector<std::pair<std::string, std::string>> reported = {
      {"arc/list.csv:3: arc/b.abic: ",
       "holds more than a 64 x 60 bi-level image: the size is not the one given at encoding. It "
       "fits 64 x 64 bi-level."},
      {"arc/list.csv:4: arc/gone.abic: ", "cannot open"},
      {"arc/list.csv:5: ", "kind 'colour' is neither bi-level nor grey"},
      {"arc/list.csv:6: arc/cut.abic: ", "ends before the image is complete"},
      {"arc/list.csv:8: ", "its output b.pbm is that of line 3"},
      {"arc/list.csv:9: ", "the row needs file,width,height,kind"},
      {"arc/list.csv:11: ", "the file 'arc/' has no name to give its output"},
      {"arc/list.csv:12: arc/huge.abic: ", "more than the 268435456 that --max-pixels allows"},
  };
  const std::vector<std::string> lines = lines_of(r.err);
  // One message for each failed row and the closing summary, with nothing else on standard error.
  ASSERT_EQ(lines.size(), reported.size() + 1) << r.err;
  for (const auto& row : reported) {
    // Plain references, because before C++20 a lambda cannot capture the names of a structured
    // binding.
    const std::string& where = row.first;
    const std::string& why = row.second;
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& l) {
                              return l.rfind("abic: " + where, 0) == 0 && contains(l, why);
                            }))
        << where << why << "\n"
        << r.err;
  }
  EXPECT_EQ(lines.back(),
            "abic: 8 of 11 rows of arc/list.csv failed; the others were decoded into img");
  EXPECT_EQ(pixels("img/a.pbm"), pixels_of(a));
  EXPECT_EQ(pixels("img/c.pbm"), pixels_of(c));
  EXPECT_EQ(pixels("img/g.pgm"), pixels_of(grey(40, 30)));
  EXPECT_FALSE(exists("img/b.pbm"));
  EXPECT_FALSE(exists("img/gone.pbm"));
  EXPECT_EQ(get("img/cut.pbm"), "an older file of that name");
  // The whole folder is listed, so a temporary file left behind by a failed row would show up
  // here.
  std::vector<std::string> written;
  for (const auto& e : fs::directory_iterator(path("img"))) written.push_back(e.path().filename());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"a.pbm", "c.pbm", "cut.pbm", "g.pgm"}));

  // A limit of its own: rows above it are refused before their data is read.
  const Result limited = sh("abic decode --manifest arc/list.csv -o small --max-pixels 10000");
  // Of the good rows, a.abic has 10800 pixels and is refused, while g.abic with 1200 stays under
  // the limit of 10000.
  EXPECT_EQ(limited.code, 1);
  EXPECT_TRUE(contains(limited.err,
                       "arc/list.csv:2: arc/a.abic: the image has 120 x 90 = 10800 "
                       "pixels, more than the 10000"))
      << limited.err;
  EXPECT_TRUE(exists("small/g.pgm"));
  EXPECT_FALSE(exists("small/a.pbm"));

  // A manifest that is not one, or is not there: nothing is written.
  put("arc/notes.csv", "name,w,h\r\nx,1,1\r\n");
  const Result not_one = sh("abic decode --manifest arc/notes.csv -o none");
  EXPECT_EQ(not_one.code, 1);
  EXPECT_EQ(not_one.err,
            "abic: arc/notes.csv: the first line is not the header file,width,height,kind\n");
  const Result absent = sh("abic decode --manifest arc/absent.csv -o none");
  EXPECT_EQ(absent.code, 1);
  EXPECT_TRUE(contains(absent.err, "arc/absent.csv")) << absent.err;
  // The output folder itself must not be created when the manifest cannot be used.
  EXPECT_FALSE(exists("none"));
}

// An output that is an existing file which some row reads, named directly, through a symbolic
// link or as a hard link, is refused before anything of its row is written, whether that row
// comes before or after it; the manifest may come from a pipe.
TEST_F(Archive, NoRowsOutputReplacesTheAbicFileOfAnyRow) {
  const Image a = page(120, 90, 7), b = page(64, 64, 8), c = page(300, 33, 9);
  put("a.pbm", encoded(a, OutputFormat::pbm));
  put("b.pbm", encoded(b, OutputFormat::pbm));
  put("c.pbm", encoded(c, OutputFormat::pbm));
  ASSERT_EQ(sh("abic encode -q -o arc a.pbm b.pbm c.pbm").code, 0);
  // Kept so that the ABIC files can be compared byte for byte after each decode.
  const std::string code_b = get("arc/b.abic"), code_c = get("arc/c.abic");
  put("arc/b.pbm", code_b);  // an ABIC file that a row names, where row b.abic would write
  // Names in a manifest read from standard input are resolved against the working folder, so that
  // run needs arc/ in front of each one.
  struct Case {
    std::string command;
    std::string prefix;  // of the file names in the rows: the manifest's folder, or none
  };
  for (const Case& run :
       {Case{"abic decode --manifest arc/list.csv -o arc -j 1", ""},
        Case{"cat arc/list.csv | '" + kTool + "' decode --manifest - -o arc -j 1", "arc/"}}) {
    SCOPED_TRACE(run.command);
    fs::remove_all(path("img"));
    fs::create_directory(path("img"));
    put("arc/list.csv", "file,width,height,kind\n" + run.prefix + "a.abic,120,90,bi-level\n" +
                            run.prefix + "b.abic,64,64,bi-level\n" + run.prefix +
                            "b.pbm,64,64,bi-level\n" + run.prefix + "c.abic,300,33,bi-level\n");
    const Result r = sh(run.command);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.err,
                         ":3: arc/b.abic: its output arc/b.pbm is the ABIC file of line 4; "
                         "it is left as it is"))
        << r.err;
    EXPECT_TRUE(contains(r.err, ":4: arc/b.pbm: its output b.pbm is that of line 3")) << r.err;
    EXPECT_EQ(get("arc/b.pbm"), code_b);
    EXPECT_EQ(pixels("arc/a.pbm"), pixels_of(a));
    EXPECT_EQ(pixels("arc/c.pbm"), pixels_of(c));
    // Removed so that the second run has to write both files itself and cannot pass on the first
    // run's output.
    fs::remove(path("arc/a.pbm"));
    fs::remove(path("arc/c.pbm"));
  }
  // Into another folder whose files are links to the ABIC files of later rows.
  fs::remove_all(path("img"));
  fs::create_directory(path("img"));
  // The target is absolute because a relative one would be looked up from img, where the link
  // lies.
  fs::create_symlink(fs::absolute(path("arc/b.abic")), path("img/a.pbm"));
  // A hard link has no target path to follow, so comparing names cannot reveal it; the two names
  // have to be recognised as one file.
  fs::create_hard_link(path("arc/c.abic"), path("img/b.pbm"));
  put("arc/list.csv",
      "file,width,height,kind\na.abic,120,90,bi-level\nb.abic,64,64,bi-level\n"
      "c.abic,300,33,bi-level\n");
  const Result r = sh("abic decode --manifest arc/list.csv -o img -j 1");
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.err,
                       "arc/list.csv:2: arc/a.abic: its output img/a.pbm is the ABIC file "
                       "of line 3; it is left as it is"))
      << r.err;
  EXPECT_TRUE(contains(r.err,
                       "arc/list.csv:3: arc/b.abic: its output img/b.pbm is the ABIC file "
                       "of line 4; it is left as it is"))
      << r.err;
  // Writing through either link would have changed these bytes.
  EXPECT_EQ(get("arc/b.abic"), code_b);
  EXPECT_EQ(get("arc/c.abic"), code_c);
  // The link must also survive as a link: replacing it with a new file would spare arc/b.abic but
  // still lose what stood there.
  EXPECT_TRUE(fs::is_symlink(path("img/a.pbm")));
  EXPECT_EQ(pixels("img/c.pbm"), pixels_of(c));
}

// A batch stopped by a signal lists every ABIC file it wrote in the manifest, leaves no temporary
// file, and ends by that signal.
TEST_F(Archive, AnInterruptedBatchListsEveryFileItWrote) {
  // Noise, which takes long enough to encode for the signal to come in the middle of the batch.
  Image noise;
  noise.header = {800, 1000, PixelKind::bilevel};
  noise.pitch = abic::imageio::row_pitch(noise.header);
  noise.pixels.resize(static_cast<size_t>(noise.pitch) * 1000);
  // A fixed start value gives the same noise on each run. The arithmetic wraps at 32 bits, and the
  // top byte is taken because the low bits of such a generator repeat after short periods.
  uint32_t state = 12345;
  for (uint8_t& b : noise.pixels) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(state >> 24);
  }
  put("p.pbm", encoded(noise, OutputFormat::pbm));
  fs::create_directory(path("in"));
  constexpr int kInputs = 400;
  for (int i = 0; i < kInputs; ++i) {
    // Hard links give 400 inputs from one file of about 100 kB, instead of 40 MB of copies.
    fs::create_hard_link(path("p.pbm"), path("in/p" + std::to_string(i) + ".pbm"));
  }
  for (const auto& [name, number] : {std::pair{"TERM", 15}, std::pair{"HUP", 1}}) {
    SCOPED_TRACE(name);
    // Left in place, the files of the first signal's run would satisfy the shell loop at once and
    // mix with those of the second.
    fs::remove_all(path("arc"));
    // The batch runs in the background while the shell waits for three names containing abic in
    // arc, then sends the signal and prints the status of the batch. The abic after grep stays as
    // it is, since sh() replaces the word only before a space or at the end of the line, and here
    // a bracket follows.
    const Result r =
        sh("'" + kTool + "' encode -q -j 2 -o arc in/*.pbm & pid=$!; " +
           "while [ \"$(ls arc 2>/dev/null | grep -c abic)\" -lt 3 ]; do sleep 0.01; " +
           "done; kill -" + name + " $pid; wait $pid; echo $?");
    // A shell reports an end by signal as 128 plus its number: 143 for TERM and 129 for HUP.
    EXPECT_EQ(r.out, std::to_string(128 + number) + "\n") << r.err;
    std::set<std::string> written;
    for (const auto& e : fs::directory_iterator(path("arc"))) {
      const std::string file = e.path().filename();
      // Whatever is neither the manifest nor a finished .abic file counts as a leftover temporary
      // file.
      EXPECT_TRUE(file == "manifest.csv" || e.path().extension() == ".abic") << file;
      if (e.path().extension() == ".abic") written.insert(file);
    }
    std::set<std::string> listed;
    const std::vector<std::string> rows = lines_of(get("arc/manifest.csv"));
    for (size_t k = 1; k < rows.size(); ++k) listed.insert(rows[k].substr(0, rows[k].find(',')));
    EXPECT_GE(written.size(), 3u);
    // Without this bound a batch that had simply finished would pass the comparison below and
    // prove nothing about the interruption.
    EXPECT_LT(written.size(), static_cast<size_t>(kInputs)) << "the batch ended before the signal";
    // Equal sets work both ways: no written file is missing from the manifest, and no row names a
    // file that was not written.
    EXPECT_EQ(listed, written);
    EXPECT_TRUE(contains(r.err, "abic: arc: interrupted; the " + std::to_string(written.size()) +
                                    " ABIC files written are listed in its manifest"))
        << r.err;
  }
}

TEST_F(Archive, ALaterBatchUpdatesItsRowsAndKeepsTheOthers) {
  put("a.pbm", encoded(page(40, 40, 1), OutputFormat::pbm));
  put("b.pbm", encoded(page(50, 50, 2), OutputFormat::pbm));
  ASSERT_EQ(sh("abic encode -q -o arc a.pbm b.pbm").code, 0);
  // The user notes something on a row, and lists a file of their own.
  std::string text = get("arc/manifest.csv");
  // Replaces the whole header line, so the next batch has to keep the columns it finds, including
  // one it does not know.
  text.replace(0, text.find('\n'), "file,width,height,kind,source,bytes,ratio,note");
  // The leading line feed ties the match to the start of a row. The search for the row's end then
  // begins one character later, or it would find this same line feed.
  const size_t a_row = text.find("\na.abic,");
  text.insert(text.find('\n', a_row + 1), ",checked");
  text += "theirs.abic,8,8,grey,,,,\"kept, as is\"\n";
  put("arc/manifest.csv", text);

  // The new size, 77 x 33 instead of 50 x 50, makes a stale row for b.abic visible.
  put("b.pbm", encoded(page(77, 33, 3), OutputFormat::pbm));
  put("c.pgm", encoded(grey(9, 9), OutputFormat::pgm));
  ASSERT_EQ(sh("abic encode -q -o arc b.pbm c.pgm").code, 0);
  const std::vector<std::string> rows = lines_of(get("arc/manifest.csv"));
  // The header, the rows of a, b and the user's file in their old places, and c added at the end.
  ASSERT_EQ(rows.size(), 5u) << get("arc/manifest.csv");
  EXPECT_EQ(rows[0], "file,width,height,kind,source,bytes,ratio,note");
  EXPECT_EQ(rows[1].rfind("a.abic,40,40,bi-level,a.pbm,", 0), 0u) << rows[1];
  EXPECT_TRUE(contains(rows[1], ",checked")) << rows[1];
  EXPECT_EQ(rows[2].rfind("b.abic,77,33,bi-level,b.pbm,", 0), 0u) << rows[2];
  // The user's row must come back character for character, quotes and empty fields included.
  EXPECT_EQ(rows[3], "theirs.abic,8,8,grey,,,,\"kept, as is\"");
  EXPECT_EQ(rows[4].rfind("c.abic,9,9,grey,c.pgm,", 0), 0u) << rows[4];

  // Batches into one folder at the same time each keep the others' rows.
  std::string runs;
  // Four batches of six files each run in the background and write to the same manifest, so a
  // batch that saved an outdated copy would lose rows of another.
  for (int b = 0; b < 4; ++b) {
    runs += "('" + kTool + "' encode -q -j 2 -o arc";
    for (int f = 0; f < 6; ++f) {
      std::string name = "s";  // appended piece by piece, as above
      name += std::to_string(b) + "_" + std::to_string(f) + ".pbm";
      // The sizes depend on both numbers, so a row can be matched to its file: s3_5 is 30 + 5 = 35
      // wide and 20 + 3 = 23 high.
      put(name, encoded(page(30 + f, 20 + b, b * 10 + f), OutputFormat::pbm));
      runs += " " + name;
    }
    runs += ") & ";
  }
  // A bare wait returns 0 whatever the batches returned, so their success is judged by the
  // manifest: the 5 earlier lines plus 24 new ones.
  ASSERT_EQ(sh(runs + "wait").code, 0);
  const std::string together = get("arc/manifest.csv");
  EXPECT_EQ(lines_of(together).size(), 5u + 24u) << together;
  EXPECT_TRUE(contains(together, "\ns3_5.abic,35,23,bi-level,s3_5.pbm,")) << together;

  // A file of that name that is no manifest is left alone, and the batch says so.
  put("other/manifest.csv", "");
  fs::create_directory(path("other"));
  put("other/manifest.csv", "my own notes\n");
  const Result r = sh("abic encode -q -o other a.pbm");
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.err, "other/manifest.csv: the first line is not the header")) << r.err;
  EXPECT_TRUE(contains(r.err, "left as it is")) << r.err;
  EXPECT_EQ(get("other/manifest.csv"), "my own notes\n");
  // The page itself is still encoded; the exit status of 1 stands for the manifest that could not
  // be updated.
  EXPECT_TRUE(exists("other/a.abic"));
}

TEST_F(Archive, JsonLinesCarryEachFilesFacts) {
  put("a.pbm", encoded(page(120, 90, 7), OutputFormat::pbm));
  put("g.pgm", encoded(grey(10, 6), OutputFormat::pgm));
  // The quotes in the name need escaping in JSON. The header promises 10 rows of 2 bytes, 20 in
  // all, and no pixel data follows it.
  put("bad \"name\".pbm", "P4\n10 10\n");
  const Result enc = sh("abic encode --verbose --json -j 2 -o arc a.pbm g.pgm 'bad \"name\".pbm'");
  EXPECT_EQ(enc.code, 1);
  EXPECT_TRUE(contains(enc.err, "restore with:")) << enc.err;
  // Taken from the disk, since the test does not fix how well a page compresses. The input sizes
  // are fixed because they count packed pixel rows: 120 / 8 x 90 = 1350, and 5 bytes x 6 rows = 30
  // for the grey page.
  const std::string a_bytes = std::to_string(fs::file_size(path("arc/a.abic")));
  const std::string g_bytes = std::to_string(fs::file_size(path("arc/g.abic")));
  EXPECT_EQ(json_lines(enc.out),
            (std::set<std::string>{
                "bytes_in=1350|bytes_out=" + a_bytes +
                    "|file=a.pbm|height=90|kind=bi-level|message=|output=arc/a.abic|reduced=False|"
                    "status=ok|width=120",
                "bytes_in=30|bytes_out=" + g_bytes +
                    "|file=g.pgm|height=6|kind=grey|message=|output=arc/g.abic|reduced=False|"
                    "status=ok|width=10",
                // An error line has every field, null where the failure came first.
                "bytes_in=None|bytes_out=None|file=bad \"name\".pbm|height=None|kind=None|"
                "message=truncated PBM: 0 bytes of pixel data where the header's 10 x 10 needs "
                "20|output=None|reduced=None|status=error|width=None",
            }));

  put("arc/manifest.csv", get("arc/manifest.csv") + "nothing.abic,5,5,grey\n");
  const Result dec = sh("abic decode --json --manifest arc/manifest.csv -o img --to tif");
  EXPECT_EQ(dec.code, 1);
  // The message for the missing file and the summary of the batch.
  EXPECT_EQ(lines_of(dec.err).size(), 2u) << dec.err;
  const std::string a_tif = std::to_string(fs::file_size(path("img/a.tif")));
  const std::string g_tif = std::to_string(fs::file_size(path("img/g.tif")));
  const std::set<std::string> decoded = json_lines(dec.out);
  EXPECT_EQ(decoded.size(), 3u);
  EXPECT_TRUE(decoded.count("bytes_in=" + a_bytes + "|bytes_out=" + a_tif +
                            "|dpi_reason=width 120 is no fax or paper width: 200 dpi"
                            "|file=arc/a.abic|height=90|kind=bi-level|line=2|message=|output=img/"
                            "a.tif|status=ok|width=120|xdpi=200|ydpi=200"))
      << dec.out;
  EXPECT_TRUE(decoded.count("bytes_in=" + g_bytes + "|bytes_out=" + g_tif +
                            "|dpi_reason=width 10 is no fax or paper width: 200 dpi"
                            "|file=arc/g.abic|height=6|kind=grey|line=3|message=|output=img/"
                            "g.tif|status=ok|width=10|xdpi=200|ydpi=200"))
      << dec.out;
  // Only the beginning and the end are compared, because the reason in the middle may carry more
  // text. As the keys are sorted, a line that begins with file has no bytes_in, bytes_out or
  // dpi_reason.
  EXPECT_TRUE(std::any_of(decoded.begin(), decoded.end(), [](const std::string& l) {
    return l.rfind("file=arc/nothing.abic|height=5|kind=grey|line=4|message=cannot open", 0) == 0 &&
           contains(l, "|status=error|width=5");
  })) << dec.out;

  const Result one = sh("abic decode --json --width 120 --height 90 arc/a.abic one.png");
  EXPECT_EQ(one.code, 0) << one.err;
  // The exact match also shows that a decode without a manifest has no line key, and that this PNG
  // output carries no resolution keys.
  EXPECT_EQ(json_lines(one.out),
            (std::set<std::string>{"bytes_in=" + a_bytes +
                                   "|bytes_out=" + std::to_string(fs::file_size(path("one.png"))) +
                                   "|file=arc/a.abic|height=90|kind=bi-level|message=|output=one."
                                   "png|status=ok|width=120"}));

  // verify: the report moves to standard error, the JSON lines take standard output.
  const Result ver = sh("abic verify --json a.pbm two.pbm");
  // The file two.pbm belongs to another test and does not exist in this folder, so one of the two
  // checks has to fail.
  EXPECT_EQ(ver.code, 1);
  EXPECT_TRUE(contains(ver.err, "a.pbm: 120 x 90 bi-level")) << ver.err;
  const std::set<std::string> verified = json_lines(ver.out);
  ASSERT_EQ(verified.size(), 2u) << ver.out;
  // Here bytes_out is the size of the code string, equal to that of the file a.abic made earlier
  // from the same page.
  EXPECT_TRUE(verified.count("bytes_in=1350|bytes_out=" + a_bytes +
                             "|file=a.pbm|height=90|kind=bi-level|message=every pixel "
                             "identical|reduced=False|status=ok|width=120"))
      << ver.out;
  EXPECT_TRUE(std::any_of(verified.begin(), verified.end(), [](const std::string& l) {
    return contains(l, "|file=two.pbm|") && contains(l, "|status=error");
  })) << ver.out;
}

TEST_F(Archive, UsageMistakesAreRefusedBeforeAnythingIsDone) {
  put("a.pbm", encoded(page(8, 8, 1), OutputFormat::pbm));
  // A valid manifest without rows, so the refusals below come from the options and not from its
  // content.
  put("m.csv", "file,width,height,kind\n");
  // Each command is paired with a part of the message it must give. The file a.abic is never made
  // here, so a command that names it must be refused before its input is opened.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abic encode --json a.pbm", "--json writes its lines to standard output: name OUT"},
      {"abic decode --json --width 8 --height 8 a.abic", "--json writes its lines"},
      {"abic decode --manifest m.csv", "--manifest needs --output-dir DIR"},
      {"abic decode --manifest m.csv -o out --width 8", "--width cannot be given too"},
      {"abic decode --manifest m.csv -o out a.abic", "IN and OUT cannot be given too"},
      {"abic decode --manifest m.csv -o out --to gif", "--to gif"},
      {"abic decode --manifest m.csv -o out -j 0", "--jobs must be 1 or more"},
      {"abic decode --skip-existing --width 8 --height 8 a.abic x.pbm",
       "belong with --manifest FILE"},
      {"abic decode -o out", "--output-dir needs the files to decode"},
      {"abic decode --width 8 --height 8 a.abic x.pbm y.pbm", "decode takes IN and OUT"},
      {"abic decode -o out --manifest m.csv a.abic", "IN and OUT cannot be given too"},
      {"abic encode --skip-existing a.pbm x.abic", "belong with --output-dir DIR"},
      {"abic verify --manifest m.csv a.pbm", "FILE cannot be given too"},
      {"abic verify --verify-size a.pbm", "belong with --manifest FILE"},
  };
  for (const auto& [command, message] : cases) {
    const Result r = sh(command);
    // Status 2 marks a mistake in the command line, as opposed to the 1 that the other tests see
    // when a file or a row fails.
    EXPECT_EQ(r.code, 2) << command;
    EXPECT_TRUE(contains(r.err, message)) << command << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << command;
  }
  // Several of the commands name out as their folder, and none of them may have created it.
  EXPECT_FALSE(exists("out"));
}

}  // namespace
