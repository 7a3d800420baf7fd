#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <abic/common.h>
#include <abic/convert.h>
#include "abic/image_coders.h"
#include "convert/gray4_forms.h"

namespace {

using Bytes = std::vector<uint8_t>;

size_t stack_size(int32_t width, int32_t height, int32_t align) {
  return 4 * static_cast<size_t>(byte_pitch(width, align)) * static_cast<size_t>(height);
}

size_t gray_size(int32_t width, int32_t height, int32_t align) {
  return static_cast<size_t>(byte_pitch(4 * width, align)) * static_cast<size_t>(height);
}

int gray_pixel(const Bytes& gray, int32_t pitch, int32_t x, int32_t y) {
  const uint8_t byte = gray[static_cast<size_t>(y * pitch + x / 2)];
  return (x & 1) ? (byte & 0x0F) : (byte >> 4);
}

TEST(BytePitch, Table) {
  const struct {
    int32_t width, align, pitch;
  } cases[] = {{1, 4, 4},    {32, 4, 4},   {33, 4, 8}, {100, 1, 13},
               {100, 2, 14}, {100, 4, 16}, {0, 4, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(byte_pitch(c.width, c.align), c.pitch) << c.width << " bits at align " << c.align;
  }
}

// Pixels 5, 12, 15 have the Gray codes 7, 10, 8; the low nibble after the odd last pixel is
// ignored one way and written as 0 the other way.
TEST(Gray4, WorkedExampleWithOddWidth) {
  for (uint8_t last : {0xF0, 0xFA}) {
    const Bytes gray{0x5C, last};
    Bytes planes(4, 0xFF);
    gray4_to_bilevel(gray.data(), planes.data(), 1, 3, 1);
    EXPECT_EQ(planes, (Bytes{0x60, 0x80, 0xC0, 0x80}));

    Bytes back(2, 0xFF);
    bilevel_to_gray4(planes.data(), back.data(), 1, 3, 1);
    EXPECT_EQ(back, (Bytes{0x5C, 0xF0}));
  }
}

// Grey rasters full of random bytes (their pad nibbles and pad bytes included): every plane's pad
// bits come out 0, the round trip gives back every pixel, and bilevel_to_gray4 leaves the grey
// bytes after each row's last pixel byte as they were.
TEST(Gray4, RandomRoundTripKeepsPixelsAndPadding) {
  std::mt19937 rng(77);
  for (int32_t width = 1; width <= 40; ++width) {
    for (int32_t align : {1, 2, 3, 4, 8}) {
      const int32_t height = 1 + static_cast<int32_t>(rng() % 4);
      const int32_t gpitch = byte_pitch(4 * width, align);
      const int32_t bpitch = byte_pitch(width, align);
      Bytes gray(gray_size(width, height, align));
      for (uint8_t& b : gray) b = static_cast<uint8_t>(rng());

      Bytes planes(stack_size(width, height, align), 0xFF);
      gray4_to_bilevel(gray.data(), planes.data(), align, width, height);
      for (int32_t row = 0; row < 4 * height; ++row) {
        for (int32_t bit = width; bit < 8 * bpitch; ++bit) {
          ASSERT_EQ(planes[static_cast<size_t>(row * bpitch + bit / 8)] & (0x80 >> (bit % 8)), 0)
              << "width " << width << " align " << align << " stack row " << row;
        }
      }

      Bytes back(gray.size(), 0xA5);
      bilevel_to_gray4(planes.data(), back.data(), align, width, height);
      const int32_t used = (width + 1) / 2;  // grey bytes holding pixels
      for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
          ASSERT_EQ(gray_pixel(back, gpitch, x, y), gray_pixel(gray, gpitch, x, y))
              << "width " << width << " align " << align << " at " << x << "," << y;
        }
        if (width & 1) {
          EXPECT_EQ(back[static_cast<size_t>(y * gpitch + used - 1)] & 0x0F, 0);
        }
        for (int32_t i = used; i < gpitch; ++i) {
          ASSERT_EQ(back[static_cast<size_t>(y * gpitch + i)], 0xA5) << "width " << width;
        }
      }
    }
  }
}

// Plane k holds bit 3 - k of the Gray code: one pixel of each value 0..15 in a 16 x 1 image.
TEST(Gray4, PlanesHoldTheGrayCodeBits) {
  Bytes gray(8);
  for (int v = 0; v < 16; ++v) gray[static_cast<size_t>(v / 2)] |= (v & 1) ? v : v << 4;
  Bytes planes(8);
  gray4_to_bilevel(gray.data(), planes.data(), 1, 16, 1);
  for (int v = 0; v < 16; ++v) {
    const int g = v ^ (v >> 1);
    for (int k = 0; k < 4; ++k) {
      const bool set = planes[static_cast<size_t>(2 * k + v / 8)] & (0x80 >> (v % 8));
      EXPECT_EQ(set, ((g >> (3 - k)) & 1) != 0) << "value " << v << " plane " << k;
    }
  }
}

