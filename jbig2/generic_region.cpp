// Lossless JBIG2 generic region coding (T.88 6.2), the way this project's pages use it.
//
// Each pixel, from the top row down and left to right, is coded by the MQ coder in one of up to
// 65,536 contexts, the context being pixels already coded around it (pixels outside the page count
// as white, 0). Template 0 takes 16 of them:
//
//        row y - 2:            A4  x-1  x   x+1  A3
//        row y - 1:       A2  x-2  x-1  x   x+1  x+2  A1
//        row y:      x-4  x-3  x-2  x-1  ?
//
// drawn with its adaptive pixels at their nominal places A1 = (x+3, y-1), A2 = (x-3, y-1),
// A3 = (x+2, y-2), A4 = (x-2, y-2); the stream may put each anywhere above the pixel or left of
// it on its row, up to 128 pixels away. The context number's bits, from bit 15 down, are A4,
// (x-1, y-2) to (x+1, y-2), A3, A2, (x-2, y-1) to (x+2, y-1), A1, then (x-4, y) to (x-1, y) in
// bits 3 to 0. Templates 1 to 3 are smaller forms with one adaptive pixel (see kLayouts). In each,
// the fixed pixels of a row are contiguous and take contiguous bits, the leftmost pixel in the
// highest: a window that moves one pixel along, and one bit up, per pixel coded.
//
// Typical prediction (TPGDON), where on: before each row one decision, in a fixed context of the
// template, says whether the row's "typical" state changed since the row before; a row is typical
// when it equals the row above it (the row above the first is white). A typical row's pixels are
// not coded: the decoder copies the row above.
//
// Two ways to code a row give the same decisions. The plain one forms each pixel's context from
// its pixels one by one. The fast one keeps the context in a register and moves it along: each
// step shifts it left one place, drops the pixel that left each window, brings in the pixel that
// entered and sets the adaptive pixels' bits, all taken from 64-bit words of the rows loaded
// ahead. Where the context is all white (or all black) and the pixel is its MPS, the run of pixels
// that stay in that context (found a word at a time in the rows) is coded in one step of the MQ
// coder.
//
// The choice (choose_template, begin_choosing): the page's first rows, up to kSampleBytes, are
// held; a sample of bands of them is coded with two candidates: template 0 with adaptive pixels
// reaching three rows up (what text and line art gain from), and with pixels 4 and 8 away (what
// halftone and dithered pages repeat at), which is taken only where it codes the sample clearly
// shorter. The tool's pages are coded with the nominal template (begin), which every PDF reader
// decodes.
//
// The stream: segment 0, page information (the page's size and resolution, "eventually
// lossless", white default pixel, no striping), and segment 1, an immediate generic region
// covering the whole page with the coded data, whose length the header gives, ending with the MQ
// coder's 0xFF 0xAC marker. Both belong to page 1 and refer to no other segment.
#include "generic_region.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace abic::jbig2 {

