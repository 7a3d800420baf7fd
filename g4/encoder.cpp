// Group 4 encoding (ITU-T T.6), on changing elements rather than pixels.
//
// Each row is coded against the row above it (the reference; an all-white row above the first).
// With a0 the current position on the coding row (before the first pixel at the start of a
// row), a1 the next change on the coding row after a0, a2 the one after that, b1 the first
// change on the reference row after a0 to the colour opposite a0's, and b2 the next change
// there, one of three modes codes the next stretch of the row:
//   pass        b2 lies left of a1: the coding row keeps its colour under b1..b2; a0 moves to b2;
//   vertical    a1 is within 3 pixels of b1: the offset a1 - b1 alone is coded; a0 moves to a1;
//   horizontal  otherwise: the runs a0..a1 and a1..a2 are coded as run lengths; a0 moves to a2.
// The row ends when a0 reaches its width. The block ends with EOFB (two end-of-line words) and
// zero bits to the next byte. These are exactly libtiff's choices (the first row's first run is
// counted from pixel 0, a vertical mode is taken whenever |a1 - b1| <= 3 and the pass test is
// b2 < a1), so its output and this one are the same bits.
//
// Both rows are held as lists of their changes, found 64 pixels at a time (changes.h), so every
// mode is a step along two lists, and the work of a row grows with its changes rather than with
// its pixels. The list of the row just coded becomes the next row's reference.
#include "encoder.h"

#include <algorithm>

#include "changes.h"
#include "codes.h"

namespace abic::g4 {

void Encoder::begin(int32_t width) {
  width_ = width;
  // The lists start small and grow with the rows' changes (find_changes).
  ref_.assign(64 + kEndMarks, width);
  cur_.assign(64 + kEndMarks, width);
  ref_changes_ = 0;
  out_.clear();
  pos_ = 0;
  acc_ = 0;
  pending_ = 0;
}

void Encoder::reserve_bits(uint64_t bits) {
  const size_t need = pos_ + static_cast<size_t>(bits / 8) + 16;
  if (need > out_.size()) out_.resize(std::max(need, out_.size() * 2));
}

inline void Encoder::put_bits(uint32_t bits, int length) {
  acc_ = acc_ << length | bits;
  pending_ += length;
  if (pending_ >= 32) {
    pending_ -= 32;
    const auto v = static_cast<uint32_t>(acc_ >> pending_);
    uint8_t* p = out_.data() + pos_;
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
    pos_ += 4;
  }
}

inline void Encoder::put_run(int32_t run, bool black) {
  const auto& makeup = black ? kBlackMakeup : kWhiteMakeup;
  const auto& terminating = black ? kBlackTerminating : kWhiteTerminating;
  while (run >= 2560 + 64) {
    put_bits(makeup[39].bits, makeup[39].length);
    run -= 2560;
  }
  if (run >= 64) {
    const Code c = makeup[static_cast<size_t>(run >> 6) - 1];
    put_bits(c.bits, c.length);
    run &= 63;
  }
  put_bits(terminating[static_cast<size_t>(run)].bits,
           terminating[static_cast<size_t>(run)].length);
}

void Encoder::put(const uint8_t* row, bool invert) {
  const int32_t changes = find_changes(row, width_, invert, cur_);
  code_row(changes);
  std::swap(ref_, cur_);
  ref_changes_ = changes;
}

void Encoder::code_row(int32_t changes) {
  // A row takes at most one mode for each change of either row, plus one; a mode is at most
  // 3 + 2 * 13 bits, and its runs' makeup words at most 13 bits for each 2560 pixels they cover.
  reserve_bits((static_cast<uint64_t>(changes) + static_cast<uint64_t>(ref_changes_) + 2) * 29 +
               (static_cast<uint64_t>(width_) / 2560 + 2) * 26);
  const int32_t* c = cur_.data();
  const int32_t* r = ref_.data();
  const int32_t width = width_;
  int32_t a0 = 0;
  int32_t i = 0;   // index in c of a1, which is the count of changes up to a0: a0's colour
  int32_t jb = 0;  // index in r of the first reference change after a0
  int32_t a1 = c[0];
  for (;;) {
    // b1 is the first reference change after a0 whose index has a1's parity: a change to the
    // colour opposite a0's.
    const int32_t j = jb + ((jb ^ i) & 1);
    const int32_t b1 = r[j];
    const int32_t b2 = r[j + 1];
    if (b2 < a1) {
      put_bits(kPass.bits, kPass.length);
      a0 = b2;
    } else if (const int32_t d = a1 - b1; d >= -3 && d <= 3) {
      put_bits(kVertical[static_cast<size_t>(d + 3)].bits,
               kVertical[static_cast<size_t>(d + 3)].length);
      a0 = a1;
      ++i;
    } else {
      const int32_t a2 = c[i + 1];
      const bool black = (i & 1) != 0;
      put_bits(kHorizontal.bits, kHorizontal.length);
      put_run(a1 - a0, black);
      put_run(a2 - a1, !black);
      a0 = a2;
      i += 2;
    }
    if (a0 >= width) break;
    a1 = c[i];
    while (r[jb] <= a0) ++jb;
  }
}

std::vector<uint8_t> Encoder::finish() {
  reserve_bits(64);
  put_bits(kEol.bits, kEol.length);
  put_bits(kEol.bits, kEol.length);
  while (pending_ > 0) {
    const int take = std::min(pending_, 8);
    pending_ -= take;
    out_[pos_++] = static_cast<uint8_t>((acc_ >> pending_) << (8 - take));
  }
  out_.resize(pos_);
  std::vector<uint8_t> data = std::move(out_);
  out_ = {};
  pos_ = 0;
  return data;
}

}  // namespace abic::g4
