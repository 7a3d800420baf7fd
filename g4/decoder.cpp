// Group 4 decoding (ITU-T T.6): the modes of each row read against the changes of the row above,
// as the encoder (encoder.cpp) explains them, with both rows held as lists of changes.
//
// Code words are found by table: the next 7 bits give the mode, the next 12 (white) or 13
// (black) bits a run's word, each table entry holding what the word means and its length; the
// tables are made once from the code lists (codes.h). A row's changes are read off the modes:
// a vertical mode puts one change at b1 + offset, a horizontal mode two after the two runs, a
// pass none. Each change to white ends a black span, which is set in the row there and then
// (one OR of a 64-bit window for a span of up to 56 pixels), and the row's changes become the
// next row's reference.
#include "decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "changes.h"
#include "codes.h"

namespace abic::g4 {

namespace {

enum Mode : uint8_t { kNoMode = 0, kModePass, kModeHorizontal, kModeVertical };

struct ModeEntry {
  uint8_t mode = kNoMode;
  int8_t offset = 0;  // vertical: a1 - b1
  uint8_t length = 0;
};

struct RunEntry {
  int16_t run = 0;     // a makeup word's run is 64 or more
  uint8_t length = 0;  // 0: no word starts with these bits
};

struct Tables {
  std::array<ModeEntry, 128> mode{};
  std::array<RunEntry, 1 << 12> white{};
  std::array<RunEntry, 1 << 13> black{};

  Tables() {
    const auto add_mode = [this](Code c, uint8_t m, int8_t offset) {
      const int spare = 7 - c.length;
      for (int tail = 0; tail < (1 << spare); ++tail) {
        mode[static_cast<size_t>(c.bits << spare | tail)] = {m, offset, c.length};
      }
    };
    add_mode(kPass, kModePass, 0);
    add_mode(kHorizontal, kModeHorizontal, 0);
    for (int d = -3; d <= 3; ++d) {
      add_mode(kVertical[static_cast<size_t>(d + 3)], kModeVertical, static_cast<int8_t>(d));
    }
    const auto add_run = [](auto& table, int bits, Code c, int run) {
      const int spare = bits - c.length;
      for (int tail = 0; tail < (1 << spare); ++tail) {
        table[static_cast<size_t>(c.bits << spare | tail)] = {static_cast<int16_t>(run), c.length};
      }
    };
    for (int n = 0; n < 64; ++n) {
      add_run(white, 12, kWhiteTerminating[static_cast<size_t>(n)], n);
      add_run(black, 13, kBlackTerminating[static_cast<size_t>(n)], n);
    }
    for (int k = 1; k <= 40; ++k) {
      add_run(white, 12, kWhiteMakeup[static_cast<size_t>(k - 1)], 64 * k);
      add_run(black, 13, kBlackMakeup[static_cast<size_t>(k - 1)], 64 * k);
    }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

// Sets pixels [a, b) of the row black.
inline void set_span(uint8_t* row, int32_t a, int32_t b) {
  if (a >= b) return;
  const auto first = static_cast<size_t>(a >> 3);
  const auto last = static_cast<size_t>((b - 1) >> 3);
  const auto head = static_cast<uint8_t>(0xFF >> (a & 7));
  const auto tail = static_cast<uint8_t>(0xFF << (7 - ((b - 1) & 7)));
  if (first == last) {
    row[first] |= static_cast<uint8_t>(head & tail);
    return;
  }
  row[first] |= head;
  if (last > first + 1) std::memset(row + first + 1, 0xFF, last - first - 1);
  row[last] |= tail;
}

// Sets pixels [a, b) of the row black, the row having 8 bytes of room after its last: a span of
// up to 56 pixels (most of them) is one OR of a 64-bit window.
inline void set_span_padded(uint8_t* row, int32_t a, int32_t b) {
  const int32_t n = b - a;
  if (n > 56) return set_span(row, a, b);
  if (n <= 0) return;
  uint8_t* p = row + (a >> 3);
  const int off = a & 7;
  const uint64_t mask = (~uint64_t{0} >> off) & ~(~uint64_t{0} >> (off + n));
  uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::little) {
    w |= __builtin_bswap64(mask);
  } else {
    w |= mask;
  }
  std::memcpy(p, &w, 8);
}

}  // namespace

// The bits of a block, most significant first, taken 64 at a time where the data allows; past
// its end zeros are read, and within() tells whether the bits used lie inside it.
struct Decoder::Bits {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t next = 0;   // next byte of data to take into buf
  uint64_t buf = 0;  // bits taken, left-aligned
  int avail = 0;     // how many

