// Size recovery through the built tool: abic probe finds size and kind and prints a decode
// command that restores the image; abic decode finds a missing size, and refuses a size the data
// does not fit, writing nothing. Also the size check the commands share.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <abic/abic.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../support/tool_sandbox.h"
#include "bench/pages.h"
#include "decoding/size_check.h"
#include "imageio/image.h"

namespace {

namespace fs = std::filesystem;
using abic::imageio::Image;
using abic::imageio::PixelKind;
using abic::test::Result;
using abic::test::slurp;

// A bi-level PBM of random pixels, or a grey PGM (maxval 15) of soft bands with noise.
std::string random_pbm(std::mt19937& rng, int32_t w, int32_t h, uint32_t density) {
  std::string data = "P4\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
  const size_t pitch = static_cast<size_t>((w + 7) / 8);
  std::string raster(pitch * static_cast<size_t>(h), '\0');
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      if (rng() % 100 < density) raster[y * pitch + x / 8] |= static_cast<char>(0x80 >> (x % 8));
    }
  }
  return data + raster;
}

std::string grey_pgm(std::mt19937& rng, int32_t w, int32_t h) {
  std::string data = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n15\n";
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const int v = (x * 3 + y * 2) / 7 % 16 + static_cast<int>(rng() % 3) - 1;
      data += static_cast<char>(v < 0 ? 0 : v > 15 ? 15 : v);
    }
  }
  return data;
}

class Probe : public abic::test::ToolSandbox {
 protected:
  // The pixels of an image file as the tool reads it.
  std::vector<uint8_t> pixels(const std::string& name) const {
    Image image;
    EXPECT_EQ(abic::imageio::read_image_file(path(name).string(), image), "") << name;
    std::vector<uint8_t> values;
    for (int32_t y = 0; y < image.header.height; ++y) {
      const uint8_t* row = image.row(y);
      for (int32_t x = 0; x < image.header.width; ++x) {
        if (image.header.kind == PixelKind::bilevel) {
          const int bit = (row[x >> 3] >> (7 - (x & 7))) & 1;
          values.push_back(static_cast<uint8_t>(image.zero_is_black ? 1 - bit : bit));
        } else {
          values.push_back(static_cast<uint8_t>((x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4));
        }
      }
    }
    return values;
  }
};

TEST_F(Probe, FindsSizeAndKindAndItsDecodeCommandRestoresTheImage) {
  std::mt19937 rng(3);
  struct Case {
    std::string name, image, expect;
  };
  std::vector<Case> cases = {
      {"noise.pbm", random_pbm(rng, 333, 97, 50), "333 x 97 bi-level"},
      {"sparse.pbm", random_pbm(rng, 200, 64, 4), "200 x 64 bi-level"},
      {"narrow.pbm", random_pbm(rng, 17, 150, 30), "17 x 150 bi-level"},
      {"bands.pgm", grey_pgm(rng, 120, 45), "120 x 45 grey"},
  };
  const std::string corpus = std::string(ABIC_CORPUS_DIR) + "/ccitt2.pbm";
  if (fs::exists(corpus)) cases.push_back({"page.pbm", slurp(corpus), "1728 x 2376 bi-level"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.name, c.image);
    ASSERT_EQ(sh("abic encode -q " + c.name + " data.abic").code, 0);
    const Result r = sh("abic probe data.abic");
    ASSERT_EQ(r.code, 0) << r.err;
    std::istringstream lines(r.out);
    std::string first, command;
    std::getline(lines, first);
    std::getline(lines, command);
    EXPECT_EQ(first, "data.abic: " + c.expect + ", proven by re-encoding");
    // No tie: the other reading, far behind, is not named.
    EXPECT_EQ(r.out.find("also"), std::string::npos) << r.out;
    const std::string prefix = "  decode with: ";
    ASSERT_EQ(command.rfind(prefix, 0), 0u) << command;
    // The printed command, run as it stands, writes the image back.
    const Result d = sh(command.substr(prefix.size()));
    ASSERT_EQ(d.code, 0) << d.err;
    const std::string restored =
        c.expect.find("grey") != std::string::npos ? "data.pgm" : "data.pbm";
    EXPECT_EQ(pixels(restored), pixels(c.name));
    fs::remove(path(restored));
    // Decode without a size finds the same and says so.
    const Result found = sh("abic decode data.abic found." + restored.substr(5));
    ASSERT_EQ(found.code, 0) << found.err;
    EXPECT_NE(found.err.find("size found: " + c.expect), std::string::npos) << found.err;
    EXPECT_EQ(pixels("found." + restored.substr(5)), pixels(c.name));
  }
  // --all names every fit, the grey page's bi-level reading too.
  put("bands.pgm", cases[3].image);
  ASSERT_EQ(sh("abic encode -q bands.pgm bands.abic").code, 0);
  const Result all = sh("abic probe --all bands.abic");
  ASSERT_EQ(all.code, 0) << all.err;
  EXPECT_NE(all.out.find("\n  also fits: 120 x 180 bi-level, proven by re-encoding\n"),
            std::string::npos)
      << all.out;
}

TEST_F(Probe, JsonLinesAndNoFit) {
  std::mt19937 rng(5);
  put("a b.pbm", random_pbm(rng, 64, 40, 30));
  ASSERT_EQ(sh("abic encode -q 'a b.pbm' 'a \"b\".abic'").code, 0);
  put("cut.abic", get("a \"b\".abic").substr(0, 100));
  const Result r = sh("abic probe --json 'a \"b\".abic' cut.abic");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            "{\"file\": \"a \\\"b\\\".abic\", \"width\": 64, \"height\": 40, \"kind\": "
            "\"bi-level\", \"proven\": true, \"padding\": 0, \"widths_tried\": 184, "
            "\"budget_exhausted\": false, \"candidates\": [{\"width\": 64, \"height\": 40, "
            "\"kind\": \"bi-level\", \"proven\": true, \"padding\": 0}, {\"width\": 64, "
            "\"height\": 10, \"kind\": \"grey\", \"proven\": true, \"padding\": 0}]}\n"
            "{\"file\": \"cut.abic\", \"width\": null, \"height\": null, \"kind\": null, "
            "\"proven\": false, \"widths_tried\": 20000, \"budget_exhausted\": false, "
            "\"candidates\": []}\n");
  // In words, the file that fits no size is named on standard error.
  const Result words = sh("abic probe cut.abic");
  EXPECT_EQ(words.code, 1);
  EXPECT_EQ(words.out, "");
  EXPECT_NE(words.err.find("abic: cut.abic: no size fits this data"), std::string::npos);
  // Told the kind or the width, the probe keeps to it.
  const Result grey = sh("abic probe --grey --json 'a \"b\".abic'");
  EXPECT_NE(grey.out.find("\"width\": 64, \"height\": 10, \"kind\": \"grey\", \"proven\": "
                          "true"),
            std::string::npos)
      << grey.out;
  EXPECT_EQ(sh("abic probe --width 63 'a \"b\".abic'").code, 1);
  EXPECT_EQ(sh("abic probe --max-width 63 'a \"b\".abic'").code, 1);
  EXPECT_EQ(sh("abic probe --max-height 39 'a \"b\".abic'").code, 1);
}

