// The built abic tool, run as a user runs it: through a shell, on files in a fresh folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <abic/version.h>

#include "../support/png_maker.h"
#include "../support/tiff_maker.h"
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

using abic::test::contains;
using abic::test::lines_of;

// The shell's own lookup decides: `command -v` exits with 0 only for a name it can run, and its
// output is thrown away. The name goes into the command line unquoted, so it must be a plain word.
// The peer-tool tests use the answer to skip where a program is not installed.
bool have_command(const char* name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// A document-like bi-level image: frame, rules, blocks of "text" and a dithered patch.
Image document(int32_t w, int32_t h) {
  Image image;
  image.header = {w, h, PixelKind::bilevel};
  image.pitch = abic::imageio::row_pitch(image.header);
  // Every pixel starts as 0 because the drawing below only ORs bits in. The header has to be
  // filled first: the pitch is computed from it, and the buffer size from the pitch.
  image.pixels.assign(static_cast<size_t>(image.pitch) * h, 0);
  auto set = [&](int32_t x, int32_t y) {
    // The leftmost pixel is the high bit of a byte: x = 10 lands in byte 1 with mask 0x80 >> 2 =
    // 0x20.
    image.row(y)[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  };
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const bool frame = x < 2 || y < 2 || x >= w - 2 || y >= h - 2;
      // One full-width line in every 40 rows: on a page of 157 rows these are rows 20, 60, 100 and
      // 140.
      const bool rule = y % 40 == 20;
      // Nine rows of each 40 (26 to 34) hold cells 3 pixels wide, cut at multiples of 5 rows. The
      // product wraps at 32 bits and its top three bits give 0 to 7, of which 0, 1 and 2 are
      // black. At x = 12, y = 30 the cell sum is 4 + 6 = 10 and the top bits are 1, so black; at x
      // = 15 the sum is 11 and they are 6, so white. No random source is involved, so each call
      // with the same size draws the same page.
      const bool text = y % 40 > 25 && y % 40 < 35 && x > 10 && x < w - 10 &&
                        ((x / 3 + y / 5) * 2654435761u >> 29) < 3;
      // Every third pixel of a row, shifted by one on the next row, for rows 51 to 109 right of
      // the middle. A page of 51 rows or fewer has no patch, and a narrow one gets it cut off at
      // its right edge.
      const bool patch = x > w / 2 && x < w / 2 + 60 && y > 50 && y < 110 && (x + y) % 3 == 0;
      if (frame || rule || text || patch) set(x, y);
    }
  }
  return image;
}

// A 4-bit picture of 16 upright bands from left to right. It is as repeatable as the bi-level
// page, so a test can build it again for comparison instead of keeping it.
Image grey_picture(int32_t w, int32_t h) {
  Image image;
  image.header = {w, h, PixelKind::grey4};
  image.pitch = abic::imageio::row_pitch(image.header);
  image.pixels.assign(static_cast<size_t>(image.pitch) * h, 0);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // The band number goes up by one level for each 16 rows down and wraps after 15. With w =
      // 97, the pixel x = 50, y = 20 has band 800 / 97 = 8 plus 1, so level 9.
      const int v = ((x * 16) / w + (y / 16)) % 16;
      // Two pixels share a byte, the even x in the high nibble. Level 9 at x = 50 becomes 0x90 in
      // byte 25. The OR relies on the zero fill above.
      image.row(y)[x >> 1] |= static_cast<uint8_t>((x & 1) ? v : v << 4);
    }
  }
  return image;
}

// Reads through the tool's own reader, whose empty string means success. A failure is recorded
// with EXPECT, since gtest's ASSERT macros cannot return from a function with a value; the caller
// therefore goes on with whatever the reader left in the image.
Image read_back(const fs::path& path) {
  Image image;
  EXPECT_EQ(abic::imageio::read_image_file(path.string(), image), "") << path;
  return image;
}

