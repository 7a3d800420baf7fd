// Changing elements of a bi-level row: the positions where a pixel differs from the one on its
// left, the pixel left of the row counting as white. They are what Group 4 codes, and they are
// found here 64 pixels at a time: a word of the row XORed with itself moved one pixel right has a
// set bit at each change, and the set bits are read off with a count of leading zeros, so a run
// of one colour costs one test a word.
#ifndef ABIC_G4_CHANGES_H
#define ABIC_G4_CHANGES_H

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace abic::g4 {

// Room the change lists keep after their last change for the row-end marks.
inline constexpr int32_t kEndMarks = 4;

// Writes the changes of the `width`-pixel row (leftmost pixel in the most significant bit of the
// first byte; a set bit black, or white when `invert`) to `list` in increasing order, then
// kEndMarks copies of `width`. The list grows as the changes need (so a row of few changes holds
// little memory however wide it is); bits after the last pixel are not read as pixels. Returns
// the number of changes. Throws std::bad_alloc when the list cannot grow.
inline int32_t find_changes(const uint8_t* row, int32_t width, bool invert,
                            std::vector<int32_t>& list) {
  const size_t bytes = (static_cast<size_t>(width) + 7) / 8;
  const uint64_t flip = invert ? ~uint64_t{0} : 0;
  int32_t n = 0;
  uint64_t carry = 0;  // the last pixel of the previous word, in the top bit
  int32_t* out = list.data();
  size_t room = list.size();
  for (size_t at = 0; at < bytes; at += 8) {
    // A word adds up to 64 changes, and the marks follow the last.
    if (static_cast<size_t>(n) + 64 + kEndMarks > room) {
      list.resize(std::max<size_t>(2 * room, static_cast<size_t>(n) + 64 + kEndMarks));
      out = list.data();
      room = list.size();
    }
    uint64_t word;
    const size_t take = bytes - at < 8 ? bytes - at : 8;
    if (take == 8) {
      std::memcpy(&word, row + at, 8);
      if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    } else {
      word = 0;
      for (size_t i = 0; i < take; ++i) word |= uint64_t{row[at + i]} << (56 - 8 * i);
    }
    word ^= flip;
    const uint64_t pixels_left = static_cast<uint64_t>(width) - at * 8;
    if (pixels_left < 64) word &= ~(~uint64_t{0} >> pixels_left);
    uint64_t d = word ^ (word >> 1 | carry);
    carry = word << 63;
    const auto base = static_cast<int32_t>(at * 8);
    while (d != 0) {
      const int k = std::countl_zero(d);
      out[n++] = base + k;
      d &= ~(uint64_t{1} << 63 >> k);
    }
  }
  // A change found at the row's width (a row ending black, whose pad bits read white) is not one.
  if (n > 0 && out[n - 1] >= width) --n;
  for (int32_t i = 0; i < kEndMarks; ++i) out[n + i] = width;
  return n;
}

}  // namespace abic::g4

#endif
