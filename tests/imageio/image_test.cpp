// The tool's image readers and writers, on images built in memory.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "../support/png_maker.h"
#include "imageio/byte_io.h"
#include "imageio/image.h"

namespace {

using abic::imageio::ByteSink;
using abic::imageio::ByteSource;
using abic::imageio::FileFormat;
using abic::imageio::Image;
using abic::imageio::ImageHeader;
using abic::imageio::OutputFormat;
using abic::imageio::PixelKind;
using abic::imageio::ReadInfo;
using abic::test::make_png;
using abic::test::PngLayout;

// The whole length of the string is copied, so zero bytes inside it are kept, and chars above 0x7F
// keep their bit pattern.
std::vector<uint8_t> bytes_of(const std::string& s) {
  return {s.begin(), s.end()};
}

// Gives the reader's message, which is empty on success, so tests compare it with "". With the
// default limits the pixels decide the kind: an image of only black and white comes out bi-level.
std::string read(const std::vector<uint8_t>& data, Image& image) {
  return abic::imageio::read_image(data.data(), data.size(), image);
}

// Reads as grey whatever the pixels hold (--grey).
std::string read_grey(const std::vector<uint8_t>& data, Image& image) {
  // limits.kind is a pointer, so the choice has static storage and outlives the call that uses it.
  static const abic::imageio::KindChoice grey{abic::imageio::KindChoice::Mode::grey, 50};
  abic::imageio::ReadLimits limits;
  limits.kind = &grey;
  return abic::imageio::read_image(data.data(), data.size(), image, limits);
}

// Pixels lie highest bit first: x = 10 is in byte 1, shifted down by 7 - 2 = 5. The raw bit is
// returned without regard to zero_is_black, so callers must turn it themselves where 0 means
// black.
int bit(const Image& image, int32_t x, int32_t y) {
  return (image.row(y)[x >> 3] >> (7 - (x & 7))) & 1;
}

// Two pixels share a byte, the even x in the high four bits: for 0x5A, x = 0 gives 5 and x = 1
// gives 10.
int nibble(const Image& image, int32_t x, int32_t y) {
  const uint8_t b = image.row(y)[x >> 1];
  return (x & 1) ? (b & 0x0F) : (b >> 4);
}

// A bi-level image with a pattern that differs in every row and column, odd width.
Image pattern_bilevel(int32_t w, int32_t h) {
  Image image;
  image.header = {w, h, PixelKind::bilevel};
  image.pitch = abic::imageio::row_pitch(image.header);
  // The loop below only sets bits, so the rows must start at 0. This also leaves the padding 0,
  // which matters because tests compare whole pixel buffers, padding included.
  image.pixels.assign(static_cast<size_t>(image.pitch) * h, 0);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // Modulo 5 the sum is 0 when x and y leave the same remainder, so row 0 sets x = 0, 5, 10
      // and row 1 sets x = 1, 6, 11. The first byte of row 0 is thus 0x84.
      if ((x * 7 + y * 3) % 5 == 0 || x == y) {
        image.row(y)[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      }
    }
  }
  return image;
}

// Has levels between black and white, so a read with default limits keeps it grey instead of
// making it bi-level.
Image pattern_grey(int32_t w, int32_t h) {
  Image image;
  image.header = {w, h, PixelKind::grey4};
  image.pitch = abic::imageio::row_pitch(image.header);
  image.pixels.assign(static_cast<size_t>(image.pitch) * h, 0);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // The ramp shifts by five levels a row: row 0 starts with the bytes 0x01 0x23 and row 1 with
      // 0x56 0x78, so swapped nibbles or rows show up.
      const int v = (x + 5 * y) % 16;
      image.row(y)[x >> 1] |= static_cast<uint8_t>((x & 1) ? v : v << 4);
    }
  }
  return image;
}

std::vector<uint8_t> written(const Image& image, OutputFormat format) {
  ByteSink sink;
  // EXPECT rather than ASSERT, because ASSERT can return only from a void function. After a
  // failure the bytes written so far are still returned.
  EXPECT_EQ(abic::imageio::write_image(sink, abic::imageio::view_of(image), format), "");
  return sink.bytes();
}