TEST(Gray4, HeightZeroWritesNothing) {
  const Bytes gray(8, 0x77);
  Bytes planes(16, 0xEE);
  Bytes back(16, 0xEE);
  gray4_to_bilevel(gray.data(), planes.data(), 4, 5, 0);
  bilevel_to_gray4(planes.data(), back.data(), 4, 5, 0);
  EXPECT_EQ(planes, Bytes(16, 0xEE));
  EXPECT_EQ(back, Bytes(16, 0xEE));
}

// The word-parallel forms against the plain pixel-at-a-time ones, for every form this processor
// runs (the entry points, the baseline build and, where the processor has BMI2, the BMI build).
// Inputs are random bytes throughout, pad nibbles, pad bits and pad bytes included, in buffers of
// exactly their size (so that a read past a row's last pixel byte at the end of the raster shows
// under the address sanitizer); outputs start as the same random bytes for both, and the whole
// output buffer must come out the same.
using SplitFn = void (*)(const uint8_t*, uint8_t*, int32_t, int32_t, int32_t);
using MergeFn = void (*)(const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, abic::GreyRowTail);

struct SplitForm {
  const char* name;
  SplitFn split;
};

struct MergeForm {
  const char* name;
  MergeFn merge;
};

void merge_entry_point(const uint8_t* in, uint8_t* out, int32_t align, int32_t width,
                       int32_t height, abic::GreyRowTail tail) {
  if (tail == abic::GreyRowTail::keep) {
    bilevel_to_gray4(in, out, align, width, height);
  } else {
    abic::bilevel_to_gray4_rows(in, out, align, width, height, tail);
  }
}

std::vector<SplitForm> split_forms() {
  std::vector<SplitForm> forms{{"entry point", gray4_to_bilevel},
                               {"baseline", abic::gray4_to_bilevel_baseline}};
  if (abic::fast_bmi_in_use()) forms.push_back({"bmi", abic::gray4_to_bilevel_bmi});
  return forms;
}

std::vector<MergeForm> merge_forms() {
  std::vector<MergeForm> forms{{"entry point", merge_entry_point},
                               {"baseline", abic::bilevel_to_gray4_baseline}};
  if (abic::fast_bmi_in_use()) forms.push_back({"bmi", abic::bilevel_to_gray4_bmi});
  return forms;
}

Bytes random_bytes(std::mt19937& rng, size_t size) {
  Bytes b(size);
  for (uint8_t& v : b) v = static_cast<uint8_t>(rng());
  return b;
}

// Widths 0 to 70 cover rows of no whole word to four whole words with every count of pixels
// after them; a few page widths run the word loop long. Heights 0 to 3.
std::vector<int32_t> differential_widths() {
  std::vector<int32_t> widths;
  for (int32_t w = 0; w <= 70; ++w) widths.push_back(w);
  for (int32_t w : {255, 1728, 2550}) widths.push_back(w);
  return widths;
}

TEST(Gray4Forms, SplitMatchesPlainForm) {
  std::mt19937 rng(1701);
  for (const int32_t width : differential_widths()) {
    for (int32_t align = 1; align <= 8; ++align) {
      const int32_t height = static_cast<int32_t>(rng() % 4);
      SCOPED_TRACE("width " + std::to_string(width) + " align " + std::to_string(align) +
                   " height " + std::to_string(height));
      const Bytes gray = random_bytes(rng, gray_size(width, height, align));
      const Bytes before = random_bytes(rng, stack_size(width, height, align));
      Bytes want = before;
      abic::gray4_to_bilevel_plain(gray.data(), want.data(), align, width, height);
      for (const SplitForm& f : split_forms()) {
        Bytes got = before;
        f.split(gray.data(), got.data(), align, width, height);
        ASSERT_EQ(got, want) << f.name;
      }
    }
  }
}

// The merge that keeps each grey row's bytes after its last pixel byte is the plain form; the
// one that clears them is the plain form followed by setting those bytes to 0.
TEST(Gray4Forms, MergeMatchesPlainForm) {
  std::mt19937 rng(1702);
  for (const int32_t width : differential_widths()) {
    for (int32_t align = 1; align <= 8; ++align) {
      const int32_t height = static_cast<int32_t>(rng() % 4);
      SCOPED_TRACE("width " + std::to_string(width) + " align " + std::to_string(align) +
                   " height " + std::to_string(height));
      const Bytes planes = random_bytes(rng, stack_size(width, height, align));
      const Bytes before = random_bytes(rng, gray_size(width, height, align));
      Bytes kept = before;
      abic::bilevel_to_gray4_plain(planes.data(), kept.data(), align, width, height);
      Bytes cleared = kept;
      const int32_t gpitch = byte_pitch(4 * width, align);
      const int32_t used = (width + 1) / 2;
      for (int32_t y = 0; y < height; ++y) {
        for (int32_t i = used; i < gpitch; ++i) cleared[static_cast<size_t>(y * gpitch + i)] = 0;
      }
      for (const MergeForm& f : merge_forms()) {
        for (const auto tail : {abic::GreyRowTail::keep, abic::GreyRowTail::clear}) {
          Bytes got = before;
          f.merge(planes.data(), got.data(), align, width, height, tail);
          ASSERT_EQ(got, tail == abic::GreyRowTail::keep ? kept : cleared)
              << f.name << (tail == abic::GreyRowTail::keep ? ", tails kept" : ", tails cleared");
        }
      }
    }
  }
}

}  // namespace
