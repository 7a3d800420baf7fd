// The colours of a page's pixels as its file holds them, counted up to two: a page of exactly two
// colours (ink on paper, in any container) is bi-level, its darker colour black.
#ifndef ABIC_IMAGEIO_COLOUR_PAIR_H
#define ABIC_IMAGEIO_COLOUR_PAIR_H

#include <cstdint>
#include <string>

namespace abic::imageio {

class ColourPair {
 public:
  // A pixel of the samples r, g and b (each 0 to `maxval`; a grey pixel has r = g = b), whose
  // 4-bit grey is `level`. The same colour again costs a comparison.
  void see(uint32_t r, uint32_t g, uint32_t b, uint32_t maxval, uint8_t level) {
    const uint64_t key = uint64_t{r} << 42 | uint64_t{g} << 21 | b;
    if (count_ > 0 && key == key_[0]) return;
    if (count_ > 1 && key == key_[1]) return;
    add(key, r, g, b, maxval, level);
  }
  // A pixel that is not one colour of the file's own: partly transparent, laid over white.
  void see_blend() { many_ = true; }
  // The colours of another part of the same page.
  void merge(const ColourPair& other);

  // Exactly two colours whose greys differ, so that the darker can be told from the lighter.
  bool two() const { return !many_ && count_ == 2 && level_[0] != level_[1]; }
  // With two(): the 4-bit grey of the darker colour, and both colours by name, the darker first:
  // "#1E3C96 and #F5F0DC" (eight bits a channel).
  uint8_t darker_level() const { return level_[0] < level_[1] ? level_[0] : level_[1]; }
  std::string names() const;

 private:
  void add(uint64_t key, uint32_t r, uint32_t g, uint32_t b, uint32_t maxval, uint8_t level);

  int count_ = 0;
  bool many_ = false;
  uint64_t key_[2] = {0, 0};
  uint32_t rgb8_[2] = {0, 0};  // 0xRRGGBB
  uint8_t level_[2] = {0, 0};
};

}  // namespace abic::imageio

#endif
