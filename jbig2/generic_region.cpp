// Lossless JBIG2 generic region coding (T.88 6.2), the way this project's pages use it.
//
// Each pixel, from the top row down and left to right, is coded by the MQ coder in one of 65,536
// contexts, the context being the 16 pixels of template 0 already coded around it (pixels outside
// the page count as white, 0):
//
//        row y - 2:            A4  x-1  x   x+1  A3
//        row y - 1:       A2  x-2  x-1  x   x+1  x+2  A1
//        row y:      x-4  x-3  x-2  x-1  ?
//
// with the adaptive pixels at their nominal places A1 = (x+3, y-1), A2 = (x-3, y-1),
// A3 = (x+2, y-2), A4 = (x-2, y-2). The context number's bits, from bit 15 down, are
// A4, (x-1, y-2), (x, y-2), (x+1, y-2), A3, A2, (x-2, y-1) ... (x+2, y-1), A1, then (x-4, y) up
// to (x-1, y) in bits 3 to 0. With the nominal places the pixels of each row are contiguous:
// bits 15-11 are row y-2 from x-2 to x+2, bits 10-4 row y-1 from x-3 to x+3 and bits 3-0 row y
// from x-4 to x-1, so each is a window that moves one pixel along per pixel coded.
//
// Typical prediction (TPGDON): before each row one decision, in the fixed context 0x9B25, says
// whether the row's "typical" state changed since the row before; a row is typical when it equals
// the row above it (the row above the first is white). A typical row's pixels are not coded: the
// decoder copies the row above.
//
// Two ways to code a row give the same decisions. The plain one forms each pixel's context from
// the bytes around it. The fast one keeps the context in a register and moves it along: each step
// shifts it left one place, drops the pixel that left each row's window and brings in the pixel
// that entered, taken from 64-bit words of the three rows loaded ahead. Where the context is all
// white (or all black) and the pixel is its MPS, the run of pixels that stay in that context
// (found a word at a time in the three rows) is coded in one step of the MQ coder.
//
// The stream: segment 0, page information (the page's size and resolution, "eventually
// lossless", white default pixel, no striping), and segment 1, an immediate generic region
// covering the whole page with the coded data, whose length the header gives, ending with the MQ
// coder's 0xFF 0xAC marker. Both belong to page 1 and refer to no other segment.
#include "generic_region.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace abic::jbig2 {

