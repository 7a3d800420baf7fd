// The tool's TIFF reader and writer, and the reader of every image of a file, on files built in
// memory with libtiff.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../support/tiff_maker.h"
#include "imageio/byte_io.h"
#include "imageio/image.h"

namespace {

using abic::imageio::ByteSink;
using abic::imageio::FileFormat;
using abic::imageio::Image;
using abic::imageio::ImageFile;
using abic::imageio::ImageHeader;
using abic::imageio::OutputFormat;
using abic::imageio::PixelKind;
using abic::imageio::ReadInfo;
using abic::imageio::Resolution;
using abic::test::make_tiff;
using abic::test::TiffPage;

// Reads TIFF and PNM files made in memory and compares the pixels with values worked out from the
// functions that drew them. make_tiff builds a page from a sample function, read_image or
// ImageFile reads it, and pixel brings both image kinds to a plain number; to16 and luma give the
// expected greys. ImageFile is driven by calling next while more holds, and next asks a storage
// callback for a buffer once it knows the size. Other tests send images through the writer and
// back, and check that damaged or oversized files end in a one-line error.
constexpr uint32_t kW = 37;  // odd, and across three 16-pixel tiles
// 23 rows end in a short strip (7, 7, 7 and 2) and in a second row of 16-pixel tiles that is only
// partly used.
constexpr uint32_t kH = 23;

// The pixel of an image: 1 black / 0 white for bi-level, 0 (black) to 15 for grey.
int pixel(const Image& image, uint32_t x, uint32_t y) {
  const uint8_t* row = image.row(static_cast<int32_t>(y));
  if (image.header.kind == PixelKind::bilevel) {
    // The leftmost pixel is in the high bit: x = 10 is bit 5 of byte 1. Inverting by the flag
    // makes 1 black for both polarities.
    const int bit = (row[x >> 3] >> (7 - (x & 7))) & 1;
    return image.zero_is_black ? 1 - bit : bit;
  }
  // Two pixels share a byte, the even one in the high half: x = 5 is the low half of byte 2.
  return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
}

// The diagonal is always black, which gives later checks a known pixel such as 3,3.
uint32_t dot(uint32_t x, uint32_t y) {
  return ((x * 7 + y * 3) % 5 == 0 || x == y) ? 1 : 0;
}
uint32_t grey8(uint32_t x, uint32_t y) {
  return (x * 37 + y * 11) % 256;
}
uint32_t grey16(uint32_t x, uint32_t y) {
  return (x * 2003 + y * 977) % 65536;
}
// Scales 0..max to 0..15, rounding to the nearest through max / 2: of 255, 8 gives 247 / 255 = 0
// and 9 gives 262 / 255 = 1. The largest product, 65535 * 15, fits in 32 bits.
int to16(uint32_t v, uint32_t max) {
  return static_cast<int>((v * 15 + max / 2) / max);
}
// The weights add up to 1000, so equal channels give back their own value, and 500 rounds to the
// nearest. With 16-bit samples the sum is at most 65,535,500, which fits in 32 bits.
uint32_t luma(uint32_t r, uint32_t g, uint32_t b) {
  return (299 * r + 587 * g + 114 * b + 500) / 1000;
}

TiffPage page(uint16_t bits, uint16_t samples, uint16_t photometric,
              std::function<uint32_t(uint32_t, uint32_t, uint32_t)> sample) {
  TiffPage p;
  p.width = kW;
  p.height = kH;
  p.bits = bits;
  p.samples = samples;
  p.photometric = photometric;
  p.sample = std::move(sample);
  return p;
}

// A colour map with entries spread over 0 to 65535; n must be at least 2. For 256 entries a step
// is 65535 / 255 = 257, so with mul 7 and add 3 entry 1 is 10 * 257 = 2570. With that size an odd
// mul makes the map a permutation, with no value twice.
std::vector<uint16_t> ramp(size_t n, uint32_t mul, uint32_t add) {
  std::vector<uint16_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<uint16_t>(((i * mul + add) % n) * 65535 / (n - 1));
  return v;
}

TEST(TiffReader, EverySampleLayoutGivesThePixelsThePnmReadersWouldGive) {
  struct Case {
    std::string name;
    TiffPage page;
    PixelKind kind;
    std::function<int(uint32_t, uint32_t)> expected;
  };
  std::vector<Case> cases;
  const auto bilevel = [](uint32_t x, uint32_t y) { return static_cast<int>(dot(x, y)); };
  {
    TiffPage p = page(1, 1, PHOTOMETRIC_MINISWHITE,
                      [](uint32_t x, uint32_t y, uint32_t) { return dot(x, y); });
    p.rows_per_strip = 7;
    cases.push_back({"1-bit min-is-white, strips of 7 rows", p, PixelKind::bilevel, bilevel});
    // The cases hold copies, so p can be changed step by step; each case keeps the settings of the
    // one before, here the strips of 7 rows.
    p.compression = COMPRESSION_CCITTFAX3;
    cases.push_back({"1-bit CCITT G3", p, PixelKind::bilevel, bilevel});
    p.compression = COMPRESSION_CCITTFAX4;
    p.rows_per_strip = kH;
    cases.push_back({"1-bit CCITT G4", p, PixelKind::bilevel, bilevel});
    p.compression = COMPRESSION_LZW;
    p.tile_width = 16;
    p.tile_length = 16;
    cases.push_back({"1-bit LZW in 16 x 16 tiles", p, PixelKind::bilevel, bilevel});
  }
  {
    TiffPage p = page(1, 1, PHOTOMETRIC_MINISBLACK,
                      [](uint32_t x, uint32_t y, uint32_t) { return 1 - dot(x, y); });
    p.compression = COMPRESSION_PACKBITS;
    cases.push_back({"1-bit min-is-black, PackBits", p, PixelKind::bilevel, bilevel});
    TiffPage q = page(1, 1, PHOTOMETRIC_PALETTE,
                      [](uint32_t x, uint32_t y, uint32_t) { return 1 - dot(x, y); });
    q.red = q.green = q.blue = {0, 65535};
    cases.push_back({"1-bit palette, entry 0 black", q, PixelKind::bilevel, bilevel});
  }
  {
    TiffPage p = page(8, 1, PHOTOMETRIC_MINISBLACK,
                      [](uint32_t x, uint32_t y, uint32_t) { return grey8(x, y); });
    p.compression = COMPRESSION_ADOBE_DEFLATE;
    cases.push_back({"8-bit grey, Deflate", p, PixelKind::grey4,
                     [](uint32_t x, uint32_t y) { return to16(grey8(x, y), 255); }});
    TiffPage q = page(16, 1, PHOTOMETRIC_MINISWHITE,
                      [](uint32_t x, uint32_t y, uint32_t) { return grey16(x, y); });
    q.compression = COMPRESSION_LZW;
    cases.push_back({"16-bit min-is-white, LZW", q, PixelKind::grey4,
                     [](uint32_t x, uint32_t y) { return to16(65535 - grey16(x, y), 65535); }});
    // Samples 0 to 3 become 0, 5, 10 and 15.
    TiffPage r = page(2, 1, PHOTOMETRIC_MINISBLACK,
                      [](uint32_t x, uint32_t y, uint32_t) { return (x + y) % 4; });
    cases.push_back({"2-bit grey", r, PixelKind::grey4,
                     [](uint32_t x, uint32_t y) { return to16((x + y) % 4, 3); }});
    // Neither size fills whole bytes: a row of 37 samples takes 222 bits at 6 and 444 at 12, both
    // ending inside a byte.
    for (uint16_t bits : {6, 12}) {
      const uint32_t max = (1u << bits) - 1;
      TiffPage odd = page(bits, 1, PHOTOMETRIC_MINISBLACK, [max](uint32_t x, uint32_t y, uint32_t) {
        return (x * 977 + y * 31) % (max + 1);
      });
      cases.push_back(
          {std::to_string(bits) + "-bit grey", odd, PixelKind::grey4,
           [max](uint32_t x, uint32_t y) { return to16((x * 977 + y * 31) % (max + 1), max); }});
    }
    TiffPage s = page(4, 1, PHOTOMETRIC_MINISBLACK,
                      [](uint32_t x, uint32_t y, uint32_t) { return (x * 3 + y) % 16; });
    s.tile_width = 16;
    s.tile_length = 16;
    cases.push_back({"4-bit grey in tiles", s, PixelKind::grey4,
                     [](uint32_t x, uint32_t y) { return static_cast<int>((x * 3 + y) % 16); }});
  }
  {
    // Each channel has its own formula, so a swapped or repeated one changes the grey: a base of
    // 10 gives 10, 70 and 130, whose luma is 59, and to16 makes that 3.
    const auto rgb8 = [](uint32_t x, uint32_t y, uint32_t c) {
      return (grey8(x, y) * (c + 1) + c * 50) % 256;
    };
    TiffPage p = page(8, 3, PHOTOMETRIC_RGB, rgb8);
    cases.push_back({"8-bit RGB", p, PixelKind::grey4, [rgb8](uint32_t x, uint32_t y) {
                       return to16(luma(rgb8(x, y, 0), rgb8(x, y, 1), rgb8(x, y, 2)), 255);
                     }});
    const auto rgb16 = [](uint32_t x, uint32_t y, uint32_t c) {
      return (grey16(x, y) * (c + 1) + c * 9000) % 65536;
    };
    TiffPage q = page(16, 3, PHOTOMETRIC_RGB, rgb16);
    q.planar = PLANARCONFIG_SEPARATE;
    q.tile_width = 16;
    // 37 x 23 pixels take three tiles across and one down, and each plane has its own set.
    q.tile_length = 32;
    cases.push_back(
        {"16-bit RGB planes in tiles", q, PixelKind::grey4, [rgb16](uint32_t x, uint32_t y) {
           return to16(luma(rgb16(x, y, 0), rgb16(x, y, 1), rgb16(x, y, 2)), 65535);
         }});
    TiffPage r = page(8, 3, PHOTOMETRIC_RGB, rgb8);
    r.planar = PLANARCONFIG_SEPARATE;
    r.rows_per_strip = 5;
    r.compression = COMPRESSION_LZW;
    // size() - 2 is the interleaved 8-bit RGB case, whose pixels are the same; a case added in
    // between would break the index.
    cases.push_back(
        {"8-bit RGB planes in strips", r, PixelKind::grey4, cases[cases.size() - 2].expected});
    const auto ga = [](uint32_t x, uint32_t y, uint32_t c) {
      return c == 0 ? grey8(x, y) : (x * 40 + y) % 256;
    };
    TiffPage s = page(8, 2, PHOTOMETRIC_MINISBLACK, ga);
    s.extra = EXTRASAMPLE_UNASSALPHA;
    cases.push_back(
        {"grey and alpha, laid over white", s, PixelKind::grey4, [ga](uint32_t x, uint32_t y) {
           // Lays the grey over white by its alpha: 100 at alpha 51 gives (5100 + 255 * 204 + 127)
           // / 255 = 224. Alpha 0 gives 255 whatever the sample, and alpha 255 the sample itself.
           const uint32_t v = ga(x, y, 0), a = ga(x, y, 1);
           return to16((v * a + 255 * (255 - a) + 127) / 255, 255);
         }});
  }
  {
    TiffPage p = page(8, 1, PHOTOMETRIC_PALETTE,
                      [](uint32_t x, uint32_t y, uint32_t) { return grey8(x, y); });
    p.red = ramp(256, 1, 0);
    p.green = ramp(256, 7, 3);
    p.blue = ramp(256, 3, 100);
    const std::vector<uint16_t> r = p.red, g = p.green, b = p.blue;
    cases.push_back({"8-bit palette", p, PixelKind::grey4, [r, g, b](uint32_t x, uint32_t y) {
                       const uint32_t i = grey8(x, y);
                       // The grey is worked out from the 16-bit map entries and reduced once;
                       // going through 8 bits first would round twice.
                       return to16(luma(r[i], g[i], b[i]), 65535);
                     }});
    // CMYK has no reader of its own: libtiff's RGBA interface turns it into RGB.
    TiffPage k = page(8, 4, PHOTOMETRIC_SEPARATED,
                      [](uint32_t x, uint32_t y, uint32_t c) { return c == 3 ? grey8(x, y) : 0; });
    // With no cyan, magenta or yellow, all three RGB channels are 255 minus the black ink, so the
    // luma is that same number.
    cases.push_back({"CMYK, black ink only", k, PixelKind::grey4,
                     [](uint32_t x, uint32_t y) { return to16(255 - grey8(x, y), 255); }});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> file = make_tiff({c.page});
    ASSERT_FALSE(file.empty());
    Image image;
    ASSERT_EQ(abic::imageio::read_image(file.data(), file.size(), image), "");
    ASSERT_EQ(image.header.width, static_cast<int32_t>(kW));
    ASSERT_EQ(image.header.height, static_cast<int32_t>(kH));
    ASSERT_EQ(image.header.kind, c.kind);
    int wrong = 0;
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        // wrong goes up only at a mismatch, so at most three pixels are reported for a case; the
        // first already fails the test.
        if (pixel(image, x, y) != c.expected(x, y) && wrong++ < 3) {
          ADD_FAILURE() << "pixel " << x << "," << y << ": " << pixel(image, x, y)
                        << " != " << c.expected(x, y);
        }
      }
    }
    // Pad bits after the last pixel are 0, as the codec wants them.
    const int bits = static_cast<int>(kW) * abic::imageio::bits_per_pixel(c.kind);
    // Grey rows use 37 * 4 = 148 bits and end in the middle of byte 18; bi-level rows end after 5
    // bits of byte 4.
    for (uint32_t y = 0; y < kH; ++y) {
      for (int b = bits; b < 8 * image.pitch; ++b) {
        ASSERT_EQ((image.row(static_cast<int32_t>(y))[b / 8] >> (7 - b % 8)) & 1, 0);
      }
    }
  }
}

