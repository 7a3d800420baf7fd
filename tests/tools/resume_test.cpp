// Archives at scale through the built tool: what files are (info), sizes recovered into a
// manifest (probe --write-manifest), manifests checked without writing (verify --manifest),
// folders decoded without a manifest, and runs stopped by a signal then resumed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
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

const std::string kTool = ABIC_TOOL;

using abic::test::contains;
using abic::test::lines_of;

Image page(int32_t w, int32_t h, uint32_t seed) {
  return abic::test::stroke_page(w, h, seed);
}
Image grey(int32_t w, int32_t h) {
  return abic::test::grey_steps(w, h);
}

// Noise, slow enough to code that a signal comes in the middle of a batch.
Image noise(uint32_t seed) {
  Image image;
  image.header = {800, 600, PixelKind::bilevel};
  image.pitch = abic::imageio::row_pitch(image.header);
  image.pixels.resize(static_cast<size_t>(image.pitch) * 600);
  uint32_t state = seed;
  for (uint8_t& b : image.pixels) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(state >> 24);
  }
  return image;
}

class Resume : public abic::test::ToolSandbox {
 protected:
  std::vector<int> pixels(const std::string& name) const {
    Image image;
    EXPECT_EQ(abic::imageio::read_image_file(path(name).string(), image), "") << name;
    return pixels_of(image);
  }

  // Every file of a folder by name, with its bytes; a manifest's by its lines sorted, since rows
  // added by a later run come after the others.
  std::map<std::string, std::string> folder(const std::string& name) const {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(path(name))) {
      std::string bytes = abic::test::slurp(e.path());
      if (e.path().filename() == "manifest.csv") {
        std::vector<std::string> lines = lines_of(bytes);
        std::sort(lines.begin(), lines.end());
        bytes.clear();
        for (const std::string& l : lines) bytes += l + "\n";
      }
      files[e.path().filename().string()] = bytes;
    }
    return files;
  }

  // The inode and modification time of every file of a folder: a file rewritten changes them.
  std::map<std::string, std::pair<ino_t, int64_t>> stamps(const std::string& name) const {
    std::map<std::string, std::pair<ino_t, int64_t>> out;
    for (const auto& e : fs::directory_iterator(path(name))) {
      struct stat st;
      ::stat(e.path().c_str(), &st);
      out[e.path().filename().string()] = {
          st.st_ino, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    }
    return out;
  }

  // The JSON lines of a command's output, each as "key=value|..." with its keys sorted and
  // "seconds" left out, parsed by Python's json module.
  std::vector<std::string> json_lines(const std::string& out) const {
    put(".json", out);
    const Result parsed =
        sh("python3 -c 'import json\n"
           "for line in open(\".json\", encoding=\"utf-8\"):\n"
           "    o = json.loads(line)\n"
           "    o.pop(\"seconds\", None)\n"
           "    print(\"|\".join(k + \"=\" + str(o[k]) for k in sorted(o)))\n'");
    EXPECT_EQ(parsed.code, 0) << parsed.err << out;
    std::vector<std::string> lines = lines_of(parsed.out);
    std::sort(lines.begin(), lines.end());
    return lines;
  }
};

