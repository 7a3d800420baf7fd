/*
 * Keeps the first two distinct colours of a page and notes when a third appears; parts gathered
 * separately are joined by merging their pairs.
 */
#include "colour_pair.h"

#include <cstdio>

namespace abic::imageio {

namespace {

// Scales to 0..255, rounding to nearest: 512 of 1023 gives (130560 + 511) / 1023 = 128.
uint32_t eight_bits(uint32_t v, uint32_t maxval) {
  return maxval == 0 ? 0 : (v * 255 + maxval / 2) / maxval;
}

std::string hex(uint32_t rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(rgb & 0xFFFFFF));
  return text;
}

}  // namespace

// see() has already ruled out both stored keys, so a full pair here means a third colour.
void ColourPair::add(uint64_t key, uint32_t r, uint32_t g, uint32_t b, uint32_t maxval,
                     uint8_t level) {
  if (count_ == 2) {
    many_ = true;
    return;
  }
  key_[count_] = key;
  rgb8_[count_] = eight_bits(r, maxval) << 16 | eight_bits(g, maxval) << 8 | eight_bits(b, maxval);
  level_[count_] = level;
  ++count_;
}

void ColourPair::merge(const ColourPair& other) {
  if (other.many_) many_ = true;
  for (int i = 0; i < other.count_ && !many_; ++i) {
    // Keys hold raw samples, so equal colours match only if both parts share one maxval.
    if ((count_ > 0 && key_[0] == other.key_[i]) || (count_ > 1 && key_[1] == other.key_[i])) {
      continue;
    }
    if (count_ == 2) {
      many_ = true;
      break;
    }
    key_[count_] = other.key_[i];
    rgb8_[count_] = other.rgb8_[i];
    level_[count_] = other.level_[i];
    ++count_;
  }
}

std::string ColourPair::names() const {
  const int dark = level_[0] < level_[1] ? 0 : 1;
  return hex(rgb8_[dark]) + " and " + hex(rgb8_[1 - dark]);
}

}  // namespace abic::imageio