namespace {

constexpr uint8_t kPageInformation = 48;
constexpr uint8_t kImmediateGenericRegion = 38;
constexpr uint32_t kTypicalContext = 0x9B25;
// Zero bytes after each row held: the fast coder's 64-bit loads reach up to 9 bytes past it.
constexpr size_t kAfter = 16;

// The 64 pixels of `row` from pixel p on, the first in the most significant bit. Of those, the
// first 57 are whole (a load reads the byte with pixel p and the 7 after it).
inline uint64_t load64(const uint8_t* row, uint32_t p) {
  uint64_t w;
  std::memcpy(&w, row + (p >> 3), 8);
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  return w << (p & 7);
}

// The run from pixel x on (x + 8 in the rows as held) of pixels coded in an all-white (v = 0) or
// all-black (v = 1) context, up to `limit`. Pixel x + i is in that context and of its colour while
// pixel x + i of row y is v and, for i > 0, pixels x + 3 + (i - 1) of row y-2 and x + 4 + (i - 1)
// of row y-1 (those that entered the windows) are v too: bit i of one word of the three rows. For
// i = 0 the two pixels above are inside the context's windows, so of colour v already.
inline uint32_t run_in_context(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, uint32_t x,
                               uint32_t limit, uint32_t v) {
  uint32_t n = 0;
  while (n < limit) {
    const uint64_t a = load64(r0, x + 8 + n);
    const uint64_t b = load64(r2, x + 10 + n);
    const uint64_t c = load64(r1, x + 11 + n);
    const uint64_t other = v != 0 ? ~(a & b & c) : a | b | c;
    // The low byte set: no more than the 56 whole pixels of the loads are counted.
    const auto z = static_cast<uint32_t>(std::countl_zero(other | 0xFF));
    n += z;
    if (z < 56) break;
  }
  return std::min(n, limit);
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// A segment header with a one-byte page association and no referred-to segments; returns where
// its data length is.
size_t segment_header(std::vector<uint8_t>& out, uint32_t number, uint8_t type, uint32_t length) {
  put32(out, number);
  out.push_back(type);
  out.push_back(0);  // no referred-to segments
  out.push_back(1);  // page 1
  const size_t at = out.size();
  put32(out, length);
  return at;
}

}  // namespace

GenericRegionEncoder::GenericRegionEncoder(Path path) : path_(path), coder_(&out_) {}

void GenericRegionEncoder::begin(uint32_t width, uint32_t height, uint32_t x_ppm, uint32_t y_ppm) {
  width_ = width;
  height_ = height;
  rows_done_ = 0;
  typical_ = false;
  row_bytes_ = (static_cast<size_t>(width) + 7) / 8;
  const unsigned rest = width % 8;
  last_mask_ = rest == 0 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - rest));
  // A zero byte before each row and kAfter after it: the windows read a byte either side, the
  // fast coder's loads further.
  const size_t stride = 1 + row_bytes_ + kAfter;
  rows_.assign(3 * stride, 0);
  above2_ = rows_.data() + 1;
  above1_ = above2_ + stride;
  current_ = above1_ + stride;
  contexts_.assign(65536, 0);
  out_.clear();
  coder_ = MqEncoder(&out_);

  segment_header(out_, 0, kPageInformation, 19);
  put32(out_, width);
  put32(out_, height);
  put32(out_, x_ppm);
  put32(out_, y_ppm);
  out_.push_back(0x01);  // eventually lossless; default pixel 0; combination OR
  out_.push_back(0);     // not striped
  out_.push_back(0);

  length_at_ = segment_header(out_, 1, kImmediateGenericRegion, 0);
  put32(out_, width);  // region segment information: the whole page
  put32(out_, height);
  put32(out_, 0);
  put32(out_, 0);
  out_.push_back(0);     // combination OR
  out_.push_back(0x08);  // arithmetic coding, template 0, TPGDON
  static const int8_t kAt[8] = {3, -1, -3, -1, 2, -2, -2, -2};
  for (int8_t v : kAt) out_.push_back(static_cast<uint8_t>(v));
}

bool GenericRegionEncoder::put(const uint8_t* row) {
  if (rows_done_ >= height_) return false;
  std::memcpy(current_, row, row_bytes_);
  current_[row_bytes_ - 1] &= last_mask_;
  const bool typical = std::memcmp(current_, above1_, row_bytes_) == 0;
  coder_.encode(contexts_[kTypicalContext], typical != typical_ ? 1 : 0);
  typical_ = typical;
  if (!typical) {
    if (path_ == Path::fast) {
      code_row_fast();
    } else {
      code_row_plain();
    }
  }
  uint8_t* oldest = above2_;
  above2_ = above1_;
  above1_ = current_;
  current_ = oldest;
  ++rows_done_;
  return true;
}