TEST_F(Resume, InfoSaysWhatEachFileIs) {
  const Image a = page(120, 90, 1);
  put("a.pbm", encoded(a, OutputFormat::pbm));
  put("a.png", encoded(a, OutputFormat::png));
  put("g.pgm", encoded(grey(33, 17), OutputFormat::pgm));
  put("g.tif", encoded(grey(33, 17), OutputFormat::tiff));
  put("plain.pbm", "P1\n3 2\n1 0 1\n0 1 0\n");
  put("colour.ppm", std::string("P6\n2 1\n255\n\xff\x00\x00\x00\x00\xff", 17));
  put("samegrey.ppm", std::string("P6\n2 1\n255\n\xff\x00\x00\x00\x82\x00", 17));
  put("colours.ppm", std::string("P6\n3 1\n255\n\xff\x00\x00\x00\x00\xff\x00\x80\x00", 20));
  put("two.pbm",
      encoded(page(50, 60, 5), OutputFormat::pbm) + encoded(page(70, 20, 6), OutputFormat::pbm));
  put("empty", "");
  put("notes.txt", "file,width,height,kind\n");
  put("photo.jpg", std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11));
  ASSERT_EQ(sh("abic encode -q a.pbm a.abic && abic encode -q g.pgm g.abic").code, 0);
  const std::string a_bytes = std::to_string(fs::file_size(path("a.abic")));
  const std::string cut = get("a.abic").substr(0, 40);
  put("cut.abic", cut);
  fs::create_directory(path("dir"));

  struct Case {
    const char* file;
    const char* text;  // the start of its line, after "FILE: "
    const char* json;  // its JSON line's keys and values, sorted
  };
  const std::vector<Case> cases = {
      {"a.pbm", "PBM, 120 x 90 bi-level, 2 levels, 1 image",
       "bytes=1360|file=a.pbm|format=PBM|height=90|kind=bi-level|levels=2|message=|pages=1|"
       "status=ok|width=120"},
      {"a.png", "PNG, 120 x 90 bi-level, 2 levels, 1 image", nullptr},
      {"g.pgm", "PGM, 33 x 17 grey, 16 levels, 1 image", nullptr},
      {"g.tif", "TIFF, 33 x 17 grey, 16 levels, 1 image", nullptr},
      {"plain.pbm", "plain PBM, 3 x 2 bi-level", nullptr},
      {"colour.ppm",
       "PPM, 2 x 1 of two colours, #0000FF and #FF0000 (encoded as bi-level, the darker black), 1 "
       "image",
       nullptr},
      {"colours.ppm", "PPM, 3 x 1 colour (encoded as grey), 1 image", nullptr},
      // Two colours of one grey cannot be told apart as ink and paper.
      {"samegrey.ppm", "PPM, 2 x 1 colour (encoded as grey), 1 image", nullptr},
      {"two.pbm", "PBM, 50 x 60 bi-level, 2 levels, 2 images", nullptr},
      {"a.abic", "ABIC data, 120 x 90 bi-level (proven by the data), ", nullptr},
      {"empty", "an empty file", nullptr},
      {"notes.txt", "a text file, not ABIC data", nullptr},
      {"photo.jpg", "a JPEG file, which abic does not read", nullptr},
      {"dir", "a folder", nullptr},
  };
  std::string all;
  for (const Case& c : cases) all += std::string(" ") + c.file;
  const Result r = sh("abic info" + all);
  EXPECT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), cases.size()) << r.out << r.err;
  for (size_t k = 0; k < cases.size(); ++k) {
    EXPECT_EQ(lines[k].rfind(std::string(cases[k].file) + ": " + cases[k].text, 0), 0u) << lines[k];
  }
  const auto abic_line = std::find_if(
      lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("a.abic: ", 0) == 0; });
  ASSERT_NE(abic_line, lines.end());
  EXPECT_TRUE(contains(*abic_line, a_bytes + " bytes, ratio ")) << *abic_line;

  // One object a line, in the order of the files, with the keys that apply.
  const Result j = sh("abic info --json a.pbm a.abic photo.jpg");
  EXPECT_EQ(j.code, 0) << j.err;
  const std::vector<std::string> objects = json_lines(j.out);
  ASSERT_EQ(objects.size(), 3u) << j.out;
  EXPECT_TRUE(std::count(objects.begin(), objects.end(), cases[0].json)) << j.out;
  EXPECT_TRUE(std::any_of(objects.begin(), objects.end(), [&](const std::string& l) {
    return l.rfind("bytes=" + a_bytes + "|file=a.abic|format=ABIC|height=90|kind=bi-level|", 0) ==
               0 &&
           contains(l, "|ratio=") && contains(l, "|status=ok|width=120");
  })) << j.out;
  // The ratio as the manifest and the text line give it: one decimal.
  const std::string ratio = abic_line->substr(abic_line->rfind("ratio ") + 6);
  EXPECT_TRUE(contains(j.out, "\"ratio\": " + ratio.substr(0, ratio.size() - 2) + ",")) << j.out;
  EXPECT_TRUE(std::any_of(objects.begin(), objects.end(), [](const std::string& l) {
    return l.rfind("bytes=11|file=photo.jpg|format=JPEG|message=a JPEG file", 0) == 0;
  })) << j.out;

  // Data that fits no size is said to, and the status tells.
  const Result bad = sh("abic info cut.abic a.pbm");
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(lines_of(bad.out).at(0),
            "cut.abic: ABIC data? no size fits (cut, damaged or not ABIC "
            "data), 40 bytes");
  const Result missing = sh("abic info gone.abic");
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(contains(missing.err, "abic: gone.abic: ")) << missing.err;
}