namespace {

constexpr uint8_t kPageInformation = 48;
constexpr uint8_t kImmediateGenericRegion = 38;
// Zero bytes held before and after each row: adaptive pixels reach 128 pixels (16 bytes) either
// side, and the fast coder's 64-bit loads up to 9 bytes and 56 pixels further.
constexpr size_t kBefore = 24;
constexpr size_t kAfter = 48;
// Pixel x of a row is bit kOrigin + x of the row as held, from its first zero byte.
constexpr int64_t kOrigin = 8 * kBefore;

// The fixed pixels of a template on one row: x + lo to x + hi of row y + dy, pixel x + hi in bit
// `bit` of the context and each one left of it in the bit above.
struct Window {
  int dy, lo, hi, bit;
};

struct Layout {
  int windows;  // the last is always row y, ending at x - 1
  Window window[3];
  int at_bit[4];     // the adaptive pixels' bits, A1 first
  uint32_t typical;  // the typical prediction decision's context
  uint32_t all;      // the context with every pixel black
};

constexpr Layout kLayouts[4] = {
    {3, {{-2, -1, 1, 12}, {-1, -2, 2, 5}, {0, -4, -1, 0}}, {4, 10, 11, 15}, 0x9B25, 0xFFFF},
    {3, {{-2, -1, 2, 9}, {-1, -2, 2, 4}, {0, -3, -1, 0}}, {3, 0, 0, 0}, 0x0795, 0x1FFF},
    {3, {{-2, -1, 1, 7}, {-1, -2, 1, 3}, {0, -2, -1, 0}}, {2, 0, 0, 0}, 0x00E5, 0x03FF},
    {2, {{-1, -3, 1, 5}, {0, -4, -1, 0}, {}}, {4, 0, 0, 0}, 0x0195, 0x03FF},
};

// The 64 pixels of a held row from bit p on (p = kOrigin + x for pixel x), the first in the most
// significant bit. Of those, the first 57 are whole (a load reads the byte with bit p and the 7
// after it).
inline uint64_t load64(const uint8_t* row, int64_t p) {
  uint64_t w;
  std::memcpy(&w, row + (p >> 3), 8);
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  return w << (p & 7);
}

inline uint32_t pixel(const uint8_t* row, int64_t p) {
  return (row[p >> 3] >> (7 - (p & 7))) & 1u;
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

// Template 0's adaptive pixels that, at their nominal places, extend a window by one pixel: A1
// (x+3, y-1) and A2 (x-3, y-1) that of row y-1, A3 (x+2, y-2) and A4 (x-2, y-2) that of row y-2.
// Bit k of `absorbed` says that adaptive pixel k + 1 is there: the fast coder then moves it
// along with the window instead of setting it apart.
constexpr Layout layout_of(unsigned n, unsigned absorbed) {
  Layout l = kLayouts[n];
  if (n != 0) return l;
  if ((absorbed & 1u) != 0) {
    l.window[1].hi = 3;
    l.window[1].bit = 4;
  }
  if ((absorbed & 2u) != 0) l.window[1].lo = -3;
  if ((absorbed & 4u) != 0) {
    l.window[0].hi = 2;
    l.window[0].bit = 11;
  }
  if ((absorbed & 8u) != 0) l.window[0].lo = -2;
  return l;
}

constexpr int8_t kAbsorbable[8] = {3, -1, -3, -1, 2, -2, -2, -2};

// One row by the fast form, for template N with the adaptive pixels in `Absorbed` moved with the
// windows: see the top of the file.
template <unsigned N, unsigned Absorbed>
void code_row_fast_t(const uint8_t* const* ring, uint32_t width, const RegionTemplate& t,
                     MqContext* contexts, MqEncoder& coder_out) {
  constexpr Layout L = layout_of(N, Absorbed);
  constexpr int kAbove = L.windows - 1;  // windows above the current row
  constexpr int kAt = N == 0 ? 4 : 1;
  constexpr Window cur_window = L.window[L.windows - 1];
  constexpr auto apart = [](int k) { return ((Absorbed >> k) & 1u) == 0; };
  uint32_t keep = 0;
  for (int w = 0; w < L.windows; ++w) {
    const Window& v = L.window[w];
    keep |= ((1u << (v.hi - v.lo)) - 1) << (v.bit + 1);
  }
  const uint8_t* above[2] = {};
  for (int w = 0; w < kAbove; ++w) above[w] = ring[-L.window[w].dy];
  const uint8_t* at_row[4] = {};
  int64_t at_x[4] = {};
  for (int k = 0; k < kAt; ++k) {
    if (!apart(k)) continue;
    at_row[k] = ring[-t.at[2 * k + 1]];
    at_x[k] = kOrigin + t.at[2 * k];
  }
  const uint8_t* r0 = ring[0];
  MqEncoder coder = coder_out;

  const auto context_at = [&](uint32_t x) {
    uint32_t c = 0;
    for (int w = 0; w < L.windows; ++w) {
      const Window& v = L.window[w];
      const uint8_t* r = w < kAbove ? above[w] : r0;
      c |= static_cast<uint32_t>(load64(r, kOrigin + x + v.lo) >> (63 - (v.hi - v.lo))) << v.bit;
    }
    for (int k = 0; k < kAt; ++k) {
      if (!apart(k)) continue;
      c |= static_cast<uint32_t>(load64(at_row[k], at_x[k] + x) >> 63) << L.at_bit[k];
    }
    return c;
  };
  // The run from pixel x on of pixels coded in the all-white (v = 0) or all-black (v = 1)
  // context, up to `limit`. Pixel x + i is in that context and of its colour while pixel x + i is
  // v and, for i > 0, each pixel that entered the context since x is v too: x + i + hi of each
  // window above and x + i + (its x) of each adaptive pixel, bit i of one word of each. For i = 0
  // those pixels are in the context already, so of colour v.
  const auto run_in_context = [&](uint32_t x, uint32_t limit, uint32_t v) {
    uint32_t n = 0;
    const uint64_t flip = v != 0 ? ~uint64_t{0} : 0;
    while (n < limit) {
      uint64_t other = load64(r0, kOrigin + x + n) ^ flip;
      for (int w = 0; w < kAbove; ++w) {
        other |= load64(above[w], kOrigin + x + n + L.window[w].hi) ^ flip;
      }
      for (int k = 0; k < kAt; ++k) {
        if (apart(k)) other |= load64(at_row[k], at_x[k] + x + n) ^ flip;
      }
      // The low byte set: no more than the 56 whole pixels of the loads are counted.
      const auto z = static_cast<uint32_t>(std::countl_zero(other | 0xFF));
      n += z;
      if (z < 56) break;
    }
    return std::min(n, limit);
  };

  uint32_t c = context_at(0);
  uint32_t x = 0;
  while (x < width) {
    if ((c == 0 || c == L.all) && (contexts[c] & 1u) == (c & 1u)) {
      const uint32_t n = run_in_context(x, width - x, c & 1u);
      if (n > 0) {
        coder.encode_mps_run(contexts[c], n);
        x += n;
        if (x >= width) break;
        c = context_at(x);
        continue;
      }
    }
    // Up to 32 pixels from words loaded once: the pixel coded, those entering the windows above
    // and the adaptive pixels of the next one.
    uint64_t w0 = load64(r0, kOrigin + x);
    uint64_t wa[2] = {};
    for (int w = 0; w < kAbove; ++w) wa[w] = load64(above[w], kOrigin + x + 1 + L.window[w].hi);
    uint64_t wt[4] = {};
    for (int k = 0; k < kAt; ++k) {
      if (apart(k)) wt[k] = load64(at_row[k], at_x[k] + x + 1);
    }
    const uint32_t end = std::min(width, x + 32);
    static_assert(cur_window.bit == 0 && cur_window.hi == -1);
    while (x < end) {
      const auto bit = static_cast<uint32_t>(w0 >> 63);
      coder.encode_fast(contexts[c], bit);
      c = ((c << 1) & keep) | bit;
      w0 <<= 1;
      for (int w = 0; w < kAbove; ++w) {
        c |= static_cast<uint32_t>(wa[w] >> 63) << L.window[w].bit;
        wa[w] <<= 1;
      }
      for (int k = 0; k < kAt; ++k) {
        if (!apart(k)) continue;
        c |= static_cast<uint32_t>(wt[k] >> 63) << L.at_bit[k];
        wt[k] <<= 1;
      }
      ++x;
      if (c == 0 || c == L.all) break;
    }
  }
  coder_out = coder;
}

}  // namespace

RegionTemplate RegionTemplate::nominal(uint8_t number) {
  RegionTemplate t;
  t.number = number;
  if (number != 0) t.at = {static_cast<int8_t>(number == 1 ? 3 : 2), -1, 0, 0, 0, 0, 0, 0};
  return t;
}

bool RegionTemplate::valid() const {
  if (number > 3) return false;
  for (int k = 0; k < adaptive_pixels(); ++k) {
    const int x = at[2 * k];
    const int y = at[2 * k + 1];
    if (y > 0 || (y == 0 && x >= 0)) return false;
  }
  return true;
}

struct GenericRegionEncoder::Held {
  uint32_t capacity = 0;  // rows
  uint32_t count = 0;
  std::vector<uint8_t> rows;
};

GenericRegionEncoder::GenericRegionEncoder(Path path) : path_(path), coder_(&out_) {}
GenericRegionEncoder::~GenericRegionEncoder() = default;
void GenericRegionEncoder::begin(uint32_t width, uint32_t height, uint32_t x_ppm, uint32_t y_ppm) {
  begin(width, height, x_ppm, y_ppm, RegionTemplate::nominal(0));
}

void GenericRegionEncoder::begin_choosing(uint32_t width, uint32_t height, uint32_t x_ppm,
                                          uint32_t y_ppm) {
  begin(width, height, x_ppm, y_ppm, RegionTemplate::nominal(0));
  // Hold the first rows to choose from; the page is begun again once they are in.
  held_ = std::make_unique<Held>();
  held_->capacity = static_cast<uint32_t>(
      std::min<size_t>(height, std::max<size_t>(1, kSampleBytes / row_bytes_)));
}

void GenericRegionEncoder::begin(uint32_t width, uint32_t height, uint32_t x_ppm, uint32_t y_ppm,
                                 const RegionTemplate& region_template) {
  width_ = width;
  height_ = height;
  x_ppm_ = x_ppm;
  y_ppm_ = y_ppm;
  rows_in_ = 0;
  row_bytes_ = (static_cast<size_t>(width) + 7) / 8;
  const unsigned rest = width % 8;
  last_mask_ = rest == 0 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - rest));
  held_.reset();
  if (!region_template.valid()) {
    throw std::invalid_argument("not a valid JBIG2 generic region template");
  }
  start(region_template);
}