TEST(ImageRead, PlainAndRawPbmGiveTheSamePixels) {
  // Plain PBM digits may run together or stand apart, and both are used here. The rows 10100,
  // 01011 and 11111 pack to 0xA0, 0x58 and 0xF8.
  const std::string plain = "P1\n# a comment\n5 3\n10100\n0 1 0 1 1\n11111\n";
  std::string raw = "P4 5 3\n";
  raw += static_cast<char>(0xA0);
  raw += static_cast<char>(0x58);
  raw += static_cast<char>(0xF8 | 0x07);  // the pad bits are set and must be dropped
  Image a, b;
  ASSERT_EQ(read(bytes_of(plain), a), "");
  ASSERT_EQ(read(bytes_of(raw), b), "");
  EXPECT_EQ(a.header.width, 5);
  EXPECT_EQ(a.header.height, 3);
  EXPECT_EQ(a.header.kind, PixelKind::bilevel);
  // Five pixels need one byte, but rows are padded to a multiple of four. The buffer comparison
  // below therefore also covers three padding bytes a row.
  EXPECT_EQ(a.pitch, 4);
  EXPECT_EQ(a.pixels, b.pixels);
  EXPECT_EQ(a.row(0)[0], 0xA0);
  EXPECT_EQ(a.row(1)[0], 0x58);
  EXPECT_EQ(a.row(2)[0], 0xF8);
}

TEST(ImageRead, PgmValuesScaleToFourBitsByTheRoundingRule) {
  for (uint32_t maxval : {1u, 3u, 15u, 63u, 255u, 1000u, 65535u}) {
    SCOPED_TRACE(maxval);
    // Up to maxval 1000 each value occurs once. For 65535 there are 4096 values spread from 0 to
    // maxval, about 16 apart, so both ends are still tested.
    const uint32_t n = std::min<uint32_t>(maxval + 1, 4096);
    std::vector<uint32_t> values(n);
    for (uint32_t i = 0; i < n; ++i)
      values[i] = static_cast<uint32_t>(uint64_t{i} * maxval / (n - 1));
    std::string raw = "P5\n" + std::to_string(n) + " 1\n" + std::to_string(maxval) + "\n";
    std::string plain = "P2 " + std::to_string(n) + " 1 " + std::to_string(maxval) + "\n";
    for (uint32_t v : values) {
      // Above maxval 255 a raw sample takes two bytes, the high one first.
      if (maxval > 255) raw += static_cast<char>(v >> 8);
      raw += static_cast<char>(v & 0xFF);
      plain += std::to_string(v) + " ";
    }
    // Read as grey: at maxval 1 the pixels are all black or white, which is bi-level otherwise.
    Image a, b;
    ASSERT_EQ(read_grey(bytes_of(raw), a), "");
    ASSERT_EQ(read_grey(bytes_of(plain), b), "");
    EXPECT_EQ(a.header.kind, PixelKind::grey4);
    EXPECT_EQ(a.pixels, b.pixels);
    for (uint32_t i = 0; i < n; ++i) {
      // Adding half of maxval before dividing rounds to the nearest level. At maxval 63, value 2
      // gives (30 + 31) / 63 = 0 and value 3 gives (45 + 31) / 63 = 1.
      ASSERT_EQ(nibble(a, static_cast<int32_t>(i), 0),
                static_cast<int>((values[i] * 15 + maxval / 2) / maxval))
          << "value " << values[i];
    }
  }
}

TEST(ImageRead, PpmAndColourPngGoByTheirLuma) {
  // Pure red, green and blue, white and black: luma 76, 150, 29, 255, 0 of 255.
  const uint8_t rgb[5][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}};
  // With integer division these come to 4, 9, 2, 15 and 0.
  const int expected[5] = {(76 * 15 + 127) / 255, (150 * 15 + 127) / 255, (29 * 15 + 127) / 255, 15,
                           0};
  std::string ppm = "P6 5 1 255\n";
  PngLayout layout;
  layout.width = 5;
  layout.height = 1;
  layout.color = PNG_COLOR_TYPE_RGB;
  layout.rows.resize(1);
  for (const auto& p : rgb) {
    // The same samples go into both files, so the PPM and PNG paths are held to one set of levels.
    for (uint8_t c : p) {
      ppm += static_cast<char>(c);
      layout.rows[0].push_back(c);
    }
  }
  Image from_ppm, from_png;
  ASSERT_EQ(read(bytes_of(ppm), from_ppm), "");
  ASSERT_EQ(read(make_png(layout), from_png), "");
  for (int32_t x = 0; x < 5; ++x) {
    EXPECT_EQ(nibble(from_ppm, x, 0), expected[x]) << x;
    EXPECT_EQ(nibble(from_png, x, 0), expected[x]) << x;
  }
}