// Files of the formats the tool does not read are named, with the size their header gives, and
// the run exits 0; a PDF (the tool's own) has its pages listed as qpdf reads them. Only regular
// files are read: a FIFO or a device is refused before it is opened.
TEST_F(Resume, InfoNamesCommonFormatsAndListsPdfPages) {
  const Image bilevel = page(64, 32, 3);
  put("b.pbm", encoded(bilevel, OutputFormat::pbm));
  put("g.pgm", encoded(grey(40, 20), OutputFormat::pgm));
  ASSERT_EQ(sh("abic encode -q b.pbm b.abic && abic encode -q g.pgm g.abic").code, 0);
  const Result made = sh(
      "abic decode -q --dpi 200 --document doc.pdf b.abic b.abic && abic decode -q --dpi 300x150 "
      "--grey --width 40 --height 20 --document grey.pdf g.abic");
  ASSERT_EQ(made.code, 0) << made.err;
  // A WebP file's extended header: RIFF, its length, WEBP, then VP8X with the size less one.
  put("pic.webp", std::string("RIFF\x16\0\0\0WEBPVP8X\x0a\0\0\0\0\0\0\0\x63\0\0\x63\0\0", 30));

  struct Case {
    const char* file;
    const char* program;  // the program that makes it, or nullptr when made above
    const char* command;
    const char* text;  // the line after "FILE: "
  };
  const std::vector<Case> cases = {
      {"photo.jpg", "pnmtojpeg", "ppmmake rgb:80/40/20 100 100 | pnmtojpeg >photo.jpg",
       "a JPEG file, which abic does not read (100 x 100 pixels)"},
      {"pic.gif", "ppmtogif", "ppmmake rgb:80/40/20 100 100 | ppmtogif >pic.gif 2>/dev/null",
       "a GIF file, which abic does not read (100 x 100 pixels)"},
      {"pic.bmp", "ppmtobmp", "ppmmake rgb:80/40/20 100 100 | ppmtobmp >pic.bmp 2>/dev/null",
       "a BMP file, which abic does not read (100 x 100 pixels)"},
      {"page.jbg", "pbmtojbg", "pbmtojbg b.pbm page.jbg",
       "a JBIG file, which abic does not read (64 x 32 pixels)"},
      {"pages.zip", "python3",
       "python3 -c 'import zipfile; zipfile.ZipFile(\"pages.zip\", \"w\").writestr(\"a\", \"b\")'",
       "a ZIP file, which abic does not read"},
      {"pic.webp", nullptr, nullptr, "a WebP file, which abic does not read (100 x 100 pixels)"},
      {"doc.pdf", nullptr, nullptr,
       "a PDF file, which abic does not read, 2 pages\n"
       "  page 1 (23.04 x 11.52 pt): image 64 x 32, 1-bit DeviceGray, JBIG2Decode, 200 x 200 "
       "dpi\n"
       "  page 2 (23.04 x 11.52 pt): image 64 x 32, 1-bit DeviceGray, JBIG2Decode, 200 x 200 "
       "dpi"},
      {"grey.pdf", nullptr, nullptr,
       "a PDF file, which abic does not read, 1 page\n"
       "  page 1 (9.6 x 9.6 pt): image 40 x 20, 4-bit DeviceGray, FlateDecode, 300 x 150 dpi"},
  };
  for (const Case& c : cases) {
    if (c.program != nullptr) {
      if (sh(std::string("command -v ") + c.program).code != 0) {
        std::printf("%s left out: no %s\n", c.file, c.program);
        continue;
      }
      ASSERT_EQ(sh(c.command).code, 0) << c.command;
    }
    const Result r = sh(std::string("abic info ") + c.file);
    EXPECT_EQ(r.code, 0) << c.file << r.err;
    EXPECT_EQ(r.out, std::string(c.file) + ": " + c.text + "\n");
    EXPECT_EQ(r.err, "");
  }

  // The pages in JSON, each image with its size, bits, encoding and resolution.
  const Result j = sh("abic info --json grey.pdf");
  EXPECT_EQ(j.code, 0) << j.err;
  EXPECT_TRUE(contains(j.out, "\"pages\": 1,")) << j.out;
  EXPECT_TRUE(contains(j.out,
                       "{\"page\": 1, \"width_pt\": 9.600000, \"height_pt\": 9.600000, "
                       "\"images\": [{\"width\": 40, \"height\": 20, \"bits\": 4, "
                       "\"colour_space\": \"DeviceGray\", \"encoding\": \"FlateDecode\", "
                       "\"xdpi\": 300.000000, \"ydpi\": 150.000000}]}]"))
      << j.out;
  EXPECT_EQ(json_lines(j.out).size(), 1u);
  // A PDF that is not one is a failure of its own, not a PDF described.
  put("bad.pdf", "%PDF-1.4\nnothing here\n");
  const Result bad = sh("abic info bad.pdf");
  EXPECT_EQ(bad.code, 1);
  EXPECT_TRUE(contains(bad.err, "abic: bad.pdf: a PDF file, but it cannot be read as PDF"))
      << bad.err;

  // Neither a FIFO without a writer nor a device that never ends is opened.
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  // Nor is a file of 2 GiB or more read: its size refuses it (a sparse file takes no room).
  ASSERT_EQ(sh("truncate -s 2G huge.abic").code, 0);
  const Result special = sh("timeout 60 abic info pipe /dev/zero huge.abic b.abic");
  EXPECT_EQ(special.code, 1);
  EXPECT_EQ(lines_of(special.out).size(), 1u) << special.out;
  EXPECT_TRUE(contains(special.out, "b.abic: ABIC data, 64 x 32 bi-level")) << special.out;
  EXPECT_TRUE(contains(special.err, "abic: pipe: this is a FIFO, not a regular file"))
      << special.err;
  EXPECT_TRUE(contains(special.err, "abic: /dev/zero: this is a device, not a regular file"))
      << special.err;
  EXPECT_TRUE(contains(special.err, "abic: huge.abic: the file holds 2147483648 bytes"))
      << special.err;
}