// Adds a view of the folder to the sandbox, so that tests can prove that a failed command left
// nothing behind. Each test has a folder of its own, and sh() removes its two capture files before
// it returns, so they do not show up in the listing.
class Tool : public abic::test::ToolSandbox {
 protected:
  // The names in the folder, hidden temporary files included.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    // A directory iterator gives names in no fixed order, and the tests compare with lists written
    // in sorted order. Subfolders count as one name and are not entered.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Encodes each input, decodes it at the stated size and compares both the decoded picture and,
// across formats, the ABIC files. The widths are chosen off the byte boundaries: 301 pixels leave
// 3 spare bits in a row's last byte, and 97 grey pixels leave half a byte.
TEST_F(Tool, RoundTripsOfPbmPgmAndPng) {
  const Image doc = document(301, 157);
  const Image grey = grey_picture(97, 61);
  put("doc.pbm", encoded(doc, OutputFormat::pbm));
  put("doc.png", encoded(doc, OutputFormat::png));
  put("grey.pgm", encoded(grey, OutputFormat::pgm));
  put("grey.png", encoded(grey, OutputFormat::png));
  // An 8-bit PGM: it comes back as the same picture in 16 levels.
  std::string pgm8 = "P5\n97 61\n255\n";
  // Multiplying by 17 repeats the nibble, 9 becoming 153 = 0x99 and 15 becoming 255, so the 16
  // levels spread over the whole 8-bit range and reduce to exactly the original ones.
  for (int v : pixels_of(grey)) pgm8 += static_cast<char>(v * 17);
  put("grey8.pgm", pgm8);

  struct Case {
    const char* in;
    const char* size;
    const char* out;
    // Where this is false only the pixels have to match. The 8-bit PGM cannot match in bytes,
    // because grey output has a maxval of 15.
    bool same_bytes;  // the decoded file equals the input byte for byte
  };
  const Case cases[] = {
      {"doc.pbm", "--width 301 --height 157", "doc.out.pbm", true},
      {"doc.png", "--width 301 --height 157", "doc.out.png", false},
      {"grey.pgm", "--width 97 --height 61 --grey", "grey.out.pgm", true},
      {"grey.png", "--width 97 --height 61 --grey", "grey.out.png", false},
      {"grey8.pgm", "--width 97 --height 61 --grey", "grey8.out.pgm", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // The full input name is kept in front of .abic, so doc.pbm and doc.png give two files that
    // can be compared after the loop.
    const std::string abic_file = std::string(c.in) + ".abic";
    Result r = sh("abic encode " + std::string(c.in) + " " + abic_file);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    r = sh("abic decode " + std::string(c.size) + " " + abic_file + " " + c.out);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (c.same_bytes) {
      EXPECT_EQ(get(c.out), get(c.in));
    }
    EXPECT_EQ(pixels_of(read_back(path(c.out))), pixels_of(read_back(path(c.in))));
  }
  // A 1-bit PNG (0 black) and a PBM (1 black) of one page give the same ABIC data: the save
  // filter turns the PNG's bits by the palette the tool gave the bitmap.
  EXPECT_EQ(get("doc.png.abic"), get("doc.pbm.abic"));
  EXPECT_EQ(get("grey.png.abic"), get("grey.pgm.abic"));
  EXPECT_EQ(get("grey8.pgm.abic"), get("grey.pgm.abic"));

  // libpng reads the decoded PNGs as the same pictures.
  const abic::test::GreyPixels png1 = abic::test::read_png_grey(path("doc.out.png").string());
  // These two checks are fatal because the loop below indexes values by position and would read
  // past its end if the image had not been read whole.
  ASSERT_EQ(png1.error, "");
  ASSERT_EQ(png1.values.size(), 301u * 157u);
  const std::vector<int> doc_pixels = pixels_of(doc);
  for (size_t i = 0; i < doc_pixels.size(); ++i) {
    // pixels_of gives 1 for black, while libpng's grey has black at 0 and white at 255, so the
    // sense turns over here.
    ASSERT_EQ(png1.values[i], doc_pixels[i] ? 0 : 255) << i;
  }
  const abic::test::GreyPixels png4 = abic::test::read_png_grey(path("grey.out.png").string());
  ASSERT_EQ(png4.error, "");
  const std::vector<int> grey_pixels = pixels_of(grey);
  ASSERT_EQ(png4.values.size(), grey_pixels.size());
  for (size_t i = 0; i < grey_pixels.size(); ++i) {
    ASSERT_EQ(png4.values[i], grey_pixels[i] * 17) << i;
  }
}

// Takes the tool's report at its word: the byte count must be that of the file on disk, and the
// printed restore command is run as it stands. The blank in "scan one.pbm" makes the command work
// only if the tool quotes names for the shell.
TEST_F(Tool, EncodeReportsSizesAndTheDecodeCommandThatRestoresTheFile) {
  put("scan one.pbm", encoded(document(203, 99), OutputFormat::pbm));
  put("photo.pgm", encoded(grey_picture(50, 40), OutputFormat::pgm));
  // A fax-width page scanned at 200 dpi, whose resolution the width alone would make 204 x 196;
  // and a PNG of unequal resolutions.
  Image fax = document(1728, 60);
  fax.resolution = {abic::imageio::Resolution::Unit::inch, 200, 200};
  put("fax.tif", encoded(fax, OutputFormat::tiff));
  Image wide = document(90, 30);
  // Dots per inch divided by 2.54 give dots per centimetre: 300 becomes about 118.11 and 150 about
  // 59.06. PNG keeps whole dots per metre, 11811 for the first, which is 299.9994 dpi, so the
  // expected "300x150" also needs the tool to round.
  wide.resolution = {abic::imageio::Resolution::Unit::centimetre, 300 / 2.54, 150 / 2.54};
  put("wide.png", encoded(wide, OutputFormat::png));
  struct Case {
    const char* in;
    const char* out;
    const char* size;
    const char* restored;  // the new name the printed command writes
    // Null for the PBM and PGM files, for which the printed command must have no --dpi at all.
    const char* dpi;       // the printed command's --dpi, and the restored file's resolution
  };
  for (const Case& c :
       {Case{"scan one.pbm", "scan.abic", "203 x 99 bi-level", "scan one.restored.pbm", nullptr},
        Case{"photo.pgm", "photo.abic", "50 x 40 4-bit grey", "photo.restored.pgm", nullptr},
        Case{"fax.tif", "fax.abic", "1728 x 60 bi-level", "fax.restored.tif", "200"},
        Case{"wide.png", "wide.abic", "90 x 30 bi-level", "wide.restored.png", "300x150"}}) {
    SCOPED_TRACE(c.in);
    const Result r = sh("abic encode '" + std::string(c.in) + "' " + c.out);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.err;
    const std::string bytes = std::to_string(fs::file_size(path(c.out))) + " bytes of ABIC";
    EXPECT_NE(lines[0].find(c.size), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(bytes), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(":1)"), std::string::npos) << lines[0];
    const std::string prefix = "  restore with: ";
    ASSERT_EQ(lines[1].rfind(prefix, 0), 0u) << lines[1];
    // Compares two truth values, so an unexpected --dpi fails just as a missing one does.
    EXPECT_EQ(contains(lines[1], " --dpi "), c.dpi != nullptr) << lines[1];
    if (c.dpi != nullptr) {
      // The blank after the value makes the match exact: "200" would otherwise also accept
      // "200x100".
      EXPECT_TRUE(contains(lines[1], std::string(" --dpi ") + c.dpi + " ")) << lines[1];
    }
    // The printed command writes a new file, never the original, and gives the image back, at
    // the resolution the original gave.
    const std::string original = get(c.in);
    // What follows the prefix starts with the word "abic", which sh() replaces with the path of
    // the built tool.
    const std::string command = lines[1].substr(prefix.size());
    const Result restore = sh(command);
    ASSERT_EQ(restore.code, 0) << restore.err;
    EXPECT_EQ(get(c.in), original);
    // PBM and PGM come back byte for byte. TIFF and PNG are judged by their pixels and, through
    // the info command, by their resolution.
    if (c.dpi == nullptr) {
      EXPECT_EQ(get(c.restored), original) << command;
      continue;
    }
    Image was, back;
    ASSERT_EQ(abic::imageio::read_image_file(path(c.in).string(), was), "");
    ASSERT_EQ(abic::imageio::read_image_file(path(c.restored).string(), back), "") << command;
    EXPECT_EQ(pixels_of(back), pixels_of(was));
    const std::string dpi = c.dpi;
    // Turns the option's spelling into that of the info command: "200" becomes "200 x 200" and
    // "300x150" becomes "300 x 150".
    const std::string both =
        dpi.find('x') == std::string::npos
            ? dpi + " x " + dpi
            : dpi.substr(0, dpi.find('x')) + " x " + dpi.substr(dpi.find('x') + 1);
    const Result info = sh(std::string("abic info ") + c.restored);
    EXPECT_TRUE(contains(info.out, ", " + both + " dpi\n")) << info.out << command;
  }
  // --quiet prints nothing.
  const Result quiet = sh("abic encode --quiet 'scan one.pbm' q.abic");
  EXPECT_EQ(quiet.code, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(get("q.abic"), get("scan.abic"));
}

// One bad file among four must not stop the others, yet must show in the exit status. The good
// outputs are decoded again to prove that running three jobs did not mix the pages up.
TEST_F(Tool, BatchGoesOnPastABadFileAndSaysSoInItsStatus) {
  const Image a = document(120, 80), b = document(64, 200);
  put("a.pbm", encoded(a, OutputFormat::pbm));
  put("b.png", encoded(b, OutputFormat::png));
  put("c.pgm", encoded(grey_picture(33, 17), OutputFormat::pgm));
  // The header promises 100 rows of 13 bytes, 1300 in all, and three follow.
  put("broken.pbm", "P4\n100 100\n\x01\x02\x03");
  fs::create_directory(path("out"));
  const Result r = sh("abic encode -j 3 --output-dir out a.pbm broken.pbm b.png c.pgm");
  EXPECT_EQ(r.code, 1);
  std::vector<std::string> errors;
  for (const std::string& line : lines_of(r.err)) {
    // Without --quiet the reports on the good files share standard error, so only the lines with
    // the tool's error prefix are counted.
    if (line.rfind("abic: ", 0) == 0) errors.push_back(line);
  }
  ASSERT_EQ(errors.size(), 2u) << r.err;  // the bad file, and the summary
  EXPECT_NE(errors[0].find("broken.pbm: truncated PBM"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("1 of 4 files failed"), std::string::npos) << errors[1];
  EXPECT_EQ(listing(), (std::vector<std::string>{"a.pbm", "b.png", "broken.pbm", "c.pgm", "out"}));
  std::vector<std::string> outputs;
  for (const auto& e : fs::directory_iterator(path("out"))) outputs.push_back(e.path().filename());
  std::sort(outputs.begin(), outputs.end());
  // The manifest is written beside the outputs, and broken.pbm has left no file, not even an empty
  // one.
  EXPECT_EQ(outputs, (std::vector<std::string>{"a.abic", "b.abic", "c.abic", "manifest.csv"}));

  ASSERT_EQ(sh("abic decode --width 120 --height 80 out/a.abic a2.pbm").code, 0);
  ASSERT_EQ(sh("abic decode --width 64 --height 200 out/b.abic b2.pbm").code, 0);
  EXPECT_EQ(pixels_of(read_back(path("a2.pbm"))), pixels_of(a));
  EXPECT_EQ(pixels_of(read_back(path("b2.pbm"))), pixels_of(b));

  // All good: status 0; two inputs with one base name cannot share an output.
  EXPECT_EQ(sh("abic encode -q -o out a.pbm b.png").code, 0);
  fs::create_directory(path("sub"));
  put("sub/a.pbm", get("a.pbm"));
  // Both names lead to out/a.abic. The later input has to fail, since writing it would silently
  // replace the first page.
  const Result clash = sh("abic encode -q -o out a.pbm sub/a.pbm");
  EXPECT_EQ(clash.code, 1);
  EXPECT_NE(clash.err.find("sub/a.pbm: its output out/a.abic is already that of a.pbm"),
            std::string::npos)
      << clash.err;
}

TEST_F(Tool, DashMeansStandardInputAndOutput) {
  const Image doc = document(160, 90);
  put("doc.pbm", encoded(doc, OutputFormat::pbm));
  put("grey.pgm", encoded(grey_picture(40, 30), OutputFormat::pgm));
  ASSERT_EQ(sh("abic encode -q doc.pbm doc.abic").code, 0);

  // The ABIC data takes standard output, so the report must go to standard error; a single line of
  // it in the data would break the comparison with doc.abic.
  Result r = sh("cat doc.pbm | abic encode - - > piped.abic");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(get("piped.abic"), get("doc.abic"));
  EXPECT_NE(r.err.find("decode --width 160 --height 90 - -"), std::string::npos) << r.err;

  r = sh("cat doc.abic | abic decode --width 160 --height 90 - - > back.pbm");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(get("back.pbm"), get("doc.pbm"));

  // A pipeline's status is that of its last command, so a failed encode would show only through
  // the decode or through the comparison of the pictures below.
  r = sh("abic encode -q grey.pgm - | abic decode --grey --width 40 --height 30 - - > g.pgm");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(get("g.pgm"), get("grey.pgm"));

  // Data that runs out is refused on standard output too, and nothing is written there.
  r = sh("head -c 40 doc.abic | abic decode --width 160 --height 90 - - > cut.pbm");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(get("cut.pbm"), "");
}

// A decode into a file writes the rows as they are decoded; one to standard output holds the image
// until the data has proved whole. Both give the same bytes in every format, and a cut code string
// leaves no file behind.
TEST_F(Tool, DecodeIntoAFileGivesTheBytesOfStandardOutput) {
  put("doc.pbm", encoded(document(203, 77), OutputFormat::pbm));
  put("grey.pgm", encoded(grey_picture(41, 29), OutputFormat::pgm));
  ASSERT_EQ(sh("abic encode -q doc.pbm doc.abic && abic encode -q grey.pgm grey.abic").code, 0);
  struct Case {
    const char* size;
    const char* input;
    const char* format;
  };
  const Case cases[] = {
      {"--width 203 --height 77", "doc.abic", "pbm"},
      {"--width 203 --height 77", "doc.abic", "pgm"},
      {"--width 203 --height 77", "doc.abic", "png"},
      {"--width 203 --height 77", "doc.abic", "tiff"},
      {"--grey --width 41 --height 29", "grey.abic", "pgm"},
      {"--grey --width 41 --height 29", "grey.abic", "png"},
      {"--grey --width 41 --height 29", "grey.abic", "tiff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " " + c.format);
    // --to is needed because standard output has no extension to tell the format by. It is given
    // for the file as well, so that the two commands differ only in where they write.
    const std::string base = std::string("abic decode ") + c.size + " --to " + c.format + " ";
    Result r = sh(base + c.input + " out." + c.format);
    ASSERT_EQ(r.code, 0) << r.err;
    r = sh(base + c.input + " - > piped");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(get(std::string("out.") + c.format), get("piped"));
  }
  // The grey case ran after the bi-level one and replaced out.pgm, so this is the 41 x 29 picture:
  // a header of 12 bytes and 1189 pixels of one byte each, 1201 in all.
  EXPECT_EQ(get("out.pgm").size(), std::string("P5\n41 29\n15\n").size() + 41 * 29);

  const std::string code = get("doc.abic");
  put("cut.abic", code.substr(0, code.size() / 2));
  // Taken after the cut file is in place and before the decode, so any difference afterwards, a
  // partial cut.pbm or a temporary file, comes from the failed command.
  const std::vector<std::string> before = listing();
  const Result r = sh("abic decode --width 203 --height 77 cut.abic cut.pbm");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
  EXPECT_EQ(listing(), before);
}

// Images of more than a mebibyte, whose bitmap the encode gives back to the system a step at a
// time while the save filter takes its rows: every row still reaches the code string, the last
// ones past the final step included.
TEST_F(Tool, LargeImagesRoundTripWhileTheirRowsAreGivenBack) {
  struct Case {
    std::string name;
    Image image;
    const char* size;
  };
  const Case cases[] = {
      {"doc.pbm", document(3001, 3100), "--width 3001 --height 3100"},
      {"grey.pgm", grey_picture(2001, 2300), "--grey --width 2001 --height 2300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Guards the premise of the test. The page has at least 376 bytes x 3100 rows = 1165600 and
    // the grey picture at least 1001 x 2300 = 2302300, both above 1048576; a smaller image would
    // pass without reaching the code in question.
    ASSERT_GT(c.image.pixels.size(), size_t{1} << 20);
    put(c.name, encoded(c.image, c.name == "doc.pbm" ? OutputFormat::pbm : OutputFormat::pgm));
    Result r = sh("abic encode -q " + c.name + " big.abic");
    ASSERT_EQ(r.code, 0) << r.err;
    // The last three letters of the name, pbm or pgm, become the output's extension, from which
    // the decoder takes the format.
    r = sh(std::string("abic decode ") + c.size + " big.abic back." +
           c.name.substr(c.name.size() - 3));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(get("back." + c.name.substr(c.name.size() - 3)), get(c.name));
  }
}

// Each case runs one command that must fail with a single line on standard error. Status 2 stands
// for a command line that cannot be carried out as given, status 1 for trouble met with the files
// or their data.
TEST_F(Tool, BadInputGetsOneLineAndTheRightStatus) {
  const std::string doc = encoded(document(64, 40), OutputFormat::pbm);
  put("doc.pbm", doc);
  ASSERT_EQ(sh("abic encode -q doc.pbm doc.abic").code, 0);
  const std::string code = get("doc.abic");
  const std::string png = encoded(document(64, 40), OutputFormat::png);
  struct Case {
    std::string name;
    std::string setup;  // bytes of "in" (empty: no such file)
    // Needed beside setup because a missing file and an empty one both have an empty string there,
    // and the tool must tell them apart.
    bool create_in;
    std::string command;
    int status;
    std::string reason;
  };
  // The cases also lean on doc.pbm and doc.abic made above: "batch folder is a file" names doc.pbm
  // as its folder. Bad headers are written out by hand, while truncated data is cut from a valid
  // file so that all before the cut is right.
  const Case cases[] = {
      {"missing file", "", false, "abic encode in out.abic", 1, "No such file"},
      {"empty file", "", true, "abic encode in out.abic", 1, "empty"},
      {"garbage", "GIF89a....", true, "abic encode in out.abic", 1, "not an image"},
      {"truncated PBM", doc.substr(0, 100), true, "abic encode in out.abic", 1, "truncated"},
      {"absurd size", "P4\n99999 99999999\n\x01", true, "abic encode in out.abic", 1,
       "too large for the codec"},
      {"maxval 0", "P5 2 2 0\n\x01\x01\x01\x01", true, "abic encode in out.abic", 1, "maxval 0"},
      {"maxval too big", "P2 2 2 65536\n1 1 1 1", true, "abic encode in out.abic", 1,
       "above 65535"},
      {"plain PBM letter", "P1 3 1\n0 a 1", true, "abic encode in out.abic", 1,
       "'a' in the pixel data"},
      {"cut PNG", png.substr(0, png.size() - 20), true, "abic encode in out.abic", 1, "cut short"},
      {"no such output folder", doc, true, "abic encode in nodir/out.abic", 1,
       "No such file or directory"},
      {"batch folder is a file", doc, true, "abic encode --output-dir doc.pbm in", 1,
       "doc.pbm: cannot create the output folder"},
      {"cut ABIC data", code.substr(0, code.size() / 2), true,
       "abic decode --width 64 --height 40 in out.pbm", 1, "ends before the image is complete"},
      {"empty ABIC file", "", true, "abic decode --width 64 --height 40 in out.pbm", 1, "empty"},
      {"width missing", code, true, "abic decode --height 40 in out.pbm", 2, "--width"},
      {"width zero", code, true, "abic decode --width 0 --height 40 in out.pbm", 2, "1 or more"},
      {"width negative", code, true, "abic decode --width -64 --height 40 in out.pbm", 2,
       "1 or more"},
      {"width not a number", code, true, "abic decode --width 6x4 --height 40 in out.pbm", 2,
       "not a whole number"},
      {"height too large", code, true, "abic decode --width 64 --height 4294967296 in out.pbm", 2,
       "too large"},
      {"raster too large", code, true,
       "abic decode --width 100000 --height 100000 --grey in out.pgm", 2, "too large"},
      {"unknown output type", code, true, "abic decode --width 64 --height 40 in out.gif", 2,
       ".pgm, .pnm, .png or .tif"},
      {"grey as PBM", code, true, "abic decode --grey --width 64 --height 40 in out.pbm", 2,
       "grey image cannot be written as PBM"},
      {"output is the input", doc, true, "abic encode in ./in", 2, "same file"},
      {"extra argument", doc, true, "abic encode in out.abic more", 2, "IN and OUT"},
      {"unknown command", doc, true, "abic compress in out.abic", 2, "unknown command 'compress'"},
      {"no command", doc, true, "abic", 2, "command is required"},
      {"unknown option", doc, true, "abic encode --fast in out.abic", 2, "--fast"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case may have left its input here, which would spoil "missing file" and the
    // listing at the end.
    fs::remove(path("in"));
    if (c.create_in) put("in", c.setup);
    // An output of the same name that exists must survive every failure untouched.
    put("out.abic", "keep");
    put("out.pbm", "keep");
    const Result r = sh(c.command);
    EXPECT_EQ(r.code, c.status);
    const std::vector<std::string> lines = lines_of(r.err);
    // Fatal, because the checks below read lines[0].
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(lines[0].rfind("abic: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(get("out.abic"), "keep");
    EXPECT_EQ(get("out.pbm"), "keep");
    // No partial or temporary file is left behind.
    std::vector<std::string> expected = {"doc.abic", "doc.pbm", "out.abic", "out.pbm"};
    // Position 2 keeps the list sorted as listing() returns it: "in" falls between doc.pbm and
    // out.abic.
    if (c.create_in) expected.insert(expected.begin() + 2, "in");
    EXPECT_EQ(listing(), expected);
  }
}

// An independent reader judges the output files here, so a mistake shared by the tool's own reader
// and writer cannot hide. The test is skipped where the programs are missing.
TEST_F(Tool, DecodedFilesAreReadByNetpbm) {
  if (!have_command("pnmfile") || !have_command("pngtopnm") || !have_command("pamtopnm")) {
    GTEST_SKIP() << "netpbm is not installed";
  }
  put("doc.pbm", encoded(document(211, 77), OutputFormat::pbm));
  put("grey.pgm", encoded(grey_picture(45, 23), OutputFormat::pgm));
  ASSERT_EQ(sh("abic encode -q doc.pbm doc.abic && abic encode -q grey.pgm grey.abic").code, 0);
  ASSERT_EQ(sh("abic decode --width 211 --height 77 doc.abic d.pbm && "
               "abic decode --width 211 --height 77 doc.abic d.png && "
               "abic decode --width 211 --height 77 doc.abic d.pgm && "
               "abic decode --grey --width 45 --height 23 grey.abic g.pgm && "
               "abic decode --grey --width 45 --height 23 grey.abic g.png")
                .code,
            0);
  Result r = sh("pnmfile d.pbm d.pgm g.pgm");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("d.pbm:\tPBM raw, 211 by 77"), std::string::npos) << r.out;
  // A bi-level page asked for as PGM is written with the same maxval as a grey one, 15.
  EXPECT_NE(r.out.find("d.pgm:\tPGM raw, 211 by 77  maxval 15"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("g.pgm:\tPGM raw, 45 by 23  maxval 15"), std::string::npos) << r.out;
  // netpbm's own PNG reader gives the same pictures as the PBM and PGM outputs.
  r = sh("pngtopnm d.png > from_png.pbm && pngtopnm g.png | pamdepth 15 > from_png.pgm");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(get("from_png.pbm"), get("d.pbm"));
  EXPECT_EQ(get("from_png.pgm"), get("g.pgm"));
}

// Results go to standard output, one line an image, and errors to standard error, so the two
// streams are checked apart.
TEST_F(Tool, VerifyChecksEveryFileAndFailsOnABadOne) {
  put("doc.pbm", encoded(document(300, 120), OutputFormat::pbm));
  put("doc.png", encoded(document(300, 120), OutputFormat::png));
  put("grey.pgm", encoded(grey_picture(31, 19), OutputFormat::pgm));
  Result r = sh("abic verify doc.pbm doc.png grey.pgm");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  for (const std::string& line : lines) {
    EXPECT_NE(line.find("Mpixel/s"), std::string::npos) << line;
    EXPECT_NE(line.find("every pixel identical"), std::string::npos) << line;
  }
  // The PNG's figures are those of the PBM: the same picture is coded.
  const auto figures = [](const std::string& line) { return line.substr(line.find(": ") + 2, 40); };
  EXPECT_EQ(figures(lines[0]), figures(lines[1]));
  // The encode command writes as many bytes as verify reports.
  ASSERT_EQ(sh("abic encode -q doc.pbm doc.abic").code, 0);
  EXPECT_NE(lines[0].find("-> " + std::to_string(fs::file_size(path("doc.abic"))) + " bytes"),
            std::string::npos)
      << lines[0];

  // A header for 16 pixels with none after it. The file before it is good and must still get its
  // line, while the status becomes 1.
  put("bad.pgm", "P5 4 4 255\n");
  r = sh("abic verify doc.pbm bad.pgm");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lines_of(r.out).size(), 1u);
  EXPECT_NE(r.err.find("bad.pgm: truncated"), std::string::npos) << r.err;
}

// Files written by other programs must give the very ABIC bytes that the PBM of the page gives,
// whatever their compression, layout or photometric sense.
TEST_F(Tool, TiffFromPeerToolsCodesAsTheSamePageInPbm) {
  if (!have_command("pamtotiff") || !have_command("tiffcp")) {
    GTEST_SKIP() << "pamtotiff or tiffcp is not installed";
  }
  const Image doc = document(301, 157);
  put("doc.pbm", encoded(doc, OutputFormat::pbm));
  ASSERT_EQ(sh("abic encode -q doc.pbm doc.abic").code, 0);
  // All single-page files come from doc.pbm: black.tif has 0 as black where g4.tif may differ, the
  // tiffcp copies change the compression, and tiled.tif splits the page into 32 x 32 tiles.
  // two.tif joins two of them, so each of its pages must code as doc.abic.
  const Result made = sh(
      "pamtotiff -g4 doc.pbm > g4.tif && pamtotiff -minisblack doc.pbm > black.tif && "
      "tiffcp -c lzw g4.tif lzw.tif && tiffcp -c none g4.tif none.tif && "
      "tiffcp -c packbits g4.tif packbits.tif && tiffcp -t -w 32 -l 32 -c lzw g4.tif tiled.tif && "
      "tiffcp g4.tif black.tif two.tif");
  ASSERT_EQ(made.code, 0) << made.err;
  for (const char* name : {"g4", "black", "lzw", "none", "packbits", "tiled"}) {
    SCOPED_TRACE(name);
    const Result r = sh("abic encode -q " + std::string(name) + ".tif " + name + ".abic");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(get(std::string(name) + ".abic"), get("doc.abic"));
  }
  // Two pages: refused into one OUT, one file a page with %d, both checked by verify.
  Result r = sh("abic encode two.tif two.abic");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("two.tif: the file holds 2 images"), std::string::npos) << r.err;
  EXPECT_FALSE(exists("two.abic"));
  r = sh("abic encode two.tif page-%d.abic");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(get("page-1.abic"), get("doc.abic"));
  EXPECT_EQ(get("page-2.abic"), get("doc.abic"));
  // The restore command numbers the TIFF's name as well, so that running it for each page gives
  // separate files and leaves two.tif alone.
  EXPECT_NE(r.err.find("page-2.abic two-2.tif"), std::string::npos) << r.err;
  // Through a pipe, which the reader gathers to seek in, and in a batch.
  fs::create_directory(path("out"));
  // In a batch only a file of several images gets numbers: two.tif gives two-1 and two-2, g4.tif
  // plain g4.
  r = sh("cat two.tif | abic encode -q - piped-%d.abic && abic encode -q -o out two.tif g4.tif");
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* name :
       {"piped-1.abic", "piped-2.abic", "out/two-1.abic", "out/two-2.abic", "out/g4.abic"}) {
    EXPECT_EQ(get(name), get("doc.abic")) << name;
  }
  r = sh("abic verify two.tif");
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(lines_of(r.out).size(), 2u) << r.out;
  EXPECT_EQ(r.out.rfind("two.tif image 1: 301 x 157 bi-level", 0), 0u) << r.out;
}

// Covers how the format is chosen: by extension in lower or upper case, and by --to for standard
// output or for a name such as doc.out that says nothing. libtiff then reads the pages
// independently of the tool's reader.
TEST_F(Tool, DecodedTiffIsReadBackByLibtiffAndTifftopnm) {
  const Image doc = document(301, 157);
  const Image grey = grey_picture(97, 61);
  put("doc.pbm", encoded(doc, OutputFormat::pbm));
  put("grey.pgm", encoded(grey, OutputFormat::pgm));
  ASSERT_EQ(sh("abic encode -q doc.pbm doc.abic && abic encode -q grey.pgm grey.abic").code, 0);
  Result r =
      sh("abic decode --width 301 --height 157 doc.abic doc.tif && "
         "abic decode --grey --width 97 --height 61 grey.abic grey.TIFF && "
         "abic decode --to tif --width 301 --height 157 doc.abic - > piped.tif && "
         "abic decode --to tiff --width 301 --height 157 doc.abic doc.out");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(get("piped.tif"), get("doc.tif"));
  EXPECT_EQ(get("doc.out"), get("doc.tif"));

  const abic::test::TiffPixels page = abic::test::read_tiff_grey(path("doc.tif").string());
  ASSERT_EQ(page.error, "");
  EXPECT_EQ(page.compression, COMPRESSION_CCITTFAX4);
  EXPECT_EQ(page.photometric, PHOTOMETRIC_MINISWHITE);
  // Equal to the height, so the whole page is one strip.
  EXPECT_EQ(page.rows_per_strip, 157u);
  // ABIC data carries no resolution: the output gets the resolution rule's, 200 dpi here.
  EXPECT_TRUE(page.has_resolution);
  EXPECT_FLOAT_EQ(page.x_resolution, 200);
  const std::vector<int> doc_pixels = pixels_of(doc);
  ASSERT_EQ(page.values.size(), doc_pixels.size());
  for (size_t i = 0; i < doc_pixels.size(); ++i)
    ASSERT_EQ(page.values[i], doc_pixels[i] ? 0 : 255) << i;
  const abic::test::TiffPixels photo = abic::test::read_tiff_grey(path("grey.TIFF").string());
  ASSERT_EQ(photo.error, "");
  EXPECT_EQ(photo.compression, COMPRESSION_ADOBE_DEFLATE);
  EXPECT_EQ(photo.photometric, PHOTOMETRIC_MINISBLACK);
  EXPECT_EQ(photo.bits, 4);
  const std::vector<int> grey_pixels = pixels_of(grey);
  ASSERT_EQ(photo.values.size(), grey_pixels.size());
  for (size_t i = 0; i < grey_pixels.size(); ++i)
    ASSERT_EQ(photo.values[i], grey_pixels[i] * 17) << i;

  // --to and a name that says another format disagree; pbm cannot hold grey.
  r = sh("abic decode --to png --width 301 --height 157 doc.abic x.pbm");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("x.pbm is named as PBM but --to asks for PNG"), std::string::npos) << r.err;
  r = sh("abic decode --to gif --width 301 --height 157 doc.abic x.gif");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("unknown output format 'gif'"), std::string::npos) << r.err;
  EXPECT_FALSE(exists("x.pbm"));

  // The skip stands this late so that the libtiff checks above run even where tifftopnm is
  // missing.
  if (!have_command("tifftopnm")) GTEST_SKIP() << "tifftopnm is not installed";
  r = sh("tifftopnm doc.tif > doc2.pbm && tifftopnm grey.TIFF > grey2.pgm");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(pixels_of(read_back(path("doc2.pbm"))), doc_pixels);
  EXPECT_EQ(pixels_of(read_back(path("grey2.pgm"))), grey_pixels);
}

// PBM allows files to be joined end to end, so a reader that stopped after the first image would
// lose the rest without a word. The two pages differ in size and content, which shows a swapped or
// repeated page at once.
TEST_F(Tool, SeveralImagesInOneFileAreNeverCodedAsOne) {
  const Image a = document(120, 80), b = document(64, 33);
  const std::string pbm_a = encoded(a, OutputFormat::pbm), pbm_b = encoded(b, OutputFormat::pbm);
  put("a.pbm", pbm_a);
  put("b.pbm", pbm_b);
  put("two.pbm", pbm_a + pbm_b);
  // The second header calls for 33 rows of 8 bytes, 264 in all, and one byte follows.
  put("cut.pbm", pbm_a + "P4 64 33\n\x01");
  ASSERT_EQ(sh("abic encode -q a.pbm a.abic && abic encode -q b.pbm b.abic").code, 0);

  // One OUT: refused with the number of images, nothing written.
  Result r = sh("abic encode two.pbm out.abic");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "abic: two.pbm: the file holds 2 images; name the output with %d (as in "
            "page-%d.abic) to write one ABIC file per image\n");
  EXPECT_FALSE(exists("out.abic"));

  // %d: one file a page, numbered from 1, each with its own restore command.
  r = sh("abic encode two.pbm page-%d.abic");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(get("page-1.abic"), get("a.abic"));
  EXPECT_EQ(get("page-2.abic"), get("b.abic"));
  const std::vector<std::string> lines = lines_of(r.err);
  ASSERT_EQ(lines.size(), 4u) << r.err;
  EXPECT_EQ(lines[0].rfind("two.pbm image 1: 120 x 80 bi-level", 0), 0u) << lines[0];
  EXPECT_EQ(lines[2].rfind("two.pbm image 2: 64 x 33 bi-level", 0), 0u) << lines[2];
  const std::string prefix = "  restore with: ";
  ASSERT_EQ(lines[3].rfind(prefix, 0), 0u) << lines[3];
  ASSERT_EQ(sh(lines[3].substr(prefix.size())).code, 0);
  EXPECT_EQ(get("two-2.pbm"), pbm_b);

  // A bad later image: the whole file fails and no page is written.
  fs::remove(path("page-1.abic"));
  fs::remove(path("page-2.abic"));
  r = sh("abic encode cut.pbm page-%d.abic");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("cut.pbm: image 2: truncated PBM"), std::string::npos) << r.err;
  // The first image of cut.pbm is whole, yet its page must not be left either: a file is encoded
  // completely or not at all.
  EXPECT_FALSE(exists("page-1.abic"));

  // A batch names the pages STEM-N.abic; verify checks every image.
  fs::create_directory(path("out"));
  r = sh("abic encode -q -o out two.pbm a.pbm");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(get("out/two-1.abic"), get("a.abic"));
  EXPECT_EQ(get("out/two-2.abic"), get("b.abic"));
  EXPECT_EQ(get("out/a.abic"), get("a.abic"));
  EXPECT_FALSE(exists("out/two.abic"));
  // A page's name that another input's output already has fails that input, not silently both.
  put("two-1.pbm", pbm_b);
  // The first input claims out/two-1.abic, the name that page 1 of two.pbm would get. One job is
  // asked for because the expected message puts the blame on the second input.
  r = sh("abic encode -q -j 1 -o out two-1.pbm two.pbm");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("two.pbm: its output out/two-1.abic is already that of two-1.pbm"),
            std::string::npos)
      << r.err;
  r = sh("abic verify two.pbm a.pbm cut.pbm");
  EXPECT_EQ(r.code, 1);
  const std::vector<std::string> checked = lines_of(r.out);
  // Two lines for two.pbm, one for a.pbm and one for the sound first image of cut.pbm. Verify thus
  // reports images that come before the damage, where encode writes none of them.
  ASSERT_EQ(checked.size(), 4u) << r.out;
  EXPECT_EQ(checked[1].rfind("two.pbm image 2: 64 x 33", 0), 0u) << checked[1];
  EXPECT_EQ(checked[2].rfind("a.pbm: 120 x 80", 0), 0u) << checked[2];
  EXPECT_EQ(checked[3].rfind("cut.pbm image 1: 120 x 80", 0), 0u) << checked[3];
  EXPECT_NE(r.err.find("cut.pbm: image 2: truncated PBM"), std::string::npos) << r.err;
}

TEST_F(Tool, HelpAndVersion) {
  for (const char* command :
       {"abic --help", "abic encode --help", "abic decode --help", "abic verify --help"}) {
    SCOPED_TRACE(command);
    const Result r = sh(command);
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("Usage:"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
  EXPECT_NE(sh("abic decode --help").out.find("--width"), std::string::npos);
  const Result v = sh("abic --version");
  EXPECT_EQ(v.code, 0);
  // The macro is a string literal joined at compile time, so the tool and this test must be built
  // from the same version header.
  EXPECT_EQ(v.out, "abic " ABIC_VERSION_STRING "\n");
}

// Linked with shared libraries, the tool maps libtiff, libpng, libtesseract and qpdf only in a
// command that needs them, from its modules: none of them is a library it starts with, and a copy
// of the tool with no modules beside it still codes PBM, while a command that needs a module
// fails in one sentence naming the module, writing nothing.
TEST_F(Tool, CommandsThatNeedNoModuleRunWithoutThem) {
  if (!ABIC_TOOL_LOADS_MODULES) GTEST_SKIP() << "the static tool has no modules";
  // ldd lists indirect dependencies too, so a library pulled in by another one would also be
  // found.
  const Result needed = sh("ldd '" ABIC_TOOL "'");
  ASSERT_EQ(needed.code, 0) << needed.err;
  for (const char* library : {"libtiff", "libpng", "libtesseract", "libqpdf"}) {
    EXPECT_EQ(needed.out.find(library), std::string::npos) << library << " in\n" << needed.out;
  }

  fs::create_directory(path("bin"));
  // Only the program is copied, so nothing lies where it looks for its modules.
  fs::copy_file(ABIC_TOOL, path("bin/abic"));
  put("doc.pbm", encoded(document(301, 157), OutputFormat::pbm));
  // sh() replaces "abic" only at the start of a word, and here it follows a slash, so the copy
  // runs and not the built tool.
  Result r =
      sh("bin/abic encode doc.pbm doc.abic && bin/abic decode --width 301 --height 157 "
         "doc.abic back.pbm");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(get("back.pbm"), get("doc.pbm"));

  struct Case {
    const char* command;
    const char* output;
    const char* module;
  };
  const Case cases[] = {
      {"bin/abic decode --width 301 --height 157 doc.abic out.png", "out.png", "abic-images.so"},
      {"bin/abic decode --width 301 --height 157 doc.abic out.tif", "out.tif", "abic-images.so"},
      {"bin/abic decode --width 301 --height 157 --ocr doc.abic out.pdf", "out.pdf", "abic-ocr.so"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    if (std::string(c.module) == "abic-ocr.so" && !ABIC_TOOL_HAS_OCR) continue;
    r = sh(c.command);
    EXPECT_NE(r.code, 0);
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    // The message must give the path that was tried, which starts from the folder of the running
    // program and not from the current one.
    EXPECT_NE(
        r.err.find(std::string("module, which cannot be loaded: ") + path("bin").string() + "/../"),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(c.module), std::string::npos) << r.err;
    EXPECT_FALSE(exists(c.output));
  }
}

TEST_F(Tool, CorpusPagesSurviveABatchAndADecode) {
  const fs::path corpus = ABIC_CORPUS_DIR;
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  // Absolute paths, quoted because they pass through the shell, are needed if the corpus lies
  // elsewhere: the command runs inside the sandbox folder.
  std::string files;
  for (int i = 1; i <= 8; ++i)
    files += " '" + (corpus / ("ccitt" + std::to_string(i) + ".pbm")).string() + "'";
  files += " '" + (corpus / "sandra.pgm").string() + "'";
  fs::create_directory(path("out"));
  Result r = sh("abic encode -q --output-dir out" + files);
  ASSERT_EQ(r.code, 0) << r.err;
  for (int i = 1; i <= 8; ++i) {
    const std::string name = "ccitt" + std::to_string(i);
    ASSERT_EQ(
        sh("abic decode --width 1728 --height 2376 out/" + name + ".abic " + name + ".pbm").code,
        0);
    // Pixels are compared and not bytes, since a corpus file may have a header laid out
    // differently from the tool's.
    EXPECT_EQ(pixels_of(read_back(path(name + ".pbm"))),
              pixels_of(read_back(corpus / (name + ".pbm"))))
        << name;
  }
  ASSERT_EQ(sh("abic decode --grey --width 150 --height 179 out/sandra.abic sandra.pgm").code, 0);
  EXPECT_EQ(pixels_of(read_back(path("sandra.pgm"))), pixels_of(read_back(corpus / "sandra.pgm")));
}

TEST_F(Tool, DemoPageIsMadeAndVerifies) {
  // The sample program gets "." as its argument, which is the sandbox folder because sh() changes
  // into it first.
  const Result made = sh("'" + std::string(ABIC_SAMPLE_PAGE) + "' .");
  ASSERT_EQ(made.code, 0) << made.err;
  const Image page = read_back(path("page.pbm"));
  EXPECT_EQ(page.header.width, 1728);
  EXPECT_EQ(page.header.height, 2376);
  const Image ramp = read_back(path("ramp.pgm"));
  EXPECT_EQ(ramp.header.kind, PixelKind::grey4);
  // Every grey level appears in the ramp.
  std::vector<int> seen(16, 0);
  // The values are 0 to 15, the range pixels_of gives for a grey image, so they index the 16
  // entries directly; the kind was checked just above.
  for (int v : pixels_of(ramp)) seen[static_cast<size_t>(v)] = 1;
  EXPECT_EQ(seen, std::vector<int>(16, 1));
  const Result r = sh("abic verify page.pbm ramp.pgm");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(lines_of(r.out).size(), 2u);
}

}  // namespace