void GenericRegionEncoder::start(const RegionTemplate& region_template) {
  template_ = region_template;
  typical_ = false;
  // The rows the adaptive pixels reach, and at least the two the fixed pixels do, above the
  // current one.
  int reach = 2;
  for (int k = 0; k < template_.adaptive_pixels(); ++k) {
    reach = std::max(reach, -template_.at[2 * k + 1]);
  }
  const size_t stride = kBefore + row_bytes_ + kAfter;
  const size_t count = static_cast<size_t>(reach) + 1;
  rows_.assign(count * stride, 0);
  ring_.resize(count);
  for (size_t k = 0; k < count; ++k) ring_[k] = rows_.data() + k * stride;
  white_rows_ = count - 1;  // the rows above the page
  contexts_.assign(65536, 0);
  out_.clear();
  coder_ = MqEncoder(&out_);

  segment_header(out_, 0, kPageInformation, 19);
  put32(out_, width_);
  put32(out_, height_);
  put32(out_, x_ppm_);
  put32(out_, y_ppm_);
  out_.push_back(0x01);  // eventually lossless; default pixel 0; combination OR
  out_.push_back(0);     // not striped
  out_.push_back(0);

  const int at_bytes = 2 * template_.adaptive_pixels();
  length_at_ = segment_header(out_, 1, kImmediateGenericRegion, 0);
  put32(out_, width_);  // region segment information: the whole page
  put32(out_, height_);
  put32(out_, 0);
  put32(out_, 0);
  out_.push_back(0);  // combination OR
  // Arithmetic coding, the template in bits 1-2, TPGDON in bit 3.
  out_.push_back(static_cast<uint8_t>(template_.number << 1 | (template_.typical ? 0x08 : 0)));
  for (int i = 0; i < at_bytes; ++i) out_.push_back(static_cast<uint8_t>(template_.at[i]));
}

