// Makes the demo's test images without any outside input: a 1728 x 2376 bi-level document page
// (text, rules, a table, a halftone patch and a hand-drawn stroke, like a faxed letter at
// 200 dpi) as PBM, and a 4-bit grey ramp as PGM with maxval 15.
//
//   sample_page [DIR]     writes DIR/page.pbm and DIR/ramp.pgm (DIR defaults to ".")
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "../../imageio/byte_io.h"
#include "../../imageio/image.h"
#include "../../imageio/output_file.h"

namespace {

using abic::imageio::Image;
using abic::imageio::PixelKind;

// A 5 x 7 font, five columns per glyph, bit 0 of a column the top row.
struct Glyph {
  char c;
  uint8_t columns[5];
};

constexpr Glyph kFont[] = {
    {'A', {0x7C, 0x12, 0x11, 0x12, 0x7C}}, {'B', {0x7F, 0x49, 0x49, 0x49, 0x36}},
    {'C', {0x3E, 0x41, 0x41, 0x41, 0x22}}, {'D', {0x7F, 0x41, 0x41, 0x22, 0x1C}},
    {'E', {0x7F, 0x49, 0x49, 0x49, 0x41}}, {'F', {0x7F, 0x09, 0x09, 0x09, 0x01}},
    {'G', {0x3E, 0x41, 0x49, 0x49, 0x7A}}, {'H', {0x7F, 0x08, 0x08, 0x08, 0x7F}},
    {'I', {0x00, 0x41, 0x7F, 0x41, 0x00}}, {'J', {0x20, 0x40, 0x41, 0x3F, 0x01}},
    {'K', {0x7F, 0x08, 0x14, 0x22, 0x41}}, {'L', {0x7F, 0x40, 0x40, 0x40, 0x40}},
    {'M', {0x7F, 0x02, 0x0C, 0x02, 0x7F}}, {'N', {0x7F, 0x04, 0x08, 0x10, 0x7F}},
    {'O', {0x3E, 0x41, 0x41, 0x41, 0x3E}}, {'P', {0x7F, 0x09, 0x09, 0x09, 0x06}},
    {'Q', {0x3E, 0x41, 0x51, 0x21, 0x5E}}, {'R', {0x7F, 0x09, 0x19, 0x29, 0x46}},
    {'S', {0x46, 0x49, 0x49, 0x49, 0x31}}, {'T', {0x01, 0x01, 0x7F, 0x01, 0x01}},
    {'U', {0x3F, 0x40, 0x40, 0x40, 0x3F}}, {'V', {0x1F, 0x20, 0x40, 0x20, 0x1F}},
    {'W', {0x3F, 0x40, 0x38, 0x40, 0x3F}}, {'X', {0x63, 0x14, 0x08, 0x14, 0x63}},
    {'Y', {0x07, 0x08, 0x70, 0x08, 0x07}}, {'Z', {0x61, 0x51, 0x49, 0x45, 0x43}},
    {'a', {0x20, 0x54, 0x54, 0x54, 0x78}}, {'b', {0x7F, 0x48, 0x44, 0x44, 0x38}},
    {'c', {0x38, 0x44, 0x44, 0x44, 0x20}}, {'d', {0x38, 0x44, 0x44, 0x48, 0x7F}},
    {'e', {0x38, 0x54, 0x54, 0x54, 0x18}}, {'f', {0x08, 0x7E, 0x09, 0x01, 0x02}},
    {'g', {0x0C, 0x52, 0x52, 0x52, 0x3E}}, {'h', {0x7F, 0x08, 0x04, 0x04, 0x78}},
    {'i', {0x00, 0x44, 0x7D, 0x40, 0x00}}, {'j', {0x20, 0x40, 0x44, 0x3D, 0x00}},
    {'k', {0x7F, 0x10, 0x28, 0x44, 0x00}}, {'l', {0x00, 0x41, 0x7F, 0x40, 0x00}},
    {'m', {0x7C, 0x04, 0x18, 0x04, 0x78}}, {'n', {0x7C, 0x08, 0x04, 0x04, 0x78}},
    {'o', {0x38, 0x44, 0x44, 0x44, 0x38}}, {'p', {0x7C, 0x14, 0x14, 0x14, 0x08}},
    {'q', {0x08, 0x14, 0x14, 0x18, 0x7C}}, {'r', {0x7C, 0x08, 0x04, 0x04, 0x08}},
    {'s', {0x48, 0x54, 0x54, 0x54, 0x20}}, {'t', {0x04, 0x3F, 0x44, 0x40, 0x20}},
    {'u', {0x3C, 0x40, 0x40, 0x20, 0x7C}}, {'v', {0x1C, 0x20, 0x40, 0x20, 0x1C}},
    {'w', {0x3C, 0x40, 0x30, 0x40, 0x3C}}, {'x', {0x44, 0x28, 0x10, 0x28, 0x44}},
    {'y', {0x0C, 0x50, 0x50, 0x50, 0x3C}}, {'z', {0x44, 0x64, 0x54, 0x4C, 0x44}},
    {'0', {0x3E, 0x51, 0x49, 0x45, 0x3E}}, {'1', {0x00, 0x42, 0x7F, 0x40, 0x00}},
    {'2', {0x42, 0x61, 0x51, 0x49, 0x46}}, {'3', {0x21, 0x41, 0x45, 0x4B, 0x31}},
    {'4', {0x18, 0x14, 0x12, 0x7F, 0x10}}, {'5', {0x27, 0x45, 0x45, 0x45, 0x39}},
    {'6', {0x3C, 0x4A, 0x49, 0x49, 0x30}}, {'7', {0x01, 0x71, 0x09, 0x05, 0x03}},
    {'8', {0x36, 0x49, 0x49, 0x49, 0x36}}, {'9', {0x06, 0x49, 0x49, 0x29, 0x1E}},
    {'.', {0x00, 0x60, 0x60, 0x00, 0x00}}, {',', {0x00, 0x50, 0x30, 0x00, 0x00}},
    {'-', {0x08, 0x08, 0x08, 0x08, 0x08}}, {':', {0x00, 0x36, 0x36, 0x00, 0x00}},
};

const Glyph* glyph_for(char c) {
  for (const Glyph& g : kFont) {
    if (g.c == c) return &g;
  }
  return nullptr;
}

class Page {
 public:
  Page(int32_t width, int32_t height) {
    image_.header = {width, height, PixelKind::bilevel};
    image_.pitch = abic::imageio::row_pitch(image_.header);
    image_.pixels.assign(static_cast<size_t>(image_.pitch) * static_cast<size_t>(height), 0);
  }