// Sizes lost: the probe finds them, writes the manifest beside the files, and the manifest
// decode gives every page back; data no size fits is reported and left out.
TEST_F(Resume, ProbedManifestGivesEveryPageBack) {
  const std::vector<Image> pages = {page(200, 150, 1), page(97, 301, 2), page(640, 40, 4)};
  fs::create_directories(path("old/sub"));
  for (size_t i = 0; i < pages.size(); ++i) {
    put("p" + std::to_string(i) + ".pbm", encoded(pages[i], OutputFormat::pbm));
    ASSERT_EQ(sh("abic encode -q p" + std::to_string(i) + ".pbm old/" + (i == 2 ? "sub/" : "") +
                 "p" + std::to_string(i) + ".abic")
                  .code,
              0);
  }
  put("old/junk.abic", std::string(300, '\x5a'));
  // A page that a grey reading fits about as well: its sizes tie, so it gets no row.
  put("tie.pbm", encoded(page(64, 64, 8), OutputFormat::pbm));
  ASSERT_EQ(sh("abic encode -q tie.pbm old/tie.abic").code, 0);
  const Result r =
      sh("abic probe --write-manifest old/m.csv old/p0.abic old/p1.abic old/sub/p2.abic "
         "old/junk.abic old/tie.abic");
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.err, "old/junk.abic: no size ")) << r.err;
  EXPECT_TRUE(contains(r.err,
                       "old/tie.abic: the data fits 64 x 64 bi-level, 64 x 16 grey and the "
                       "first is not clearly the image's"))
      << r.err;
  EXPECT_TRUE(contains(r.err, "3 of 5 files written to old/m.csv")) << r.err;
  const std::vector<std::string> rows = lines_of(get("old/m.csv"));
  ASSERT_EQ(rows.size(), 4u) << get("old/m.csv");
  EXPECT_EQ(rows[0], "file,width,height,kind,bytes,ratio");
  EXPECT_EQ(
      rows[1].rfind(
          "p0.abic,200,150,bi-level," + std::to_string(fs::file_size(path("old/p0.abic"))), 0),
      0u)
      << rows[1];
  EXPECT_EQ(rows[3].rfind("sub/p2.abic,640,40,bi-level,", 0), 0u) << rows[3];

  const Result dec = sh("abic decode --manifest old/m.csv -o img");
  ASSERT_EQ(dec.code, 0) << dec.err;
  for (size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(pixels("img/p" + std::to_string(i) + ".pbm"), pixels_of(pages[i])) << i;
  }

  // A second probe updates its rows and keeps the others.
  put("old/m.csv", get("old/m.csv") + "theirs.abic,8,8,grey,,\n");
  ASSERT_EQ(sh("cd old && abic probe --write-manifest m.csv p0.abic").code, 0);
  const std::vector<std::string> again = lines_of(get("old/m.csv"));
  EXPECT_EQ(again.size(), 5u) << get("old/m.csv");
  EXPECT_EQ(again[1], rows[1]);
  EXPECT_EQ(again.back(), "theirs.abic,8,8,grey,,");
}

// probe --write-manifest refuses, before reading it, a file whose name no manifest row can hold,
// by the rule batch encode uses; the others get their rows.
TEST_F(Resume, ProbeRefusesNamesAManifestCannotHold) {
  put("p.pbm", encoded(page(200, 150, 1), OutputFormat::pbm));
  ASSERT_EQ(sh("abic encode -q p.pbm p.abic").code, 0);
  const std::string data = get("p.abic");
  for (const char* name : {"new\nline.abic", "tab\there.abic", "esc\x1b.abic"}) {
    SCOPED_TRACE(name);
    put(name, data);
    fs::remove(path("m.csv"));
    const Result r = sh(std::string("abic probe --write-manifest m.csv p.abic './") + name + "'");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(contains(r.err,
                         "its name holds a control character, which a manifest row cannot "
                         "hold; rename the file"))
        << r.err;
    EXPECT_TRUE(contains(r.err, "1 of 2 files written to m.csv")) << r.err;
    const std::vector<std::string> rows = lines_of(get("m.csv"));
    ASSERT_EQ(rows.size(), 2u) << get("m.csv");
    EXPECT_EQ(rows[1].rfind("p.abic,200,150,bi-level,", 0), 0u) << rows[1];
    fs::remove(path(name));
  }
}