bool GenericRegionEncoder::put(const uint8_t* row) {
  if (rows_in_ >= height_) return false;
  ++rows_in_;
  if (held_ != nullptr) {
    Held& h = *held_;
    h.rows.resize(static_cast<size_t>(h.count + 1) * row_bytes_);
    uint8_t* to = h.rows.data() + static_cast<size_t>(h.count) * row_bytes_;
    std::memcpy(to, row, row_bytes_);
    to[row_bytes_ - 1] &= last_mask_;
    if (++h.count == h.capacity) choose_and_code_held();
    return true;
  }
  code_row(row);
  return true;
}

void GenericRegionEncoder::choose_and_code_held() {
  const std::unique_ptr<Held> h = std::move(held_);
  start(choose_template(h->rows.data(), row_bytes_, width_, h->count));
  for (uint32_t y = 0; y < h->count; ++y) code_row(h->rows.data() + y * row_bytes_);
}

void GenericRegionEncoder::code_row(const uint8_t* row) {
  // The oldest row held becomes the current one.
  std::rotate(ring_.begin(), ring_.end() - 1, ring_.end());
  uint8_t* current = ring_[0] + kBefore;
  std::memcpy(current, row, row_bytes_);
  current[row_bytes_ - 1] &= last_mask_;
  const bool white = current[0] == 0 && std::memcmp(current, current + 1, row_bytes_ - 1) == 0;
  white_rows_ = white ? white_rows_ + 1 : 0;
  if (template_.typical) {
    const bool typical = std::memcmp(current, ring_[1] + kBefore, row_bytes_) == 0;
    coder_.encode(contexts_[kLayouts[template_.number].typical], typical != typical_ ? 1 : 0);
    typical_ = typical;
    if (typical) return;
  }
  if (path_ == Path::fast) {
    code_row_fast();
  } else {
    code_row_plain();
  }
}