  int32_t width() const { return image_.header.width; }
  int32_t height() const { return image_.header.height; }
  const Image& image() const { return image_; }

  void set(int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= width() || y >= height()) return;
    image_.row(y)[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }
  void fill(int32_t x0, int32_t y0, int32_t w, int32_t h) {
    for (int32_t y = y0; y < y0 + h; ++y) {
      for (int32_t x = x0; x < x0 + w; ++x) set(x, y);
    }
  }
  // Text at scale s: each font pixel an s x s block, glyphs 6 * s apart. Returns the end x.
  int32_t text(int32_t x, int32_t y, const std::string& s, int32_t scale) {
    for (char c : s) {
      if (const Glyph* g = glyph_for(c)) {
        for (int col = 0; col < 5; ++col) {
          for (int row = 0; row < 7; ++row) {
            if (g->columns[col] & (1 << row)) {
              fill(x + col * scale, y + row * scale, scale, scale);
            }
          }
        }
      }
      x += 6 * scale;
    }
    return x;
  }
  // A round pen of radius 2.2 pixels along the segment from (x0, y0) to (x1, y1), given in
  // 1/256 pixels: a dot at each pixel step, all in integers.
  void stroke(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    const int64_t dx = x1 - x0, dy = y1 - y0;
    const int64_t steps =
        static_cast<int64_t>(isqrt(static_cast<uint64_t>(dx * dx + dy * dy))) / kSubpixels + 1;
    for (int64_t i = 0; i <= steps; ++i) {
      const auto cx = static_cast<int32_t>((x0 + dx * i / steps) / kSubpixels);
      const auto cy = static_cast<int32_t>((y0 + dy * i / steps) / kSubpixels);
      for (int32_t py = -2; py <= 2; ++py) {
        for (int32_t px = -2; px <= 2; ++px) {
          if (100 * (px * px + py * py) <= 484) set(cx + px, cy + py);  // r * r = 4.84
        }
      }
    }
  }