TEST_F(Resume, VerifyReportsEachKindOfBadRowAndWritesNothing) {
  const Image a = page(120, 90, 7), c = page(300, 33, 9);
  put("a.pbm", encoded(a, OutputFormat::pbm));
  put("c.pbm", encoded(c, OutputFormat::pbm));
  put("g.pgm", encoded(grey(40, 30), OutputFormat::pgm));
  ASSERT_EQ(sh("abic encode -q -o arc a.pbm c.pbm g.pgm").code, 0);
  const std::string code_c = get("arc/c.abic");
  put("arc/cut.abic", code_c.substr(0, code_c.size() / 2));
  put("arc/long.abic", code_c + "tail");
  // Two bytes changed in the middle: the data keeps the length the manifest records.
  std::string damaged = code_c;
  damaged[damaged.size() / 2] ^= 0x5A;
  damaged[damaged.size() / 2 + 1] ^= 0xA5;
  put("arc/damaged.abic", damaged);
  const std::string n = std::to_string(code_c.size());
  put("arc/list.csv",
      "file,width,height,kind,bytes\n"
      "a.abic,120,90,bi-level,\n"    // 2 good
      "a.abic,120,89,bi-level,\n"    // 3 the same file, a wrong height
      "gone.abic,10,10,bi-level,\n"  // 4 missing
      "c.abic,300,33,colour,\n"      // 5 malformed
      "cut.abic,300,33,bi-level," +
          n +
          "\n"                                // 6 cut: shorter than recorded
          "g.abic,40,30,grey,\n"              // 7 good
          "a.abic,120,90,bi-level,\n"         // 8 the same file again, good
          "long.abic,300,33,bi-level,\n"      // 9 bytes after the image
          "big.abic,16385,16384,bi-level,\n"  // 10 over the limit
          "c.abic,301,33,bi-level,\n"         // 11 a wrong width
          "damaged.abic,300,33,bi-level," +
          n + "\n");  // 12 damaged, as long as recorded
  const auto before = stamps("arc");
  const Result r = sh("abic verify --manifest arc/list.csv -j 4");
  EXPECT_EQ(r.code, 1);
  const std::vector<std::pair<std::string, std::string>> reported = {
      {"arc/list.csv:3: arc/a.abic: ", "the size is not the one given at encoding"},
      {"arc/list.csv:4: arc/gone.abic: ", "cannot open"},
      {"arc/list.csv:5: ", "kind 'colour' is neither bi-level nor grey"},
      {"arc/list.csv:6: arc/cut.abic: ", "ends before the image is complete"},
      {"arc/list.csv:9: arc/long.abic: ", ""},
      {"arc/list.csv:10: arc/big.abic: ", "more than the 268435456"},
      {"arc/list.csv:11: arc/c.abic: ", ""},
      {"arc/list.csv:12: arc/damaged.abic: ",
       "ends before the image is complete (300 x 33 bi-level): it has the " + n +
           " bytes the manifest records, so it is not cut: it is damaged (decoding ran out of data "
           "in row "},
  };
  const std::vector<std::string> lines = lines_of(r.err);
  ASSERT_EQ(lines.size(), reported.size() + 1) << r.err;
  for (const auto& row : reported) {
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
            "abic: arc/list.csv: 11 rows, 3 good, 8 bad (1 malformed row, 1 file missing or "
            "unreadable, 1 size over the limit, 2 data cut short, 1 data damaged, 2 data does not "
            "fit the size)");
  EXPECT_EQ(stamps("arc"), before);  // nothing written, nothing replaced
  EXPECT_EQ(std::count_if(fs::directory_iterator(path("")), fs::directory_iterator(),
                          [](const fs::directory_entry&) { return true; }),
            4);  // a.pbm c.pbm g.pgm arc, and nothing new beside them

  // The JSON lines name each row's cause.
  const Result j = sh("abic verify --json -q --manifest arc/list.csv");
  EXPECT_EQ(j.code, 1);
  const std::vector<std::string> objects = json_lines(j.out);
  ASSERT_EQ(objects.size(), 11u) << j.out;
  std::multiset<std::string> causes;
  for (const std::string& o : objects) {
    const size_t at = o.find("cause=");
    causes.insert(at == std::string::npos ? "ok" : o.substr(at + 6, o.find('|', at) - at - 6));
  }
  EXPECT_EQ(causes,
            (std::multiset<std::string>{"ok", "ok", "ok", "malformed", "unreadable", "too_large",
                                        "cut", "cut", "damaged", "wrong_size", "wrong_size"}));

  // A good manifest passes, also with every size proven by encoding again.
  for (const char* extra : {"", " --verify-size"}) {
    const Result good = sh(std::string("abic verify --manifest arc/manifest.csv") + extra);
    EXPECT_EQ(good.code, 0) << good.err;
    EXPECT_EQ(good.err, "abic: arc/manifest.csv: 3 rows, 3 good, 0 bad\n");
  }
}

TEST_F(Resume, FolderDecodeWithAndWithoutSizes) {
  const Image a = page(120, 90, 7), b = page(64, 64, 8);
  put("a.pbm", encoded(a, OutputFormat::pbm));
  put("b.pbm", encoded(b, OutputFormat::pbm));
  put("g.pgm", encoded(grey(40, 30), OutputFormat::pgm));
  ASSERT_EQ(sh("abic encode -q -o arc a.pbm b.pbm g.pgm").code, 0);
  fs::create_directory(path("arc/other"));
  put("arc/other/a.abic", get("arc/b.abic"));

  // Sizes found per file, each said; two files of one stem: the later is refused.
  const Result found = sh("abic decode -o img -j 3 arc/a.abic arc/b.abic arc/other/a.abic");
  EXPECT_EQ(found.code, 1);
  EXPECT_TRUE(contains(found.err, "abic: arc/a.abic: size found: 120 x 90 bi-level")) << found.err;
  // This page also fits a grey reading about as well: a tie, which is refused, not guessed.
  EXPECT_TRUE(contains(found.err,
                       "abic: arc/b.abic: the data fits 64 x 64 bi-level, 64 x 16 grey "
                       "and the first is not clearly the image's"))
      << found.err;
  EXPECT_TRUE(contains(found.err, "arc/other/a.abic: its output a.* is that of arc/a.abic"))
      << found.err;
  EXPECT_EQ(pixels("img/a.pbm"), pixels_of(a));
  EXPECT_EQ(folder("img").size(), 1u);
  // Grey readings only: the kind gives the format.
  const Result grey_only = sh("abic decode -o img --grey arc/g.abic");
  ASSERT_EQ(grey_only.code, 0) << grey_only.err;
  EXPECT_TRUE(contains(grey_only.err, "abic: arc/g.abic: size found: 40 x 30 grey"))
      << grey_only.err;
  EXPECT_EQ(pixels("img/g.pgm"), pixels_of(grey(40, 30)));

  // A size given holds for every file: those of another size are refused, nothing written.
  const Result given =
      sh("abic decode -o tif --to tif --width 64 --height 64 arc/a.abic "
         "arc/b.abic");
  EXPECT_EQ(given.code, 1);
  EXPECT_TRUE(contains(given.err, "abic: arc/a.abic: ")) << given.err;
  EXPECT_FALSE(contains(given.err, "size found")) << given.err;
  EXPECT_EQ(pixels("tif/b.tif"), pixels_of(b));
  EXPECT_FALSE(exists("tif/a.tif"));
  EXPECT_EQ(lines_of(given.err).back(),
            "abic: 1 of 2 files failed; the others were decoded into tif");
}