TEST(ImageRead, PngKindsAndColourSense) {
  // 1-bit grey: kept as its bits, 0 meaning black.
  PngLayout grey1;
  grey1.width = 10;
  grey1.height = 2;
  grey1.depth = 1;
  grey1.rows = {{0xF0, 0x40}, {0x0F, 0xC0}};
  Image a;
  ASSERT_EQ(read(make_png(grey1), a), "");
  EXPECT_EQ(a.header.kind, PixelKind::bilevel);
  // The bits are not turned over to make 1 black; the flag carries their sense instead. Whoever
  // reads the rows has to look at it.
  EXPECT_TRUE(a.zero_is_black);
  EXPECT_EQ(a.row(0)[0], 0xF0);
  EXPECT_EQ(a.row(0)[1], 0x40);

  // A two-colour palette: each entry black or white by its luma.
  PngLayout pal = grey1;
  pal.color = PNG_COLOR_TYPE_PALETTE;
  pal.palette = {{250, 250, 200}, {20, 0, 90}};  // light, dark
  Image b;
  ASSERT_EQ(read(make_png(pal), b), "");
  // Index 1 is the dark entry, so the indices already serve as bits with 1 for black and row 1
  // stays 0x0F.
  EXPECT_FALSE(b.zero_is_black);
  EXPECT_EQ(b.row(1)[0], 0x0F);
  pal.palette = {{0, 0, 0}, {255, 255, 255}};
  // The same Image is read into again, so the reader has to set the flag anew each time: it was
  // false and must now be true.
  ASSERT_EQ(read(make_png(pal), b), "");
  EXPECT_TRUE(b.zero_is_black);
  // Both entries dark: every pixel black, whatever its index.
  pal.palette = {{10, 10, 10}, {60, 60, 60}};
  ASSERT_EQ(read(make_png(pal), b), "");
  EXPECT_FALSE(b.zero_is_black);
  // The index no longer tells black from white, so the bits are replaced by ones. Ten pixels fill
  // 0xFF and the top two bits of 0xC0, and the padding stays 0.
  EXPECT_EQ(b.row(0)[0], 0xFF);
  EXPECT_EQ(b.row(0)[1], 0xC0);

  // A deeper palette and grey with alpha give grey; transparency is laid over white. Pixels that
  // all come out exactly black or white make the image bi-level.
  PngLayout pal8;
  pal8.width = 3;
  pal8.height = 1;
  pal8.color = PNG_COLOR_TYPE_PALETTE;
  pal8.palette = {{0, 0, 0}, {255, 255, 255}, {0, 0, 0}};
  // The third entry is black but fully transparent, so over white it reads as 15. Without the
  // alpha it would read as 0.
  pal8.alpha = {255, 255, 0};
  pal8.rows = {{0, 1, 2}};
  Image c;
  ASSERT_EQ(read_grey(make_png(pal8), c), "");
  EXPECT_EQ(c.header.kind, PixelKind::grey4);
  EXPECT_EQ(nibble(c, 0, 0), 0);
  EXPECT_EQ(nibble(c, 1, 0), 15);
  EXPECT_EQ(nibble(c, 2, 0), 15);
  Image c2;
  ASSERT_EQ(read(make_png(pal8), c2), "");
  EXPECT_EQ(c2.header.kind, PixelKind::bilevel);
  // Black, white, white with 1 for black sets the first bit alone.
  EXPECT_EQ(c2.row(0)[0], 0x80);

  // 16-bit grey scales with maxval 65535, as a 16-bit PGM does (three values, since two colours
  // alone would make a bi-level page).
  PngLayout g16;
  g16.width = 3;
  g16.height = 1;
  g16.depth = 16;
  // 0x0888 is the largest sample that still rounds to 0: 2184 * 15 + 32767 = 65527, just below
  // 65535. 0x8000 gives 524287 / 65535 = 8. Reading the bytes in the wrong order would change
  // these levels.
  g16.rows = {{0x08, 0x88, 0xFF, 0xFF, 0x80, 0x00}};
  Image d;
  ASSERT_EQ(read(make_png(g16), d), "");
  EXPECT_EQ(nibble(d, 0, 0), static_cast<int>((0x0888u * 15 + 32767) / 65535));
  EXPECT_EQ(nibble(d, 1, 0), 15);
  EXPECT_EQ(nibble(d, 2, 0), static_cast<int>((0x8000u * 15 + 32767) / 65535));
}