  static constexpr int64_t kSubpixels = 256;

  // The integer square root: the largest r with r * r <= v.
  static uint64_t isqrt(uint64_t v) {
    uint64_t r = 0;
    for (uint64_t bit = uint64_t{1} << 62; bit != 0; bit >>= 2) {
      if (v >= r + bit) {
        v -= r + bit;
        r = (r >> 1) + bit;
      } else {
        r >>= 1;
      }
    }
    return r;
  }

 private:
  Image image_;
};

// A fixed pseudo-random sequence, so that every run makes the same page.
struct Lcg {
  uint32_t state = 12345;
  uint32_t next() {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  }
};

const char* const kWords[] = {
    "the",      "page",   "image",   "scanned",  "letter",  "of",      "and",     "to",
    "a",        "in",     "office",  "copy",     "receipt", "invoice", "records", "with",
    "shipment", "order",  "number",  "printed",  "please",  "sign",    "return",  "date",
    "account",  "is",     "for",     "delivery", "meeting", "report",  "summary", "by",
    "contract", "terms",  "payment", "due",      "within",  "thirty",  "days",    "on",
    "request",  "copies", "archive", "filed",    "as",      "noted",   "above",   "below",
    "total",    "amount", "balance", "signed",   "sent",    "fax",     "machine", "office"};

void paragraph(Page& page, Lcg& rng, int32_t x0, int32_t& y, int32_t right, int lines) {
  constexpr int32_t kScale = 2;
  constexpr int32_t kLine = 22;
  for (int line = 0; line < lines; ++line) {
    int32_t x = x0 + (line == 0 ? 40 : 0);
    bool first = line == 0;
    for (;;) {
      std::string word = kWords[rng.next() % (sizeof kWords / sizeof kWords[0])];
      if (first) {
        word[0] = static_cast<char>(word[0] - 'a' + 'A');
        first = false;
      }
      if (rng.next() % 9 == 0) word += ',';
      if (x + static_cast<int32_t>(word.size()) * 6 * kScale > right) break;
      x = page.text(x, y, word, kScale) + 6 * kScale;
    }
    y += kLine;
  }
  // A short last line ending the paragraph with a full stop.
  int32_t x = x0;
  for (int i = 0; i < 4; ++i) {
    x = page.text(x, y, kWords[rng.next() % (sizeof kWords / sizeof kWords[0])], kScale) +
        6 * kScale;
  }
  page.text(x - 6 * kScale, y, ".", kScale);
  y += kLine + 20;
}

// The sine of an angle in 1/65536 of a turn, times 32768, in integers: Bhaskara's
// approximation 16 x (pi - x) / (5 pi^2 - 4 x (pi - x)) on each half turn, within 0.2 %.
int64_t sine(int64_t angle) {
  constexpr int64_t kHalf = 32768;
  int64_t u = angle % (2 * kHalf);
  if (u < 0) u += 2 * kHalf;
  const int64_t sign = u < kHalf ? 1 : -1;
  if (u >= kHalf) u -= kHalf;
  const int64_t p = u * (kHalf - u);
  return sign * (32768 * 16 * p) / (5 * kHalf * kHalf - 4 * p);
}

// Letterhead: a name in large capitals between two rules, then the invoice line. Returns the
// row the body text starts at.
int32_t draw_letterhead(Page& page, int32_t left, int32_t right) {
  page.fill(left, 120, right - left, 6);
  page.text(left, 150, "SAMPLE TRADING CO.", 8);
  page.text(left, 222, "12 Harbour Road, Unit 4 - Telephone 0123 456789", 2);
  page.fill(left, 260, right - left, 3);
  const int32_t y = 320;
  page.text(left, y, "Invoice 2048-17", 4);
  page.text(1240, y, "Date: 04.11.1993", 3);
  return y + 80;
}

// A table: a frame, column rules and figures, from row `y`; moves `y` below it.
void draw_table(Page& page, Lcg& rng, int32_t left, int32_t right, int32_t& y) {
  const int32_t top = y + 10, rows = 8, row_h = 44;
  const int32_t cols[] = {left, left + 180, left + 900, left + 1140, right};
  page.fill(left, top, right - left, 4);
  for (int r = 1; r <= rows; ++r) page.fill(left, top + r * row_h, right - left, r == 1 ? 3 : 1);
  for (int32_t c : cols) page.fill(c, top, 2, rows * row_h + 2);
  page.text(left + 16, top + 14, "Item", 2);
  page.text(cols[1] + 16, top + 14, "Description", 2);
  page.text(cols[2] + 16, top + 14, "Quantity", 2);
  page.text(cols[3] + 16, top + 14, "Amount", 2);
  for (int r = 1; r < rows; ++r) {
    const int32_t ry = top + r * row_h + 14;
    page.text(left + 16, ry, std::to_string(1000 + 37 * r), 2);
    std::string description;
    for (int i = 0; i < 3; ++i) {
      description += kWords[rng.next() % (sizeof kWords / sizeof kWords[0])];
      description += ' ';
    }
    page.text(cols[1] + 16, ry, description, 2);
    page.text(cols[2] + 16, ry, std::to_string(1 + rng.next() % 40), 2);
    // The two draws in this order, one statement each: the operands of one expression may be
    // evaluated in either order, and compilers differ in the order they choose.
    const uint32_t units = 10 + rng.next() % 900;
    const uint32_t cents = 10 + rng.next() % 90;
    page.text(cols[3] + 16, ry, std::to_string(units) + "." + std::to_string(cents), 2);
  }
  y = top + rows * row_h + 60;
}

// A halftone patch of `hw` x `hh` pixels at (hx, hy): a shaded sphere by an 8 x 8 ordered dither
// over a graded background, in a thin frame.
void draw_halftone(Page& page, int32_t hx, int32_t hy, int32_t hw, int32_t hh) {
  static const int kBayer[8][8] = {
      {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
      {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
      {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
      {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
  // In integers: the sphere's radius is 151.2 pixels (0.42 of the patch's height), so with
  // a = 10 (px - hw / 2), b = 10 (py - hh / 2) and s = 1512 a point is on it when
  // a^2 + b^2 <= s^2, lit by 100 sqrt(s^2 - a^2 - b^2) * 7 - 500 a - 500 b out of 1000 s, and
  // set where 64 times its shade passes the threshold's cell plus a half.
  constexpr int64_t kRadius = 1512;
  for (int32_t py = 0; py < hh; ++py) {
    for (int32_t px = 0; px < hw; ++px) {
      const int64_t a = 10 * (px - hw / 2), b = 10 * (py - hh / 2);
      const int64_t rest = kRadius * kRadius - a * a - b * b;
      const int64_t cell = 2 * kBayer[py & 7][px & 7] + 1;
      bool black;
      if (rest >= 0) {
        const auto z = static_cast<int64_t>(Page::isqrt(static_cast<uint64_t>(rest) * 10000));
        const int64_t light = std::max<int64_t>(0, 7 * z - 500 * a - 500 * b);
        black = 128 * (1000 * kRadius - light) > cell * 1000 * kRadius;
      } else {
        // A graded background: the shade 0.15 + 0.5 px / hw, as (144 + px) / 960.
        black = (144 + px) * 128 > cell * 960;
      }
      if (black) page.set(hx + px, hy + py);
    }
  }
  page.fill(hx - 4, hy - 4, hw + 8, 2);
  page.fill(hx - 4, hy + hh + 2, hw + 8, 2);
  page.fill(hx - 4, hy - 4, 2, hh + 8);
  page.fill(hx + hw + 2, hy - 4, 2, hh + 8);
}

// A signature from row `y`: a looping hand-drawn stroke, and the printed name under a rule. Its
// points, in 1/256 pixels, come from an integer sine of angles in 1/65536 of a turn.
void draw_signature(Page& page, int32_t left, int32_t y) {
  constexpr int64_t kSub = Page::kSubpixels;
  constexpr int64_t kOne = 32768;                    // the sine's 1
  constexpr int64_t kTurnPerRadian = 104303783;      // 65536 / (2 pi), times 10^4
  const auto angle = [](int64_t i, int64_t times) {  // times * i / 400 radians
    return i * times * kTurnPerRadian / (400 * 10000);
  };
  int64_t px = (left + 40) * kSub, py = (y + 60) * kSub;
  for (int64_t i = 1; i <= 400; ++i) {
    const int64_t nx =
        (left + 40) * kSub + i * 420 * kSub / 400 + 28 * kSub * sine(angle(i, 37)) / kOne;
    const int64_t ny = (y + 60) * kSub -
                       45 * kSub * sine(angle(i, 9)) * sine(angle(i, 3) + 16384) / (kOne * kOne) +
                       22 * kSub * sine(angle(i, 37) + 16384) / kOne;
    page.stroke(px, py, nx, ny);
    px = nx;
    py = ny;
  }
  page.fill(left, y + 130, 560, 2);
  page.text(left, y + 145, "P. Sample, Accounts", 2);
}

// The page, drawn top to bottom; the random words are drawn in this order, so the page is the
// same on every run and with every compiler.
Page make_page() {
  Page page(1728, 2376);
  Lcg rng;
  const int32_t left = 140, right = 1588;
  int32_t y = draw_letterhead(page, left, right);
  paragraph(page, rng, left, y, right, 5);
  paragraph(page, rng, left, y, right, 3);
  draw_table(page, rng, left, right, y);

  // The halftone patch, with more text beside it.
  const int32_t hx = left, hy = y, hw = 480, hh = 360;
  draw_halftone(page, hx, hy, hw, hh);
  int32_t ty = hy;
  paragraph(page, rng, hx + hw + 40, ty, right, 6);
  paragraph(page, rng, hx + hw + 40, ty, right, 4);
  y = std::max(ty, hy + hh) + 50;
  paragraph(page, rng, left, y, right, 4);

  draw_signature(page, left, y + 40);
  // Footer rule and page number.
  page.fill(left, 2230, right - left, 2);
  page.text(left, 2250, "Page 1 of 1", 2);
  page.text(right - 26 * 12, 2250, "Sample Trading Co.", 2);
  return page;
}

// 16 bands of the grey levels 0 to 15 over a smooth ramp quantised to the same 16 levels.
Image make_ramp() {
  Image ramp;
  ramp.header = {512, 256, PixelKind::grey4};
  ramp.pitch = abic::imageio::row_pitch(ramp.header);
  ramp.pixels.assign(static_cast<size_t>(ramp.pitch) * 256, 0);
  for (int32_t y = 0; y < 256; ++y) {
    for (int32_t x = 0; x < 512; ++x) {
      // The lower half's ramp reaches 16 at its right end; level 15 is the last there is.
      const int v = y < 128 ? x / 32 : std::min(15, (x * 16 + y) / 513);
      ramp.row(y)[x >> 1] |= static_cast<uint8_t>((x & 1) ? v : v << 4);
    }
  }
  return ramp;
}

bool save(const Image& image, const std::string& path, abic::imageio::OutputFormat format) {
  abic::imageio::OutputFile out;
  std::string error = out.open(path);
  if (error.empty()) {
    abic::imageio::ByteSink sink(out.fd());
    error = abic::imageio::write_image(sink, abic::imageio::view_of(image), format);
  }
  if (error.empty()) error = out.commit();
  if (!error.empty()) {
    std::fprintf(stderr, "sample_page: %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    std::fprintf(stderr, "usage: sample_page [DIR]   (writes DIR/page.pbm and DIR/ramp.pgm)\n");
    return 2;
  }
  std::string dir = argc == 2 ? argv[1] : ".";
  if (dir.back() != '/') dir += '/';
  const bool ok = save(make_page().image(), dir + "page.pbm", abic::imageio::OutputFormat::pbm) &&
                  save(make_ramp(), dir + "ramp.pgm", abic::imageio::OutputFormat::pgm);
  return ok ? 0 : 1;
}