// A run stopped by SIGINT and started again with --skip-existing ends with the same bytes as a
// run that was never stopped, and does not redo a finished file.
TEST_F(Resume, InterruptedRunsResumeToTheSameBytes) {
  constexpr int kFiles = 120;
  fs::create_directory(path("in"));
  for (int i = 0; i < 4; ++i)
    put("n" + std::to_string(i) + ".pbm", encoded(noise(i + 1), OutputFormat::pbm));
  std::string names;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "in/f" + std::to_string(i) + ".pbm";
    fs::create_hard_link(path("n" + std::to_string(i % 4) + ".pbm"), path(name));
    names += " " + name;
  }
  ASSERT_EQ(sh("abic encode -q -j 2 -o whole" + names).code, 0);
  ASSERT_EQ(sh("abic decode -q -j 2 --manifest whole/manifest.csv -o whole-img").code, 0);
  ASSERT_EQ(sh("abic decode -q -j 2 --width 800 --height 600 -o whole-dir whole/*.abic").code, 0);

  struct Run {
    const char* what;
    std::string command;  // without --skip-existing
    const char* folder;
    const char* reference;
  };
  const std::vector<Run> runs = {
      {"batch encode", "'" + kTool + "' encode -q -j 2 -o part" + names, "part", "whole"},
      {"manifest decode",
       "'" + kTool + "' decode -q -j 2 --manifest whole/manifest.csv -o part-img", "part-img",
       "whole-img"},
      {"folder decode",
       "'" + kTool + "' decode -q -j 2 --width 800 --height 600 -o part-dir whole/*.abic",
       "part-dir", "whole-dir"},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.what);
    // A background command of a shell ignores SIGINT unless it is given back its default.
    const Result stopped =
        sh("env --default-signal=INT " + run.command + " & pid=$!; while [ \"$(ls " + run.folder +
           " 2>/dev/null | grep -vc manifest)\" -lt 5 ]; do " +
           "sleep 0.01; done; kill -INT $pid; wait $pid; echo $?");
    ASSERT_EQ(stopped.out, "130\n") << stopped.err;
    auto done = stamps(run.folder);
    done.erase("manifest.csv");  // updated by the resumed run
    const auto reference = folder(run.reference);
    for (const auto& [name, stamp] : done) {
      EXPECT_TRUE(reference.count(name)) << "a file that is no output is left: " << name;
    }
    const size_t finished = done.size();
    EXPECT_LT(finished, static_cast<size_t>(kFiles)) << "the run ended before the signal";

    const Result resumed = sh(run.command.substr(run.command.find(' ') + 1).insert(0, "abic ") +
                              " --skip-existing --json");
    ASSERT_EQ(resumed.code, 0) << resumed.err;
    const std::vector<std::string> objects = json_lines(resumed.out);
    const size_t skipped = std::count_if(objects.begin(), objects.end(), [](const std::string& o) {
      return contains(o, "status=skipped");
    });
    EXPECT_EQ(objects.size(), static_cast<size_t>(kFiles));
    EXPECT_EQ(skipped, finished);
    // Every file finished before the signal is left as it was.
    const auto after = stamps(run.folder);
    for (const auto& [name, stamp] : done) EXPECT_EQ(after.at(name), stamp) << name;
    EXPECT_EQ(folder(run.folder), reference);
  }
}

// A signal that ends a decode of many files on many threads leaves no hidden temporary file,
// wherever it comes: the threads name no temporary once the clean-up has begun. Run many times,
// at delays spread over the whole run, so that signals land while files are being named.
TEST_F(Resume, SignalsDuringAManyThreadedDecodeLeaveNoTemporary) {
  constexpr int kFiles = 400;
  constexpr int kRuns = 150;
  fs::create_directory(path("in"));
  for (int i = 0; i < 4; ++i) {
    put("n" + std::to_string(i) + ".pbm", encoded(noise(i + 1), OutputFormat::pbm));
  }
  std::string names;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "in/f" + std::to_string(i) + ".pbm";
    fs::create_hard_link(path("n" + std::to_string(i % 4) + ".pbm"), path(name));
    names += " " + name;
  }
  ASSERT_EQ(sh("abic encode -q -j 4 -o arc" + names).code, 0);
  // Each run's count of hidden files left is printed; a background command of a shell ignores
  // SIGINT unless it is given back its default.
  const Result r = sh("for k in $(seq " + std::to_string(kRuns) +
                      "); do rm -rf out; env --default-signal=INT '" + kTool +
                      "' decode -q -j 8 --width 800 --height 600 -o out arc/*.abic 2>/dev/null "
                      "& pid=$!; sleep 0.00$((k % 10))$((k * 7 % 10)); kill -INT $pid "
                      "2>/dev/null; wait $pid; ls -A out 2>/dev/null | grep -c '^[.]'; done");
  const std::vector<std::string> counts = lines_of(r.out);
  ASSERT_EQ(counts.size(), static_cast<size_t>(kRuns)) << r.err;
  for (size_t k = 0; k < counts.size(); ++k) EXPECT_EQ(counts[k], "0") << "run " << k + 1;
}