  void refill() {
    // A mode word and the words of a run are at most 13 bits each: refilled below 32.
    if (avail >= 32) return;
    if (next < size && size - next >= 8) {
      // Eight bytes at once, of which the whole ones that fit count as taken; the bits of the
      // next one that also came in are taken again with it, in the same places.
      uint64_t word;
      std::memcpy(&word, data + next, 8);
      if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
      buf |= word >> avail;
      next += static_cast<size_t>((63 - avail) >> 3);
      avail |= 56;
      return;
    }
    while (avail <= 56) {
      const uint64_t byte = next < size ? data[next] : 0;
      ++next;
      buf |= byte << (56 - avail);
      avail += 8;
    }
  }
  uint64_t peek(int n) const { return buf >> (64 - n); }
  void skip(int n) {
    buf <<= n;
    avail -= n;
  }
  bool within() const { return next * 8 - static_cast<size_t>(avail) <= size * 8; }
};

namespace {

// The length of the next run of the colour, or -1 when its words are not a run up to `width`.
inline int32_t read_run(Decoder::Bits& b, const Tables& t, bool black, int32_t width) {
  int64_t total = 0;
  for (;;) {
    b.refill();
    const RunEntry e = black ? t.black[b.peek(13)] : t.white[b.peek(12)];
    if (e.length == 0) return -1;
    b.skip(e.length);
    total += e.run;
    if (total > width) return -1;
    if (e.run < 64) return static_cast<int32_t>(total);
  }
}

}  // namespace

Decoder::Decoder() : bits_(std::make_unique<Bits>()) {}
Decoder::~Decoder() = default;

void Decoder::begin(int32_t width, const uint8_t* data, size_t size) {
  tables();
  width_ = width;
  // Each change of a row takes a word of at least one bit, and past the data's end zeros give
  // no word after seven bits: a row has at most width and at most 8 * size + 8 changes, and the
  // lists need no more room than that (and the marks), however wide the rows.
  const uint64_t most = std::min<uint64_t>(static_cast<uint64_t>(width), uint64_t{size} * 8 + 8);
  limit_ = static_cast<int64_t>(most) + 2;
  const size_t entries = static_cast<size_t>(limit_) + 2 * kEndMarks;
  ref_.assign(entries, width);
  cur_.assign(entries, width);
  row_.assign((static_cast<size_t>(width) + 7) / 8 + 8, 0);
  *bits_ = Bits{};
  bits_->data = data;
  bits_->size = size;
  failed_ = false;
}

bool Decoder::row(uint8_t* out) {
  if (failed_) return false;
  failed_ = true;  // until the row is whole
  const Tables& t = tables();
  const int32_t width = width_;
  const int64_t limit = limit_;  // at most limit + 1 changes, then the marks
  const int32_t* r = ref_.data();
  int32_t* c = cur_.data();
  int32_t a0 = -1;  // before the first pixel at the start
  int32_t i = 0;    // changes of the row so far
  int32_t jb = 0;   // index in r of the first reference change after a0
  Bits b = *bits_;
  // The row is filled as its changes come, in the decoder's own row, which has room for the
  // 64-bit windows, and copied out once whole: each change to white ends a black span.
  const size_t bytes = (static_cast<size_t>(width) + 7) / 8;
  uint8_t* row = row_.data();
  std::memset(row, 0, bytes);
  for (;;) {
    const int32_t j = jb + ((jb ^ i) & 1);
    const int32_t b1 = r[j];
    b.refill();
    const ModeEntry m = t.mode[b.peek(7)];
    b.skip(m.length);
    if (i >= limit) return false;
    if (m.mode == kModeVertical) {
      const int32_t a1 = b1 + m.offset;
      if (a1 > width || a1 <= a0) return false;
      c[i] = a1;
      if (i & 1) set_span_padded(row, c[i - 1], a1);
      ++i;
      a0 = a1;
    } else if (m.mode == kModePass) {
      const int32_t b2 = r[j + 1];
      if (b2 >= width) return false;
      a0 = b2;
    } else if (m.mode == kModeHorizontal) {
      // The first run of a row is counted from its first pixel.
      const bool black = (i & 1) != 0;
      const int32_t run1 = read_run(b, t, black, width);
      if (run1 < 0) return false;
      const int32_t run2 = read_run(b, t, !black, width);
      if (run2 < 0) return false;
      const int64_t a1 = int64_t{a0 < 0 ? 0 : a0} + run1;
      const int64_t a2 = a1 + run2;
      if (a2 > width || a1 <= a0 || (run2 == 0 && a1 < width)) return false;
      c[i] = static_cast<int32_t>(a1);
      c[i + 1] = static_cast<int32_t>(a2);
      if (black) {
        set_span_padded(row, c[i - 1], c[i]);
      } else {
        set_span_padded(row, c[i], c[i + 1]);
      }
      i += 2;
      a0 = static_cast<int32_t>(a2);
    } else {
      return false;
    }
    if (a0 >= width) break;
    while (r[jb] <= a0) ++jb;
  }
  // The row's words must lie within the data.
  if (!b.within()) return false;
  *bits_ = b;
  for (int32_t k = 0; k < kEndMarks; ++k) c[i + k] = width;
  // A row whose last change is to black is black to its end.
  if (i & 1) set_span(row, c[i - 1], width);
  std::memcpy(out, row, bytes);
  std::swap(ref_, cur_);
  failed_ = false;
  return true;
}

}  // namespace abic::g4