TEST(ImageRead, InterlacedPngReadsLikeAPlainOne) {
  // Sizes where some of the seven passes are empty (1 x 1, 2 x 3, 5 x 1), and depths and colour
  // types whose grey passes are put together from rows of their own.
  struct Case {
    uint32_t width, height;
    int depth, color;
  };
  const Case cases[] = {
      {37, 11, 1, PNG_COLOR_TYPE_GRAY},      {37, 11, 8, PNG_COLOR_TYPE_GRAY},
      {1, 1, 8, PNG_COLOR_TYPE_GRAY},        {2, 3, 8, PNG_COLOR_TYPE_GRAY},
      {5, 1, 4, PNG_COLOR_TYPE_GRAY},        {9, 17, 16, PNG_COLOR_TYPE_RGB_ALPHA},
      {8, 8, 16, PNG_COLOR_TYPE_GRAY_ALPHA}, {3, 2, 1, PNG_COLOR_TYPE_GRAY},
      {33, 9, 8, PNG_COLOR_TYPE_RGB},
  };
  for (const Case& c : cases) {
    PngLayout layout;
    layout.width = c.width;
    layout.height = c.height;
    layout.depth = c.depth;
    layout.color = c.color;
    const int channels = c.color == PNG_COLOR_TYPE_RGB_ALPHA    ? 4
                         : c.color == PNG_COLOR_TYPE_RGB        ? 3
                         : c.color == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                : 1;
    // Rows are packed and rounded up to whole bytes: 37 pixels of 1 bit take 5 bytes, and 9 pixels
    // of four 16-bit channels take 72.
    const size_t row_bytes = (size_t{c.width} * channels * c.depth + 7) / 8;
    for (uint32_t y = 0; y < layout.height; ++y) {
      std::vector<uint8_t> row(row_bytes);
      for (size_t i = 0; i < row_bytes; ++i) row[i] = static_cast<uint8_t>(i * 37 + y * 101);
      const int rest = static_cast<int>((size_t{c.width} * channels * c.depth) % 8);
      // Clears the bits after the last pixel. For 37 one-bit pixels 5 bits of the last byte are
      // used, so the mask is 0xF8; for five 4-bit pixels it is 0xF0.
      if (rest != 0) row.back() &= static_cast<uint8_t>(0xFF << (8 - rest));
      layout.rows.push_back(row);
    }
    Image plain, interlaced;
    ASSERT_EQ(read(make_png(layout), plain), "");
    // The flag is the one change between the two files, so a difference in pixels comes from the
    // pass handling.
    layout.interlaced = true;
    ASSERT_EQ(read(make_png(layout), interlaced), "");
    EXPECT_EQ(plain.pixels, interlaced.pixels)
        << c.width << " x " << c.height << " depth " << c.depth << " colour " << c.color;
  }
}