// A batch's ABIC file that exists without its manifest row (as after a kill between the two) is
// encoded again, so that no size is lost; one with its row is skipped.
TEST_F(Resume, AnOutputWithoutItsRowIsEncodedAgain) {
  put("a.pbm", encoded(page(40, 40, 1), OutputFormat::pbm));
  put("b.pbm", encoded(page(50, 50, 2), OutputFormat::pbm));
  put("two.pbm",
      encoded(page(30, 20, 3), OutputFormat::pbm) + encoded(page(20, 30, 4), OutputFormat::pbm));
  ASSERT_EQ(sh("abic encode -q -o arc a.pbm b.pbm two.pbm").code, 0);
  const auto whole = folder("arc");
  // As after a kill: b.abic and two-2.abic are there but their rows are not.
  std::string manifest;
  for (const std::string& line : lines_of(get("arc/manifest.csv"))) {
    if (line.rfind("b.abic,", 0) != 0 && line.rfind("two-2.abic,", 0) != 0) manifest += line + "\n";
  }
  put("arc/manifest.csv", manifest);
  put("arc/b.abic", "left half-way");
  const auto a_stamp = stamps("arc").at("a.abic");
  const Result r = sh("abic encode -o arc --skip-existing --json a.pbm b.pbm two.pbm");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> objects = json_lines(r.out);
  ASSERT_EQ(objects.size(), 4u) << r.out;  // a skipped; b, two-1 and two-2 encoded
  EXPECT_TRUE(std::count(objects.begin(), objects.end(),
                         "file=a.pbm|message=its output exists and is in the manifest|"
                         "output=arc/a.abic|status=skipped"))
      << r.out;
  EXPECT_EQ(stamps("arc").at("a.abic"), a_stamp);
  const size_t code =
      whole.at("b.abic").size() + whole.at("two-1.abic").size() + whole.at("two-2.abic").size();
  const std::string summary = lines_of(r.err).back();
  EXPECT_EQ(summary.rfind("abic: 2 files encoded into arc: 520 bytes of raster -> " +
                              std::to_string(code) + " bytes of ABIC (",
                          0),
            0u)
      << summary;
  EXPECT_TRUE(contains(summary, "), 1 skipped as they are done")) << summary;
  EXPECT_EQ(folder("arc"), whole);
}

// A document's file, written whole like every output, is left as it is by a resumed run.
TEST_F(Resume, AResumedRunLeavesAWrittenDocument) {
  put("two.pbm",
      encoded(page(30, 20, 3), OutputFormat::pbm) + encoded(page(20, 30, 4), OutputFormat::pbm));
  put("one.pbm", encoded(page(40, 40, 1), OutputFormat::pbm));
  ASSERT_EQ(sh("abic encode -q -o arc two.pbm one.pbm").code, 0);
  ASSERT_EQ(sh("abic decode -q --manifest arc/manifest.csv -o docs --to tif").code, 0);
  const auto before = stamps("docs");
  ASSERT_EQ(before.size(), 2u);  // two.tif of two pages, one.tif
  const Result r =
      sh("abic decode --json --skip-existing --manifest arc/manifest.csv -o docs --to tif");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> objects = json_lines(r.out);
  ASSERT_EQ(objects.size(), 3u) << r.out;
  for (const std::string& o : objects) EXPECT_TRUE(contains(o, "status=skipped")) << o;
  EXPECT_EQ(stamps("docs"), before);
}

