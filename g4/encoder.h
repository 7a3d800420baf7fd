// A CCITT T.6 (Group 4) encoder working on the changing elements of each row.
#ifndef ABIC_G4_ENCODER_H
#define ABIC_G4_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace abic::g4 {

// Codes rows of one width as one Group 4 block: begin(), put() for each row from the top,
// finish(). The data is the block a TIFF strip or a PDF CCITTFaxDecode stream (K -1) holds:
// bits most significant first, no end-of-line words, the block ended by EOFB and padded with
// zero bits to a byte; for the same rows it is bit for bit what libtiff writes for a one-strip
// CCITTFAX4 page with FillOrder 1. Memory is the block's bytes and the change lists of two rows
// (4 bytes a change); a failed allocation throws std::bad_alloc.
class Encoder {
 public:
  // Starts a block of rows `width` pixels wide, 1 to 2^31 - 1.
  void begin(int32_t width);
  // Codes the next row: (width + 7) / 8 bytes, leftmost pixel in the most significant bit, a set
  // bit black (white when `invert`). Bits after the last pixel are ignored. The row is read
  // during the call only.
  void put(const uint8_t* row, bool invert = false);
  // Ends the block and hands over its bytes; the encoder may then be begun again.
  std::vector<uint8_t> finish();

 private:
  void code_row(int32_t changes);
  void put_bits(uint32_t bits, int length);
  void put_run(int32_t run, bool black);
  void reserve_bits(uint64_t bits);

  int32_t width_ = 0;
  std::vector<int32_t> ref_;  // changes of the row above (all white above the first), then marks
  std::vector<int32_t> cur_;  // changes of the row being coded
  int32_t ref_changes_ = 0;
  std::vector<uint8_t> out_;
  size_t pos_ = 0;    // bytes of out_ written
  uint64_t acc_ = 0;  // bits not yet written, right-aligned
  int pending_ = 0;   // how many
};

}  // namespace abic::g4

#endif