void GenericRegionEncoder::code_row_plain() {
  const Layout& l = kLayouts[template_.number];
  const uint8_t* const* ring = ring_.data();
  MqContext* contexts = contexts_.data();
  // The coder in a local for the row: its registers can stay in the processor's registers.
  MqEncoder coder = coder_;
  for (int64_t x = 0; x < width_; ++x) {
    uint32_t context = 0;
    for (int w = 0; w < l.windows; ++w) {
      const Window& v = l.window[w];
      for (int k = v.lo; k <= v.hi; ++k) {
        context |= pixel(ring[-v.dy], kOrigin + x + k) << (v.bit + v.hi - k);
      }
    }
    for (int k = 0; k < template_.adaptive_pixels(); ++k) {
      context |= pixel(ring[-template_.at[2 * k + 1]], kOrigin + x + template_.at[2 * k])
                 << l.at_bit[k];
    }
    coder.encode(contexts[context], static_cast<int>(pixel(ring[0], kOrigin + x)));
  }
  coder_ = coder;
}

namespace {

using FastRow = void (*)(const uint8_t* const*, uint32_t, const RegionTemplate&, MqContext*,
                         MqEncoder&);

template <unsigned... A>
constexpr std::array<FastRow, sizeof...(A)> template0_rows(std::integer_sequence<unsigned, A...>) {
  return {&code_row_fast_t<0, A>...};
}

constexpr std::array<FastRow, 16> kTemplate0Rows =
    template0_rows(std::make_integer_sequence<unsigned, 16>{});

}  // namespace