TEST(TiffReader, PagesAreImagesAndResolutionIsKept) {
  TiffPage a = page(1, 1, PHOTOMETRIC_MINISWHITE,
                    [](uint32_t x, uint32_t y, uint32_t) { return dot(x, y); });
  a.compression = COMPRESSION_CCITTFAX4;
  a.x_resolution = 200;
  a.y_resolution = 100;
  TiffPage b = page(8, 1, PHOTOMETRIC_MINISBLACK,
                    [](uint32_t x, uint32_t y, uint32_t) { return grey8(x, y); });
  b.width = 5;
  // c shares a's size and coding but has inverted pixels and no width resolution, which tells the
  // first and third page apart.
  TiffPage c = a;
  c.x_resolution = 0;
  c.sample = [](uint32_t x, uint32_t y, uint32_t) { return 1 - dot(x, y); };
  const std::vector<uint8_t> file = make_tiff({a, b, c});
  ASSERT_FALSE(file.empty());

  ImageFile images;
  images.open(file.data(), file.size());
  std::vector<Image> got;
  std::vector<ReadInfo> infos;
  while (images.more()) {
    got.emplace_back();
    infos.emplace_back();
    Image& image = got.back();
    // next calls this once it knows the header, so each image is sized by its own page; the
    // captured reference is good only until got grows again.
    const abic::imageio::RowStorage storage = [&image](const ImageHeader& h, size_t bytes) {
      image.header = h;
      image.pitch = abic::imageio::row_pitch(h);
      image.pixels.assign(bytes, 0);
      return image.pixels.data();
    };
    ASSERT_EQ(images.next(storage, infos.back()), "");
  }
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(images.count(), 3);
  EXPECT_EQ(infos[0].format, FileFormat::tiff);
  EXPECT_EQ(got[1].header.width, 5);
  EXPECT_EQ(got[1].header.kind, PixelKind::grey4);
  EXPECT_EQ(pixel(got[0], 3, 3), 1);
  EXPECT_EQ(pixel(got[2], 3, 3), 0);
  EXPECT_EQ(infos[0].resolution.unit, Resolution::Unit::inch);
  EXPECT_EQ(infos[0].resolution.x, 200);
  EXPECT_EQ(infos[0].resolution.y, 100);
  EXPECT_FALSE(infos[2].resolution.known());
  int total = 0;
  EXPECT_EQ(images.count_all(total), "");
  EXPECT_EQ(total, 3);

  // The single-image reader takes the first page.
  Image first;
  ASSERT_EQ(abic::imageio::read_image(file.data(), file.size(), first), "");
  EXPECT_EQ(first.pixels, got[0].pixels);
}