void GenericRegionEncoder::code_row_plain() {
  // Each row is held with a zero byte before it, so the bytes around any byte of the row can be
  // read. For the 8 pixels of byte b, 24 bits of a row above, from byte b - 1 to b + 1, hold every
  // window: pixel x = 8b + k is bit 15 - k, so the window of row y-1 from x-3 to x+3 ends at bit
  // 12 - k and that of row y-2 from x-2 to x+2 at bit 13 - k.
  // From the zero byte before each row above: byte b of the row is [b + 1].
  const uint8_t* r2 = above2_ - 1;
  const uint8_t* r1 = above1_ - 1;
  const uint8_t* r0 = current_;
  MqContext* contexts = contexts_.data();
  // The coder in a local for the row: its registers can stay in the processor's registers.
  MqEncoder coder = coder_;
  uint32_t w0 = 0;
  uint32_t x = 0;
  for (size_t b = 0; x < width_; ++b) {
    const uint32_t v1 = (uint32_t{r1[b]} << 16) | (uint32_t{r1[b + 1]} << 8) | r1[b + 2];
    const uint32_t v2 = (uint32_t{r2[b]} << 16) | (uint32_t{r2[b + 1]} << 8) | r2[b + 2];
    const uint32_t here = r0[b];
    const int end = width_ - x < 8 ? static_cast<int>(width_ - x) : 8;
    for (int k = 0; k < end; ++k) {
      const uint32_t context =
          (((v2 >> (13 - k)) & 0x1Fu) << 11) | (((v1 >> (12 - k)) & 0x7Fu) << 4) | w0;
      const uint32_t bit = (here >> (7 - k)) & 1u;
      coder.encode(contexts[context], static_cast<int>(bit));
      w0 = ((w0 << 1) | bit) & 0xFu;
    }
    x += static_cast<uint32_t>(end);
  }
  coder_ = coder;
}

void GenericRegionEncoder::code_row_fast() {
  // Pixel x of a row is pixel x + 8 from the zero byte before it, so the pixels left of the page
  // (down to x = -8) read as white, as do those right of it up to the loads' reach.
  const uint8_t* r2 = above2_ - 1;
  const uint8_t* r1 = above1_ - 1;
  const uint8_t* r0 = current_ - 1;
  MqContext* contexts = contexts_.data();
  MqEncoder coder = coder_;
  const uint32_t width = width_;
  // The context of pixel x, formed whole: row y-2 from x-2, row y-1 from x-3, row y from x-4.
  const auto context_at = [&](uint32_t x) {
    return static_cast<uint32_t>((load64(r2, x + 6) >> 59) << 11 | (load64(r1, x + 5) >> 57) << 4 |
                                 load64(r0, x + 4) >> 60);
  };
  uint32_t c = context_at(0);
  uint32_t x = 0;
  while (x < width) {
    if ((c == 0 || c == 0xFFFF) && (contexts[c] & 1u) == (c & 1u)) {
      const uint32_t n = run_in_context(r0, r1, r2, x, width - x, c & 1u);
      if (n > 0) {
        coder.encode_mps_run(contexts[c], n);
        x += n;
        if (x >= width) break;
        c = context_at(x);
        continue;
      }
    }
    // Up to 32 pixels from words loaded once: the pixel coded, and those entering the windows.
    uint64_t w0 = load64(r0, x + 8);
    uint64_t w1 = load64(r1, x + 12);
    uint64_t w2 = load64(r2, x + 11);
    const uint32_t end = std::min(width, x + 32);
    while (x < end) {
      const uint32_t bit = static_cast<uint32_t>(w0 >> 63);
      coder.encode_fast(contexts[c], bit);
      c = ((c << 1) & 0xF7EEu) | static_cast<uint32_t>(w2 >> 63) << 11 |
          static_cast<uint32_t>(w1 >> 63) << 4 | bit;
      w0 <<= 1;
      w1 <<= 1;
      w2 <<= 1;
      ++x;
      if (c == 0 || c == 0xFFFF) break;
    }
  }
  coder_ = coder;
}

bool GenericRegionEncoder::finish(std::vector<uint8_t>& stream) {
  if (rows_done_ != height_ || height_ == 0) return false;
  coder_.flush();
  // 0xFFFFFFFF would mean a length given at the end instead, so the code must stay below it.
  const size_t length = out_.size() - (length_at_ + 4);
  if (length >= 0xFFFFFFFFu) return false;
  for (int i = 0; i < 4; ++i) {
    out_[length_at_ + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (24 - 8 * i));
  }
  stream = std::move(out_);
  out_.clear();
  height_ = 0;
  return true;
}

}  // namespace abic::jbig2
