// A CCITT T.6 (Group 4) decoder for the blocks the encoder and libtiff write.
#ifndef ABIC_G4_DECODER_H
#define ABIC_G4_DECODER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace abic::g4 {

// Decodes the rows of one Group 4 block (a TIFF strip of CCITTFAX4 data with FillOrder 1 and no
// T6Options, a PDF CCITTFaxDecode stream with K -1): begin(), then row() for each row from the
// top. It takes the plain form alone: pass, horizontal and vertical modes whose changes move
// strictly right and end each row exactly at its width. Anything else (an end-of-line word
// before the last row, the uncompressed-mode extension, a word that is no code, a row that
// overshoots its width or goes back, a pass that reaches the row's end, data that ends inside a
// row) makes row() return false, and a caller wanting a reader's leniency decodes the block
// with one. What follows the last row asked for is not read. Work is bounded by the rows asked
// for and their width; memory is two lists of positions, each of at most the rows' width and of
// eight for each byte of the block.
class Decoder {
 public:
  Decoder();
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Starts on `size` bytes at `data`, which stay valid while rows are decoded, as rows of
  // `width` pixels, 1 to 2^31 - 1. Throws std::bad_alloc when the lists cannot be had.
  void begin(int32_t width, const uint8_t* data, size_t size);
  // Decodes the next row into `row`: (width + 7) / 8 bytes, leftmost pixel in the most
  // significant bit, a set bit black, pad bits zero. Returns false, `row` undefined, when the
  // block holds no further row of the plain form; the decoder is then done with.
  bool row(uint8_t* row);

  struct Bits;  // the block's bits (decoder.cpp)

 private:
  int32_t width_ = 0;
  std::vector<int32_t> ref_;
  std::vector<int32_t> cur_;
  std::vector<uint8_t> row_;  // the row being filled, with 8 bytes of room after it
  std::unique_ptr<Bits> bits_;
  int64_t limit_ = 0;  // changes a row may have
  bool failed_ = false;
};

}  // namespace abic::g4

#endif