TEST(ImageFile, PnmStreamsHoldSeveralImages) {
  const std::string a = "P1\n3 2\n1 0 1\n0 1 0\n";
  const std::string b = "P5 2 1 255\n\x10\xF0";
  struct Case {
    std::string name;
    std::string bytes;
    // The image that fails is counted too: one good image and a bad second give 2.
    int images;         // read before the end or the error
    std::string error;  // of the last read, "" when all are good
  };
  const Case cases[] = {
      {"one image and a line feed", a + "\n", 1, ""},
      {"two images back to back", a + b, 2, ""},
      {"two images parted by white space", a + " \n\t" + b + "\n\n", 2, ""},
      {"bytes that are no image after the first", a + "GIF89a", 2,
       "image 2: the bytes after image 1 are not another PBM, PGM, PPM or PAM image"},
      {"a cut second image", a + "P4 16 4\n\x01", 2, "image 2: truncated PBM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageFile images;
    images.open(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    std::vector<uint8_t> rows;
    const abic::imageio::RowStorage storage = [&rows](const ImageHeader&, size_t bytes) {
      rows.assign(bytes, 0);
      return rows.data();
    };
    std::string error;
    // more must hold for stray bytes after an image, so that next can report them, but not for
    // trailing white space.
    while (error.empty() && images.more()) {
      ReadInfo info;
      error = images.next(storage, info);
    }
    EXPECT_EQ(images.count(), c.images);
    // Only the start of the message is compared. An empty expectation would match anything, hence
    // the check that follows.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(error, "");
    }

    // count_all reads through the rest from the first image on.
    ImageFile again;
    again.open(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    ReadInfo info;
    // count_all starts after one image here, and its total includes the image already read.
    ASSERT_EQ(again.next(storage, info), "");
    int total = 0;
    const std::string counted = again.count_all(total);
    EXPECT_EQ(counted.substr(0, c.error.size()), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(total, c.images);
    }
  }
}

TEST(TiffWriter, GroupFourAndDeflateReadBackByLibtiffAndTheReader) {
  Image doc;
  doc.header = {kW, kH, PixelKind::bilevel};
  doc.pitch = abic::imageio::row_pitch(doc.header);
  doc.pixels.assign(static_cast<size_t>(doc.pitch) * kH, 0);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      if (dot(x, y))
        doc.row(static_cast<int32_t>(y))[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
  }
  Image grey;
  grey.header = {kW, kH, PixelKind::grey4};
  grey.pitch = abic::imageio::row_pitch(grey.header);
  grey.pixels.assign(static_cast<size_t>(grey.pitch) * kH, 0);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      const uint8_t v = static_cast<uint8_t>((x + 2 * y) % 16);
      grey.row(static_cast<int32_t>(y))[x >> 1] |= static_cast<uint8_t>((x & 1) ? v : v << 4);
    }
  }
  // The same page with 0 meaning black, as a 1-bit PNG gives it, and with a resolution.
  Image flipped = doc;
  flipped.zero_is_black = true;
  // Turning whole bytes over also sets the pad bits to 1, and the file must come out right in
  // spite of them.
  for (uint8_t& byte : flipped.pixels) byte = static_cast<uint8_t>(~byte);
  // Different figures across and down show a swap.
  flipped.resolution = {Resolution::Unit::centimetre, 80, 40};

  struct Case {
    const char* name;
    const Image* image;
    uint16_t compression;
    uint16_t photometric;
    uint16_t bits;
  };
  const Case cases[] = {
      {"bi-level", &doc, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 1},
      {"bi-level, 0 black, resolution", &flipped, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 1},
      {"grey", &grey, COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_MINISBLACK, 4},
  };
  const std::string path =
      (std::filesystem::path(::testing::TempDir()) / "abic_tiff_writer.tif").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteSink sink;
    ASSERT_EQ(
        abic::imageio::write_image(sink, abic::imageio::view_of(*c.image), OutputFormat::tiff), "");
    {
      // The block closes the stream, so the file is complete before libtiff opens it.
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(sink.bytes().data()),
                static_cast<std::streamsize>(sink.bytes().size()));
    }
    const abic::test::TiffPixels seen = abic::test::read_tiff_grey(path);
    ASSERT_EQ(seen.error, "");
    EXPECT_EQ(seen.width, kW);
    EXPECT_EQ(seen.height, kH);
    EXPECT_EQ(seen.compression, c.compression);
    EXPECT_EQ(seen.photometric, c.photometric);
    EXPECT_EQ(seen.bits, c.bits);
    if (c.bits == 1) {
      EXPECT_EQ(seen.rows_per_strip, kH);  // one strip
    }
    EXPECT_EQ(seen.has_resolution, c.image->resolution.known());
    ASSERT_EQ(seen.values.size(), size_t{kW} * kH);
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        // read_tiff_grey gives 0 to 255 with 0 black, so a bi-level 1 becomes 0, and a 4-bit v
        // becomes v * 17, from 0 to 15 * 17 = 255.
        const int want =
            c.bits == 1 ? (pixel(*c.image, x, y) ? 0 : 255) : pixel(*c.image, x, y) * 17;
        ASSERT_EQ(seen.values[y * kW + x], want) << x << "," << y;
      }
    }
    Image back;
    ASSERT_EQ(abic::imageio::read_image(sink.bytes().data(), sink.bytes().size(), back), "");
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) ASSERT_EQ(pixel(back, x, y), pixel(*c.image, x, y));
    }
  }
  // The resolution travels through a read.
  ByteSink sink;
  ASSERT_EQ(abic::imageio::write_image(sink, abic::imageio::view_of(flipped), OutputFormat::tiff),
            "");
  ImageFile images;
  images.open(sink.bytes().data(), sink.bytes().size());
  std::vector<uint8_t> rows;
  ReadInfo info;
  ASSERT_EQ(images.next(
                [&rows](const ImageHeader&, size_t n) {
                  rows.assign(n, 0);
                  return rows.data();
                },
                info),
            "");
  // The unit and figures come back as written, not converted to inches.
  EXPECT_EQ(info.resolution.unit, Resolution::Unit::centimetre);
  EXPECT_EQ(info.resolution.x, 80);
  EXPECT_EQ(info.resolution.y, 40);
  std::filesystem::remove(path);
}