TEST(ImageWrite, EveryFormatReadsBackUnchanged) {
  struct Case {
    Image image;
    OutputFormat format;
    // An empty header means that the leading bytes are not checked, as for the PNG cases; the read
    // back still is.
    std::string header;
  };
  const Case cases[] = {
      {pattern_bilevel(37, 9), OutputFormat::pbm, "P4\n37 9\n"},
      {pattern_bilevel(64, 3), OutputFormat::png, ""},
      {pattern_bilevel(37, 9), OutputFormat::png, ""},
      {pattern_grey(33, 7), OutputFormat::pgm, "P5\n33 7\n15\n"},
      {pattern_grey(101, 3), OutputFormat::pgm, "P5\n101 3\n15\n"},
      {pattern_grey(33, 7), OutputFormat::png, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.image.header.width) + " " +
                 std::to_string(static_cast<int>(c.format)));
    const std::vector<uint8_t> file = written(c.image, c.format);
    if (!c.header.empty()) {
      ASSERT_GE(file.size(), c.header.size());
      EXPECT_EQ(std::string(file.begin(), file.begin() + static_cast<ptrdiff_t>(c.header.size())),
                c.header);
    }
    Image back;
    ASSERT_EQ(read(file, back), "");
    // A 1-bit PNG comes back as its own bits with 0 black; turn it to compare.
    if (back.zero_is_black) {
      // Pixels are compared one by one, since turning whole bytes over would also turn the padding
      // after the last pixel.
      for (int32_t y = 0; y < back.header.height; ++y) {
        for (int32_t x = 0; x < back.header.width; ++x) {
          ASSERT_EQ(bit(back, x, y), 1 - bit(c.image, x, y)) << x << "," << y;
        }
      }
    } else {
      EXPECT_EQ(back.pixels, c.image.pixels);
    }
  }
}

// A row at a time, from a buffer that is overwritten after every row, the writer gives the bytes
// of the whole-image writer in every format and colour sense, rows wider than the sink's block
// included.
TEST(ImageWrite, RowAtATimeGivesTheWholeImageBytes) {
  struct Case {
    Image image;
    OutputFormat format;
  };
  std::vector<Case> cases;
  for (const OutputFormat f :
       {OutputFormat::pbm, OutputFormat::pgm, OutputFormat::png, OutputFormat::tiff}) {
    // Width 37 leaves a partly used last byte and 64 fills its bytes exactly, so rows with and
    // without padding bits are both written.
    cases.push_back({pattern_bilevel(37, 9), f});
    Image inverted = pattern_bilevel(64, 5);
    inverted.zero_is_black = true;
    cases.push_back({inverted, f});
    // PBM holds one bit a pixel and has no grey form, so this pairing is left out.
    if (f != OutputFormat::pbm) cases.push_back({pattern_grey(33, 7), f});
  }
  // PBM rows of more than 64 KiB, and PGM rows of more than 64 Ki samples.
  cases.push_back({pattern_bilevel(8 * 70000 + 3, 2), OutputFormat::pbm});
  // Together with the case above, this gives rows of 70001 bytes in the file: 560003 bits round up
  // to that many bytes, and a grey sample takes one byte.
  cases.push_back({pattern_grey(70001, 2), OutputFormat::pgm});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.image.header.width) + " " +
                 std::to_string(static_cast<int>(c.format)) +
                 (c.image.zero_is_black ? " inv" : ""));
    const std::vector<uint8_t> whole = written(c.image, c.format);
    ByteSink sink;
    abic::imageio::RowWriter writer;
    // The calls go in a fixed order: begin once, put for each row from the top, then finish. The
    // sink's bytes are compared only after finish.
    ASSERT_EQ(writer.begin(sink, abic::imageio::view_of(c.image), c.format), "");
    std::vector<uint8_t> scratch(static_cast<size_t>(c.image.pitch));
    for (int32_t y = 0; y < c.image.header.height; ++y) {
      std::memcpy(scratch.data(), c.image.row(y), scratch.size());
      ASSERT_EQ(writer.put(scratch.data()), "");
      // A writer that kept the pointer instead of using up the row within put would send 0x5A
      // bytes later, and the comparison would fail.
      std::memset(scratch.data(), 0x5A, scratch.size());
    }
    ASSERT_EQ(writer.finish(), "");
    EXPECT_EQ(sink.bytes(), whole);
  }
}