TEST_F(Probe, DecodeRefusesASizeTheDataDoesNotFitAndWritesNothing) {
  std::mt19937 rng(7);
  const std::string image = random_pbm(rng, 64, 40, 30);
  put("doc.pbm", image);
  ASSERT_EQ(sh("abic encode -q doc.pbm doc.abic").code, 0);
  put("rand.abic", std::string(random_pbm(rng, 80, 10, 50)).substr(12));
  const struct {
    const char* name;
    std::string command;
    std::string reason;
  } cases[] = {
      {"height smaller", "abic decode --width 64 --height 39 doc.abic out.pbm",
       "holds more than a 64 x 39 bi-level image: the size is not the one given at encoding. "
       "It fits 64 x 40 bi-level."},
      {"height larger", "abic decode --width 64 --height 41 doc.abic out.pbm",
       "ends before the image is complete (64 x 41 bi-level): the size is larger than at "
       "encoding. It fits 64 x 40 bi-level."},
      {"width smaller", "abic decode --width 63 --height 40 doc.abic out.pbm",
       "the data holds more than a 63 x 40 bi-level image: the size is not the one given at "
       "encoding. It fits 64 x 40 bi-level."},
      {"width larger", "abic decode --width 65 --height 40 doc.abic out.pbm",
       "ends before the image is complete (65 x 40 bi-level): it is cut, or the size is larger "
       "than at encoding. It fits 64 x 40 bi-level."},
      {"grey at the bi-level size", "abic decode --grey --width 64 --height 40 doc.abic out.pgm",
       "(64 x 40 grey): the size is larger than at encoding. It fits 64 x 10 grey."},
      {"a size far off", "abic decode --width 300 --height 40 doc.abic out.pbm",
       "No size near it fits; 'abic probe' searches every width."},
      {"PBM with a size", "abic decode --width 64 --height 40 doc.pbm out.pbm",
       "the data holds more than a 64 x 40 bi-level image: it is damaged, not ABIC data, or of "
       "another width: the image is complete once "},
      {"PBM without a size", "abic decode doc.pbm out.pbm",
       "a PBM image: an image file, not ABIC data"},
      {"random bytes without a size", "abic decode rand.abic out.pbm", "no size fits this data"},
      {"width alone that fits nothing", "abic decode --width 63 doc.abic out.pbm",
       "no size fits this data (width 63"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put("out.pbm", "keep");
    put("out.pgm", "keep");
    const Result r = sh(c.command);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("abic: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(get("out.pbm"), "keep");
    EXPECT_EQ(get("out.pgm"), "keep");
  }
  // The width alone: the height is found. Without the check a wrong size decodes anyway.
  const Result width_only = sh("abic decode --width 64 doc.abic w.pbm");
  EXPECT_EQ(width_only.code, 0) << width_only.err;
  EXPECT_EQ(pixels("w.pbm"), pixels("doc.pbm"));
  const Result unchecked = sh("abic decode --no-size-check --width 64 --height 39 doc.abic u.pbm");
  EXPECT_EQ(unchecked.code, 0);
  EXPECT_NE(unchecked.err.find("notice: the data does not fit this size exactly"),
            std::string::npos);
  std::vector<uint8_t> first_rows = pixels("doc.pbm");
  first_rows.resize(64 * 39);
  EXPECT_EQ(pixels("u.pbm"), first_rows);
  // --height alone cannot be used.
  EXPECT_EQ(sh("abic decode --height 40 doc.abic h.pbm").code, 2);
}

TEST_F(Probe, CodeStringWithoutItsTrailingZeroBytesIsRefusedByEveryFace) {
  // Images whose code string ends in zero bytes. Without them the data decodes to some image,
  // but so does data cut anywhere else whose decode re-encodes to the cut and zero bytes (a white
  // page foot codes to zeros): the data cannot show its image is whole. A single-file decode and
  // a manifest row refuse it alike, write nothing, and decode the whole code string.
  std::mt19937 rng(11);
  int found = 0;
  for (int attempt = 0; attempt < 4000 && found < 3; ++attempt) {
    const int32_t w = 8 + static_cast<int32_t>(rng() % 60),
                  h = 1 + static_cast<int32_t>(rng() % 20);
    const std::string pbm = random_pbm(rng, w, h, 1 + rng() % 20);
    const size_t header = pbm.find('\n', 3) + 1;
    std::vector<uint8_t> raster(pbm.begin() + static_cast<ptrdiff_t>(header), pbm.end());
    std::vector<uint8_t> code(static_cast<size_t>(abic_encode_bound(w, h)));
    int32_t len = static_cast<int32_t>(code.size());
    ASSERT_EQ(abic_encode(raster.data(), 1, w, h, code.data(), &len), 0);
    code.resize(static_cast<size_t>(len));
    size_t zeros = 0;
    while (zeros < code.size() && code[code.size() - 1 - zeros] == 0) ++zeros;
    if (zeros == 0 || zeros == code.size()) continue;
    ++found;
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + " lacking " +
                 std::to_string(zeros) + " zero bytes");
    put("z.pbm", pbm);
    put("z.abic", std::string(code.begin(), code.end() - static_cast<ptrdiff_t>(zeros)));
    put("whole.abic", std::string(code.begin(), code.end()));
    const std::string size = std::to_string(w) + " x " + std::to_string(h) + " bi-level";
    const std::string reason = "the ABIC data ends before the image is complete (" + size + ")";
    const std::string given = " --width " + std::to_string(w) + " --height " + std::to_string(h);
    put("z-out.pbm", "keep");
    const Result single = sh("abic decode" + given + " z.abic z-out.pbm");
    EXPECT_EQ(single.code, 1);
    EXPECT_NE(single.err.find("abic: z.abic: " + reason), std::string::npos) << single.err;
    EXPECT_EQ(single.err.find("notice"), std::string::npos) << single.err;
    EXPECT_EQ(get("z-out.pbm"), "keep");
    // Without the check it is decoded as it is, with the notice said once.
    const Result unchecked = sh("abic decode --no-size-check" + given + " z.abic u.pbm");
    EXPECT_EQ(unchecked.code, 0) << unchecked.err;
    EXPECT_EQ(unchecked.err,
              "abic: z.abic: notice: the data does not fit this size exactly; decoded as it is "
              "(--no-size-check)\n");
    put("list.csv", "file,width,height,kind\nz.abic," + std::to_string(w) + "," +
                        std::to_string(h) + ",bi-level\nwhole.abic," + std::to_string(w) + "," +
                        std::to_string(h) + ",bi-level\n");
    const Result rows = sh("abic decode -q --manifest list.csv --output-dir rows");
    EXPECT_EQ(rows.code, 1);
    EXPECT_NE(rows.err.find("abic: list.csv:2: z.abic: " + reason), std::string::npos) << rows.err;
    EXPECT_FALSE(fs::exists(path("rows/z.pbm")));
    EXPECT_EQ(pixels("rows/whole.pbm"), pixels("z.pbm"));
    EXPECT_EQ(sh("abic decode" + given + " whole.abic whole.pbm").code, 0);
    EXPECT_EQ(pixels("whole.pbm"), pixels("z.pbm"));
    EXPECT_EQ(sh("rm -r rows").code, 0);
  }
  EXPECT_EQ(found, 3);
}

TEST(SizeCheck, StatusesGiveTheirVerdicts) {
  std::vector<uint8_t> raster(8 * 20);
  for (size_t i = 0; i < raster.size(); ++i) raster[i] = static_cast<uint8_t>(i * 37);
  std::vector<uint8_t> code(static_cast<size_t>(abic_encode_bound(64, 20)));
  int32_t len = static_cast<int32_t>(code.size());
  ASSERT_EQ(abic_encode(raster.data(), 1, 64, 20, code.data(), &len), 0);
  code.resize(static_cast<size_t>(len));
  using abic::decoding::check_decoded_size;
  EXPECT_TRUE(check_decoded_size(code, 64, 20, false, 0).fits);
  EXPECT_TRUE(check_decoded_size(code, 64, 20, false, 0).message.empty());
  const auto longer = check_decoded_size(code, 64, 21, false, ABIC_ERR_TRUNCATED);
  EXPECT_FALSE(longer.fits);
  EXPECT_NE(longer.message.find("It fits 64 x 20 bi-level"), std::string::npos) << longer.message;
  const auto shorter = check_decoded_size(code, 64, 19, false, ABIC_ERR_TRAILING_DATA);
  EXPECT_FALSE(shorter.fits);
  EXPECT_NE(shorter.message.find("It fits 64 x 20 bi-level"), std::string::npos);
  const auto grey = check_decoded_size(code, 64, 5, true, ABIC_ERR_TRUNCATED);
  EXPECT_FALSE(grey.fits);
  EXPECT_NE(grey.message.find("64 x 5 grey"), std::string::npos) << grey.message;
  EXPECT_FALSE(check_decoded_size(code, 64, 20, false, ABIC_ERR_NO_MEMORY).fits);
}

// Data that does not fit its size is told cut, damaged or of another size: damaged when it has
// the length the manifest records, or when it goes on well past its image.
TEST(SizeCheck, CutDamagedAndWrongSizesAreToldApart) {
  const int32_t w = 400, h = 300;
  const std::vector<uint8_t> raster = abic_pages::page_like(w, h, 5);
  std::vector<uint8_t> code(static_cast<size_t>(abic_encode_bound(w, h)));
  int32_t len = static_cast<int32_t>(code.size());
  ASSERT_EQ(abic_encode(raster.data(), 1, w, h, code.data(), &len), 0);
  code.resize(static_cast<size_t>(len));
  const int64_t n = len;
  std::vector<uint8_t> damaged = code;
  damaged[code.size() / 3] ^= 0x5A;
  damaged[code.size() / 3 + 1] ^= 0xA5;
  const std::vector<uint8_t> cut(code.begin(), code.begin() + len / 2);
  std::vector<uint8_t> junk = code;
  for (int i = 0; i < 40; ++i) junk.push_back(static_cast<uint8_t>(i * 73 + 11));

  using abic::decoding::SizeFault;
  struct Case {
    const char* name;
    const std::vector<uint8_t>* data;
    int32_t height;
    int64_t recorded;  // the manifest's bytes, -1 for none
    SizeFault fault;
    const char* words;  // in the message
  };
  const Case cases[] = {
      {"cut", &cut, h, -1, SizeFault::cut, "it is cut, or the size is larger than at encoding"},
      {"cut, shorter than recorded", &cut, h, n, SizeFault::cut, "it is cut"},
      {"damaged, as long as recorded", &damaged, h, n, SizeFault::damaged,
       "so it is not cut: it is damaged (decoding ran out of data in row "},
      // Without the recorded length, damage that runs out cannot be told from a cut.
      {"damaged, length unknown", &damaged, h, -1, SizeFault::cut, "it is cut"},
      {"bytes well past the image", &junk, h, -1, SizeFault::damaged,
       "it is damaged, not ABIC data, or of another width: the image is complete once "},
      {"too many rows", &code, h + 1, n, SizeFault::wrong_size, "It fits 400 x 300 bi-level"},
      {"too few rows", &code, h - 1, n, SizeFault::wrong_size, "It fits 400 x 300 bi-level"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out(static_cast<size_t>((w + 7) / 8) * static_cast<size_t>(c.height));
    const int32_t status = abic_decode_checked(c.data->data(), static_cast<int32_t>(c.data->size()),
                                               out.data(), 1, w, c.height);
    const auto v =
        abic::decoding::check_decoded_size(*c.data, w, c.height, false, status,
                                           abic::decoding::SizeSearch::bounded, false, c.recorded);
    EXPECT_FALSE(v.fits);
    EXPECT_EQ(v.fault, c.fault) << v.message;
    EXPECT_NE(v.message.find(c.words), std::string::npos) << v.message;
  }
}

// Image files handed over as ABIC data are refused at once by a header that parses and agrees
// with the file's length; the same first bytes with a header that does not agree are searched as
// data (a code string can begin with any two bytes).
TEST_F(Probe, ImageFilesAreRefusedByAHeaderThatAgreesWithTheirLength) {
  const auto le = [](uint64_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  };
  // TIFF and BigTIFF: a directory of one entry right after the header.
  const std::string tiff =
      "II" + le(42, 2) + le(8, 4) + le(1, 2) + std::string(12, '\0') + le(0, 4);
  const std::string bigtiff = "II" + le(43, 2) + le(8, 2) + le(0, 2) + le(16, 8) + le(1, 8) +
                              std::string(20, '\0') + le(0, 8);
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string("\x00\x10", 2) +
                           "JFIF" + std::string(10, '\0') + std::string("\xFF\xD9", 2);
  const std::string gif = "GIF89a" + le(10, 2) + le(10, 2) + std::string(3, '\0') + "\x3B";
  std::string bmp = "BM" + le(0, 4) + le(0, 4) + le(54, 4) + le(40, 4) + std::string(44, '\0');
  bmp.replace(2, 4, le(bmp.size(), 4));
  const std::string pdf = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n";
  const struct {
    const char* name;
    std::string data;
    bool refused;
  } cases[] = {
      {"TIFF", tiff, true},
      {"BigTIFF", bigtiff, true},
      {"JPEG", jpeg, true},
      {"GIF", gif, true},
      {"BMP", bmp, true},
      {"PDF", pdf, true},
      // The magic alone: a directory beyond the end, a length that is not the file's, no end.
      {"TIFF magic, directory past the end", "II" + le(42, 2) + le(4096, 4) + std::string(40, 'x'),
       false},
      {"BigTIFF magic alone", "II" + le(43, 2) + le(8, 2) + le(0, 2) + le(1 << 20, 8), false},
      {"BM and a wrong length", "BM" + le(9999, 4) + std::string(60, 'y'), false},
      {"JPEG start without its end", jpeg.substr(0, jpeg.size() - 2) + "zz", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    put("image.abic", k.data);
    const Result r = sh("abic probe image.abic");
    EXPECT_EQ(r.code, 1);
    const bool refused = r.err.find("an image file, not ABIC data") != std::string::npos;
    EXPECT_EQ(refused, k.refused) << r.err;
    if (k.refused) {
      EXPECT_NE(r.err.find(std::string("a ") + k.name + " image"), std::string::npos) << r.err;
    }
  }
}

TEST_F(Probe, PaddingTiesBudgetAndProofOnTheCommandLine) {
  std::mt19937 rng(8);
  put("doc.pbm", random_pbm(rng, 200, 77, 20));
  ASSERT_EQ(sh("abic encode -q doc.pbm doc.abic").code, 0);
  // Zero bytes after the code string: the same size, the padding named, on every road.
  put("padded.abic", get("doc.abic") + std::string(300, '\0'));
  const Result probe = sh("abic probe padded.abic");
  ASSERT_EQ(probe.code, 0) << probe.err;
  EXPECT_NE(probe.out.find("padded.abic: 200 x 77 bi-level, proven by re-encoding\n  padding: 300 "
                           "zero bytes after the code string"),
            std::string::npos)
      << probe.out;
  EXPECT_NE(sh("abic probe --json padded.abic").out.find("\"padding\": 300"), std::string::npos);
  for (const std::string given : {"", "--width 200 ", "--width 200 --height 77 "}) {
    SCOPED_TRACE(given);
    const Result d = sh("abic decode " + given + "padded.abic padded.pbm");
    ASSERT_EQ(d.code, 0) << d.err;
    EXPECT_NE(d.err.find("300 zero bytes of padding"), std::string::npos) << d.err;
    EXPECT_EQ(pixels("padded.pbm"), pixels("doc.pbm"));
    const Result j = sh("abic decode --json " + given + "padded.abic padded.pbm");
    EXPECT_NE(j.out.find("\"padding\": 300"), std::string::npos) << j.out;
  }
  // A manifest row of padded data: decoded, the padding in its line.
  put("rows.csv", "file,width,height,kind\npadded.abic,200,77,bi-level\n");
  const Result rows = sh("abic decode --manifest rows.csv -o rows --json");
  ASSERT_EQ(rows.code, 0) << rows.err;
  EXPECT_NE(rows.out.find("\"padding\": 300"), std::string::npos) << rows.out;
  EXPECT_NE(rows.err.find("300 zero bytes of padding"), std::string::npos) << rows.err;
  EXPECT_EQ(pixels("rows/padded.pbm"), pixels("doc.pbm"));
  // Zero bytes alone fit nothing.
  put("zeros.abic", std::string(15000, '\0'));
  EXPECT_EQ(sh("abic probe zeros.abic").code, 1);
  EXPECT_EQ(sh("abic decode zeros.abic z.pbm").code, 1);
  EXPECT_FALSE(fs::exists(path("z.pbm")));
  // An all-white image fits every size of as many pixels: a tie, which decode refuses to pick.
  put("white.pbm", "P4\n64 60\n" + std::string(8 * 60, '\0'));
  ASSERT_EQ(sh("abic encode -q white.pbm white.abic").code, 0);
  const Result tie = sh("abic probe white.abic");
  EXPECT_EQ(tie.code, 0);
  EXPECT_NE(tie.out.find("  tie: "), std::string::npos) << tie.out;
  EXPECT_NE(tie.out.find("  also fits: "), std::string::npos) << tie.out;
  EXPECT_NE(sh("abic probe --json white.abic").out.find("\"tie\": true"), std::string::npos);
  const Result refused = sh("abic decode white.abic white.out.pbm");
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("the first is not clearly the image's"), std::string::npos)
      << refused.err;
  EXPECT_FALSE(fs::exists(path("white.out.pbm")));
  EXPECT_EQ(sh("abic decode --width 64 --height 60 white.abic white.out.pbm").code, 0);
  // The budget: random bytes at a small effort are refused with the widths tried.
  std::string noise(20000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  put("noise.abic", noise);
  const Result budget = sh("abic probe --effort 0.01 noise.abic");
  EXPECT_EQ(budget.code, 1);
  EXPECT_NE(budget.err.find("no size proven within the search's budget ("), std::string::npos)
      << budget.err;
  EXPECT_NE(budget.err.find(" widths tried)"), std::string::npos) << budget.err;
  for (const char* bad : {"0", "-1", "x", "1e9"}) {
    EXPECT_EQ(sh(std::string("abic probe --effort ") + bad + " doc.abic").code, 2) << bad;
  }
  // --verify-size proves a given size by re-encoding; it needs the size check.
  EXPECT_EQ(sh("abic decode --verify-size --width 200 --height 77 doc.abic v.pbm").code, 0);
  EXPECT_EQ(pixels("v.pbm"), pixels("doc.pbm"));
  EXPECT_EQ(sh("abic decode --verify-size --width 200 --height 76 doc.abic v2.pbm").code, 1);
  EXPECT_EQ(
      sh("abic decode --verify-size --no-size-check --width 200 --height 77 doc.abic v3.pbm").code,
      2);
}

}  // namespace