TEST(TiffReader, BadFilesGetOneLineAndNoHugeAllocation) {
  TiffPage good = page(8, 1, PHOTOMETRIC_MINISBLACK,
                       [](uint32_t x, uint32_t y, uint32_t) { return grey8(x, y); });
  good.compression = COMPRESSION_ADOBE_DEFLATE;
  const std::vector<uint8_t> file = make_tiff({good});
  ASSERT_FALSE(file.empty());
  TiffPage floats =
      page(32, 1, PHOTOMETRIC_MINISBLACK, [](uint32_t, uint32_t, uint32_t) { return 0; });
  // Headers claiming a page of 65535 x 65535 pixels, 512 MiB of rows, in a file of a few hundred
  // bytes: the width and length tags (256 and 257, short values) are patched.
  const auto huge = [](uint16_t compression) {
    TiffPage p = page(1, 1, PHOTOMETRIC_MINISWHITE, [](uint32_t, uint32_t, uint32_t) { return 0; });
    p.compression = compression;
    std::vector<uint8_t> f = make_tiff({p});
    int patched = 0;
    // The directory's offset is bytes 4 to 7, low byte first, so this patches little-endian files
    // only. A file too short for a header gets its own size as offset, and the loop then does not
    // run.
    const size_t ifd = f.size() < 8 ? f.size() : f[4] | f[5] << 8 | f[6] << 16 | size_t{f[7]} << 24;
    // Skips the two-byte entry count, then walks the 12-byte entries: tag, type, count, and the
    // value at offset 8. The walk stops once both tags are patched.
    for (size_t i = ifd + 2; i + 12 <= f.size() && patched < 2; i += 12) {
      if ((f[i] == 0x00 || f[i] == 0x01) && f[i + 1] == 0x01 && f[i + 2] == 3) {
        f[i + 8] = 0xFF;
        f[i + 9] = 0xFF;
        ++patched;
      }
    }
    EXPECT_EQ(patched, 2);
    return f;
  };

  std::vector<uint8_t> corrupt = file;
  // The 8 header bytes are left alone, so the file is still taken for a TIFF and fails further in.
  for (size_t i = 10; i < 40; ++i) corrupt[i] = static_cast<uint8_t>(i * 77);
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string reason;
    bool before_rows = false;  // refused before the rows are asked for
  };
  const Case cases[] = {
      {"cut in its pixel data", std::vector<uint8_t>(file.begin(), file.begin() + 40), "TIFF"},
      {"only the signature", {'I', 'I', 42, 0}, "bad TIFF"},
      {"32-bit samples", make_tiff({floats}), "cannot read this TIFF page"},
      {"a huge page with a few bytes of data", huge(COMPRESSION_NONE),
       "cannot hold its 65535 x 65535 pixels", true},
      {"a huge G4 page with a few bytes of data", huge(COMPRESSION_CCITTFAX4),
       "cannot hold its 65535 x 65535 pixels", true},
      {"corrupt Deflate data", corrupt, "bad TIFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image image;
    const std::string error = abic::imageio::read_image(c.bytes.data(), c.bytes.size(), image);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    if (c.before_rows) {
      // The rows would be stored in image.pixels, so an empty vector shows that the size was
      // refused before memory was taken for it.
      EXPECT_TRUE(image.pixels.empty());
    }
  }
}

// The inputs kept from fuzzing the reader's memory: pages whose few hundred bytes claimed rows
// that the reader then filled (fax rows millions of pixels wide, more rows than the data has
// bits, pieces at offset 0 counted as data). Each is refused before its rows are asked for.
TEST(TiffReader, KeptFuzzInputsAreRefusedBeforeTheirRows) {
  // The macro must be a string literal, since it is joined to the subdirectory's name at compile
  // time.
  const std::filesystem::path kept = ABIC_FUZZ_REGRESSIONS "/tiff_memory";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kept)) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses keep this from being parsed as the declaration of a function.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    Image image;
    const std::string error = abic::imageio::read_image(bytes.data(), bytes.size(), image);
    EXPECT_NE(error, "");
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_TRUE(image.pixels.empty()) << error;
    ++files;
  }
  // An empty directory would otherwise pass without checking anything.
  EXPECT_GT(files, 0);
}

}  // namespace