TEST(ImageWrite, RowAtATimeToAFullDeviceFails) {
  // On Linux this device opens for writing but each write fails for lack of space, which gives a
  // real write error without filling a disk.
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  const Image image = pattern_grey(300, 400);
  ByteSink sink(fd);
  abic::imageio::RowWriter writer;
  std::string e = writer.begin(sink, abic::imageio::view_of(image), OutputFormat::pgm);
  // The sink may hold bytes back, so the failure can surface in begin, in a later put or only in
  // finish. The loop stops at the first message, and finish is called only if there was none.
  for (int32_t y = 0; e.empty() && y < image.header.height; ++y) e = writer.put(image.row(y));
  if (e.empty()) e = writer.finish();
  ::close(fd);
  EXPECT_NE(e, "");
}

TEST(ImageWrite, BilevelAsPgmIsBlackAndWhite) {
  const Image image = pattern_bilevel(9, 2);
  const std::vector<uint8_t> file = written(image, OutputFormat::pgm);
  const size_t header = std::string("P5\n9 2\n15\n").size();
  // One byte a pixel with no row padding: 9 * 2 = 18 bytes after the header.
  ASSERT_EQ(file.size(), header + 18);
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 9; ++x) {
      // The senses are opposite: a set bit is black in the bitmap, while 0 is black in a PGM and
      // maxval 15 is white.
      EXPECT_EQ(file[header + static_cast<size_t>(y * 9 + x)], bit(image, x, y) ? 0 : 15);
    }
  }
}