// A resumed run leaves only whole regular files as they are. An output cut short is decoded
// again; a link (to a file outside, or to nothing), a folder or a FIFO under an output's name is
// refused with the sentence a run without --skip-existing gives, and nothing is counted skipped.
// The link's target stands for /etc/passwd: a file outside the folder, which must stay as it was.
TEST_F(Resume, OnlyWholeOutputsAreSkipped) {
  std::string manifest = "file,width,height,kind,document,page\n";
  for (int i = 1; i <= 5; ++i) {
    Image image;  // noise, so that every output passes 1,000 bytes
    image.header = {160, 100, PixelKind::bilevel};
    image.pitch = abic::imageio::row_pitch(image.header);
    image.pixels.resize(static_cast<size_t>(image.pitch) * 100);
    uint32_t state = static_cast<uint32_t>(i);
    for (uint8_t& b : image.pixels)
      b = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
    put("p" + std::to_string(i) + ".pbm", encoded(image, OutputFormat::pbm));
    manifest += "p" + std::to_string(i) + ".abic,160,100,bi-level,d" + std::to_string(i) + ",1\n";
  }
  ASSERT_EQ(sh("abic encode -q -o arc p1.pbm p2.pbm p3.pbm p4.pbm p5.pbm").code, 0);
  put("arc/docs.csv", manifest);
  put("outside", "root:x:0:0\n");
  struct Road {
    const char* name;
    std::string command;  // without --skip-existing
    std::string stem;     // of the outputs, numbered 1 to 5
    std::string ext;
    std::string summary;  // what the last line says of the four outputs refused
  };
  const std::vector<Road> roads = {
      {"manifest", "abic decode -q --manifest arc/manifest.csv -o out --to tif", "p", "tif",
       "4 of 5"},
      {"folder", "abic decode -q -o out --to tif --width 160 --height 100 arc/p?.abic", "p", "tif",
       "4 of 5"},
      {"document", "abic decode -q --manifest arc/docs.csv -o out --to pdf", "d", "pdf",
       "5 rows: 1 file written into out (1 document, 0 files of one row; 1 page); 4 bad rows; 4 "
       "documents not written"},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    fs::remove_all(path("out"));
    ASSERT_EQ(sh(road.command).code, 0);
    const auto name = [&](int i) {
      return "out/" + road.stem + std::to_string(i) + "." + road.ext;
    };
    const std::string whole = get(name(1));
    ASSERT_GT(whole.size(), 1000u);
    put(name(1), whole.substr(0, 1000));
    for (int i = 2; i <= 5; ++i) fs::remove(path(name(i)));
    fs::create_symlink(path("outside"), path(name(2)));
    fs::create_directory(path(name(3)));
    ASSERT_EQ(mkfifo(path(name(4)).c_str(), 0600), 0);
    fs::create_symlink("nowhere", path(name(5)));
    const Result r = sh("timeout 60 " + road.command + " --skip-existing");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(get(name(1)), whole);  // decoded again, whole
    EXPECT_EQ(get("outside"), "root:x:0:0\n");
    EXPECT_FALSE(exists("out/nowhere"));
    EXPECT_TRUE(contains(r.err, name(2) + " is a symbolic link")) << r.err;
    EXPECT_TRUE(contains(r.err, "cannot write " + name(3) + ": it is a folder")) << r.err;
    EXPECT_TRUE(contains(r.err, name(4) + " is a FIFO")) << r.err;
    EXPECT_TRUE(contains(r.err, name(5) + " is a symbolic link")) << r.err;
    EXPECT_FALSE(contains(r.err, "skipped")) << r.err;
    EXPECT_TRUE(contains(lines_of(r.err).back(), road.summary)) << r.err;
  }
}

// Skipped documents are counted as skipped, not as decoded or written.
TEST_F(Resume, AResumedRunCountsSkippedDocumentsApart) {
  put("two.pbm",
      encoded(page(30, 20, 3), OutputFormat::pbm) + encoded(page(20, 30, 4), OutputFormat::pbm));
  put("one.pbm", encoded(page(40, 40, 1), OutputFormat::pbm));
  ASSERT_EQ(sh("abic encode -q -o arc two.pbm one.pbm").code, 0);
  ASSERT_EQ(sh("abic decode -q --manifest arc/manifest.csv -o docs --to pdf").code, 0);
  const Result all = sh("abic decode --skip-existing --manifest arc/manifest.csv -o docs --to pdf");
  ASSERT_EQ(all.code, 0) << all.err;
  EXPECT_EQ(all.err,
            "abic: arc/manifest.csv: 3 rows: 0 files written into docs (0 documents, 0 files of "
            "one row; 0 pages); 3 rows skipped as they exist\n");
  fs::remove(path("docs/two.pdf"));
  const Result one = sh("abic decode --skip-existing --manifest arc/manifest.csv -o docs --to pdf");
  ASSERT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(one.err,
            "abic: arc/manifest.csv: 3 rows: 1 file written into docs (1 document, 0 files of one "
            "row; 2 pages); 1 row skipped as it exists\n");
}

TEST_F(Resume, BatchReportIsOneSummaryLineAndNamesTakeWidths) {
  put("a.pbm", encoded(page(40, 40, 1), OutputFormat::pbm));
  put("b.pbm", encoded(page(50, 50, 2), OutputFormat::pbm));
  const Result quiet = sh("abic encode -o arc a.pbm b.pbm");
  ASSERT_EQ(quiet.code, 0) << quiet.err;
  ASSERT_EQ(lines_of(quiet.err).size(), 1u) << quiet.err;
  EXPECT_EQ(quiet.err.rfind("abic: 2 files encoded into arc: 550 bytes of raster -> ", 0), 0u)
      << quiet.err;
  const Result verbose = sh("abic encode --verbose -o arc2 a.pbm b.pbm");
  ASSERT_EQ(verbose.code, 0);
  EXPECT_EQ(std::count(verbose.err.begin(), verbose.err.end(), '\n'), 5) << verbose.err;
  EXPECT_TRUE(contains(verbose.err, "  restore with: ")) << verbose.err;

  // Pages numbered with a width sort as they come.
  std::string stream;
  for (int i = 0; i < 11; ++i) stream += encoded(page(16, 8 + i, i), OutputFormat::pbm);
  put("many.pbm", stream);
  ASSERT_EQ(sh("abic encode -q many.pbm page-%03d.abic").code, 0);
  EXPECT_TRUE(exists("page-001.abic"));
  EXPECT_TRUE(exists("page-011.abic"));
  ASSERT_EQ(sh("abic decode page-011.abic p11.pbm 2>/dev/null").code, 0);
  EXPECT_EQ(pixels("p11.pbm"), pixels_of(page(16, 18, 10)));
  ASSERT_EQ(sh("abic encode -q many.pbm 'x%2d.abic'").code, 0);
  EXPECT_TRUE(exists("x 1.abic"));
  EXPECT_TRUE(exists("x11.abic"));
}

}  // namespace