void GenericRegionEncoder::code_row_fast() {
  // A white row under as many white rows as the template reaches: every pixel is white in the
  // all-white context, one run.
  if (white_rows_ >= ring_.size() && (contexts_[0] & 1u) == 0) {
    coder_.encode_mps_run(contexts_[0], width_);
    return;
  }
  const uint8_t* const* ring = ring_.data();
  switch (template_.number) {
    case 0: {
      unsigned absorbed = 0;
      for (unsigned k = 0; k < 4; ++k) {
        if (template_.at[2 * k] == kAbsorbable[2 * k] &&
            template_.at[2 * k + 1] == kAbsorbable[2 * k + 1]) {
          absorbed |= 1u << k;
        }
      }
      kTemplate0Rows[absorbed](ring, width_, template_, contexts_.data(), coder_);
      break;
    }
    case 1:
      code_row_fast_t<1, 0>(ring, width_, template_, contexts_.data(), coder_);
      break;
    case 2:
      code_row_fast_t<2, 0>(ring, width_, template_, contexts_.data(), coder_);
      break;
    default:
      code_row_fast_t<3, 0>(ring, width_, template_, contexts_.data(), coder_);
      break;
  }
}

bool GenericRegionEncoder::finish(std::vector<uint8_t>& stream) {
  if (rows_in_ != height_ || height_ == 0 || held_ != nullptr) return false;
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

namespace {

// Template 0 with adaptive pixels at the given places.
constexpr RegionTemplate at0(int8_t x1, int8_t y1, int8_t x2, int8_t y2, int8_t x3, int8_t y3,
                             int8_t x4, int8_t y4, bool typical) {
  RegionTemplate t;
  t.typical = typical;
  t.at = {x1, y1, x2, y2, x3, y3, x4, y4};
  return t;
}

// The template pages are coded with: template 0 with adaptive pixels two and three rows up
// besides the nominal A2, which text and line art gain from (about 2 % over the nominal places on
// fax pages). Typical prediction off: it saved nothing on those pages (its decision a row cost
// more than the repeated rows it skipped), and PDF.js 4 misdecodes pages that have it on with
// adaptive pixels off their nominal places, which jbig2dec and poppler decode exactly: it numbers
// the contexts of such a template in an order of its own, so the one context the typical
// prediction decision shares with the pixels' contexts is a different pixels' context there.
constexpr RegionTemplate kDefault = at0(3, -2, -3, -1, 1, -3, 0, -3, false);
// The other candidate: pixels 4 and 8 away, where halftone and dithered pages repeat.
constexpr RegionTemplate kRepeats = at0(-8, 0, 0, -4, -4, -4, 0, -8, false);

size_t code_size(const uint8_t* rows, size_t pitch, uint32_t width, uint32_t height,
                 const RegionTemplate& t) {
  GenericRegionEncoder e;
  e.begin(width, height, 0, 0, t);
  for (uint32_t y = 0; y < height; ++y) e.put(rows + y * pitch);
  std::vector<uint8_t> stream;
  e.finish(stream);
  return stream.size();
}

}  // namespace

RegionTemplate choose_template(const uint8_t* rows, size_t pitch, uint32_t width, uint32_t height) {
  // The sample: bands of kBand rows spread evenly down the rows, about kSampleRows of them in
  // all, or every row where there are fewer. So small a sample cannot tell the few per cent the
  // places of adaptive pixels make on text apart from the cost of the contexts' learning, but it
  // does tell the tenths that a pattern's repeats make; so the other candidate is taken only
  // where its sample code is shorter by kMargin.
  constexpr uint32_t kBand = 16;
  constexpr uint32_t kSampleRows = 64;
  constexpr double kMargin = 0.9;
  std::vector<uint8_t> sample;
  uint32_t sample_height = height;
  const uint8_t* from = rows;
  if (height > 2 * kSampleRows) {
    const uint32_t step = kBand * (height / kSampleRows);
    sample_height = 0;
    for (uint32_t y = 0; y < height; y += step) {
      const uint32_t n = std::min(kBand, height - y);
      sample.insert(sample.end(), rows + y * pitch, rows + (y + n) * pitch);
      sample_height += n;
    }
    from = sample.data();
  }
  const size_t usual = code_size(from, pitch, width, sample_height, kDefault);
  const size_t repeats = code_size(from, pitch, width, sample_height, kRepeats);
  return static_cast<double>(repeats) < kMargin * static_cast<double>(usual) ? kRepeats : kDefault;
}

}  // namespace abic::jbig2