TEST(ImageRead, BadInputGivesAReasonAndNoCrash) {
  // The header asks for 5000 bytes a row and 200,000,000 in all, but two follow. The expected
  // reason is the missing data, not the size.
  const std::string huge_p4 = "P4\n40000 40000\n\x01\x02";
  struct Case {
    std::string data;
    std::string reason;
  };
  // Each reason is only a part of the message, so the wording around it may change. A bare "too"
  // accepts either size complaint where both width and height are extreme.
  const Case cases[] = {
      {"", "empty"},
      {"hello world", "not an image"},
      {"P7\nWIDTH 1\n", "truncated PAM header"},
      {"P8\n1 1\n", "not an image"},
      {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n\1\2\3\4\5\6",
       "tuple type RGB is not read"},
      {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\1\0",
       "needs MAXVAL 1"},
      {"P7\nWIDTH 2\nHEIGHT 2\nDEPTH 2\nMAXVAL 15\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n\1\2",
       "truncated PAM"},
      {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 3\nENDHDR\n\4", "above MAXVAL 3"},
      {"P4\n", "width is missing"},
      {"P4\n12", "truncated header"},
      {"P4\nx 3\n", "not a number"},
      {"P4\n0 5\n", "no pixels"},
      {"P4\n99999999999 1\n", "too wide"},
      {"P4\n2147483647 2147483647\n", "too"},
      {"P5\n1000000 5000\n255\n", "too large"},
      {huge_p4, "truncated PBM"},
      {"P4\n16 2\n\x01\x02\x03", "truncated PBM"},
      {"P5\n3 1\n0\n\0\0\0", "maxval 0"},
      {"P5\n3 1\n65536\n\0\0\0", "maxval above 65535"},
      {"P5\n3 1\n255\n\x01", "truncated PGM"},
      {"P5\n2 1\n10\n\x05\x0B", "above maxval 10"},
      {"P2\n2 1\n10\n5 11\n", "above maxval 10"},
      {"P2\n2 1\n10\n5 x\n", "not a decimal number"},
      {"P1\n3 1\n0 1 2\n", "'2' in the pixel data"},
      {"P1\n3 1\n0#1\n", "'#' in the pixel data"},
      {"P1\n3 2\n010 1\n", "truncated plain PBM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.substr(0, 24));
    Image image;
    const std::string error = read(bytes_of(c.data), image);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    // A message must stay on one line, even when the input it complains about contains line
    // breaks.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST(ImageRead, WideGreyRowsReadAlikeInEveryForm) {
  // Rows are read a stretch of pixels at a time: widths around and past a stretch give the same
  // pixels from PGM (raw and plain, 8 and 16 bits), PPM of equal components and PAM with opaque
  // alpha.
  for (const int32_t w : {4095, 4096, 4097, 9000}) {
    const int32_t h = 2;
    // Row 1 starts at 13 rather than 0, so a row read from the wrong place does not match.
    auto value = [](int32_t x, int32_t y) { return (x * 7 + y * 13) % 256; };
    std::string p5 = "P5 " + std::to_string(w) + " " + std::to_string(h) + " 255\n";
    std::string p5_16 = "P5 " + std::to_string(w) + " " + std::to_string(h) + " 65535\n";
    std::string p2 = "P2 " + std::to_string(w) + " " + std::to_string(h) + " 255\n";
    // Three equal components have that same value as their luma, so the PPM must give the grey of
    // the PGM.
    std::string p6 = "P6 " + std::to_string(w) + " " + std::to_string(h) + " 255\n";
    std::string p7 = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                     "\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n";
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const auto v = static_cast<char>(value(x, y));
        p5 += v;
        p5_16 += v;
        p5_16 += v;  // v * 257: the same level
        p2 += std::to_string(value(x, y)) + " ";
        p6.append(3, v);
        p7 += v;
        // Full alpha leaves the grey as it is; anything less would mix in white and change the
        // level.
        p7 += '\xFF';
      }
    }
    Image expected;
    ASSERT_EQ(read(bytes_of(p5), expected), "");
    for (int32_t y = 0; y < h; ++y) {
      // The step is odd, so the samples fall on high and low nibbles in turn. This ties the 8-bit
      // PGM to the rounding rule, and the other forms are then compared with it in full.
      for (int32_t x = 0; x < w; x += 331) {
        ASSERT_EQ(nibble(expected, x, y), (value(x, y) * 15 + 127) / 255) << x << " " << y;
      }
    }
    for (const std::string* form : {&p5_16, &p2, &p6, &p7}) {
      Image got;
      ASSERT_EQ(read(bytes_of(*form), got), "") << form->substr(0, 2);
      EXPECT_EQ(got.pixels, expected.pixels) << form->substr(0, 2) << " width " << w;
    }
  }
}

TEST(ImageRead, SizesAreRefusedBeforeTheRowsAreAllocated) {
  // Headers claiming large images over a few bytes of data: the storage is never asked.
  const std::string inputs[] = {"P4\n40000 40000\n\x01\x02", "P5 30000 30000 255\n\x01",
                                "P1 50000 50000\n0 1", "P2 50000 50000 9\n1 2 3"};
  for (const std::string& input : inputs) {
    ByteSource source(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    // A memory source has a known length, so the size claimed by the header can be checked against
    // it before storage is requested. The 30000 x 30000 PGM, for one, needs 900,000,000 bytes and
    // has one.
    bool asked = false;
    ReadInfo info;
    const std::string error = abic::imageio::read_image(
        source,
        [&asked](const ImageHeader&, size_t) -> uint8_t* {
          // The callback only records that it was called. Returning null alone would not do as a
          // test, since a read that asked for storage could then fail too.
          asked = true;
          return nullptr;
        },
        info);
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(asked) << input.substr(0, 12);
  }
  // A PNG header claiming 30000 x 30000 followed by nothing.
  PngLayout layout;
  layout.width = 4;
  layout.height = 1;
  layout.rows = {{1, 2, 3, 4}};
  std::vector<uint8_t> png = make_png(layout);
  png[16] = 0;  // IHDR width, big-endian at bytes 16..19: 30000
  png[17] = 0;
  png[18] = 0x75;
  png[19] = 0x30;
  // The height is at bytes 20 to 23. The first two are already 0 because the height was 1, so only
  // the last two change.
  png[22] = 0x75;  // height 30000
  png[23] = 0x30;
  // The checksum must match the changed header, or the read could fail on that instead of on the
  // size. It covers 4 type bytes and 13 data bytes, starting after the 8-byte signature and the
  // 4-byte length.
  const uLong crc = crc32(crc32(0, nullptr, 0), png.data() + 12, 17);  // type and data of IHDR
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  // 8 signature bytes, 4 of length, 4 of type, 13 of data and 4 of checksum make 33.
  png.resize(33);  // the signature and IHDR only
  ByteSource source(png.data(), png.size());
  bool asked = false;
  ReadInfo info;
  EXPECT_NE(abic::imageio::read_image(
                source,
                [&asked](const ImageHeader&, size_t) -> uint8_t* {
                  asked = true;
                  return nullptr;
                },
                info),
            "");
  EXPECT_FALSE(asked);
}

TEST(ImageRead, EveryCutOfAPngIsAnError) {
  PngLayout layout;
  layout.width = 40;
  layout.height = 30;
  for (uint32_t y = 0; y < layout.height; ++y) {
    std::vector<uint8_t> row(40);
    for (size_t x = 0; x < row.size(); ++x) row[x] = static_cast<uint8_t>(x * y * 7 + x);
    layout.rows.push_back(row);
  }
  const std::vector<uint8_t> png = make_png(layout);
  Image whole;
  // The complete file has to read first; otherwise the failures below would prove nothing about
  // the cuts.
  ASSERT_EQ(read(png, whole), "");
  // Runs from a single byte up to the file without its last byte. That last cut lies in the
  // closing chunk, after the pixel data, so the reader has to check the file to its end.
  for (size_t cut = 1; cut < png.size(); ++cut) {
    const std::vector<uint8_t> part(png.begin(), png.begin() + static_cast<ptrdiff_t>(cut));
    Image image;
    EXPECT_NE(read(part, image), "") << "cut at " << cut;
  }
  // A flipped bit inside the image data breaks its checksum.
  std::vector<uint8_t> bad = png;
  // Exactly one bit changes and the length stays the same, so this is not caught as a cut would
  // be.
  bad[bad.size() / 2] ^= 0x10;
  Image image;
  EXPECT_NE(read(bad, image), "");
}

TEST(OutputFormat, ByExtensionAndKind) {
  OutputFormat f;
  // The case of the extension does not matter, and only the part after the last dot counts here,
  // not the folder.
  EXPECT_EQ(abic::imageio::output_format_for("a/b.PBM", PixelKind::bilevel, f), "");
  EXPECT_EQ(f, OutputFormat::pbm);
  EXPECT_EQ(abic::imageio::output_format_for("b.pgm", PixelKind::bilevel, f), "");
  EXPECT_EQ(f, OutputFormat::pgm);
  EXPECT_EQ(abic::imageio::output_format_for("b.Png", PixelKind::grey4, f), "");
  EXPECT_EQ(f, OutputFormat::png);
  // A dash has no extension, so the kind decides: PGM for grey and PBM for bi-level.
  EXPECT_EQ(abic::imageio::output_format_for("-", PixelKind::grey4, f), "");
  EXPECT_EQ(f, OutputFormat::pgm);
  EXPECT_EQ(abic::imageio::output_format_for("-", PixelKind::bilevel, f), "");
  EXPECT_EQ(f, OutputFormat::pbm);
  // Grey is refused for PBM, which has one bit a pixel, while bi-level is accepted for PGM above.
  EXPECT_NE(abic::imageio::output_format_for("b.pbm", PixelKind::grey4, f), "");
  EXPECT_EQ(abic::imageio::output_format_for("b.tif", PixelKind::grey4, f), "");
  EXPECT_EQ(f, OutputFormat::tiff);
  EXPECT_EQ(abic::imageio::output_format_for("b.TIFF", PixelKind::bilevel, f), "");
  EXPECT_EQ(f, OutputFormat::tiff);
  EXPECT_NE(abic::imageio::output_format_for("b.gif", PixelKind::bilevel, f), "");
  // Without a dot this is a file name with no extension, so it is refused although it spells a
  // format.
  EXPECT_NE(abic::imageio::output_format_for("pbm", PixelKind::bilevel, f), "");
  // The names --to takes.
  EXPECT_EQ(abic::imageio::output_format_named("tif", PixelKind::grey4, f), "");
  EXPECT_EQ(f, OutputFormat::tiff);
  EXPECT_EQ(abic::imageio::output_format_named("png", PixelKind::bilevel, f), "");
  EXPECT_EQ(f, OutputFormat::png);
  EXPECT_NE(abic::imageio::output_format_named("pbm", PixelKind::grey4, f), "");
  EXPECT_NE(abic::imageio::output_format_named("gif", PixelKind::bilevel, f), "");
}

}  // namespace
