// The MQ encoder, as T.88 Annex E describes it (the same coder as JPEG 2000's).
//
// The interval. A (a_) is the width of the current interval and C (c_) its low end, in units where
// 0x8000 to 0x10000 is the range A is kept in between decisions. Each context holds an estimate
// Qe of its less probable symbol's (LPS) probability, as an index into a table of 47 states. A
// decision splits the interval: the more probable symbol (MPS) takes the lower A - Qe part (C
// moves up by Qe), the LPS the upper Qe. When the MPS part came out smaller than the LPS part,
// the two are exchanged, which keeps the larger part for the likelier symbol.
//
// Adaptation. Whenever A falls below 0x8000 it is doubled until it is not (renormalisation), C
// with it. A context's state moves only then: to its NMPS entry after an MPS, to its NLPS entry
// after an LPS, and an LPS in a state with SWITCH set also exchanges which symbol is the MPS.
//
// The code register C. Bits 19 to 26 (after the shifts since the last byte) make the next byte
// out, bit 27 is a carry into the byte before it, and bits below 19 are still open. CT counts
// the shifts left until a byte is due. A byte that follows 0xFF takes only 7 bits (bit stuffing):
// its top bit is left 0, so no byte pair 0xFF 0x90 or above occurs inside the code and a carry
// never has to pass through a written 0xFF.
//
// The byte before the code. The coder starts as if a 0 byte preceded the code; it is never
// written, and since C + A stays within the first 0x8000 at the start, no carry reaches it.
//
// Termination (FLUSH): C is set to the value in [C, C + A) with the most trailing 1 bits, its two
// remaining bytes are written, and the code ends with the marker 0xFF 0xAC, which a decoder reads
// as the end of the data.
#include "mq_encoder.h"

namespace abic::jbig2 {

// T.88 Table E.1: each state's Qe and the states after an MPS and after an LPS that
// renormalised, and whether an LPS there exchanges the MPS.
// clang-format off
const uint16_t MqEncoder::kQe[47] = {
    0x5601, 0x3401, 0x1801, 0x0AC1, 0x0521, 0x0221, 0x5601, 0x5401, 0x4801, 0x3801,  // 0-9
    0x3001, 0x2401, 0x1C01, 0x1601, 0x5601, 0x5401, 0x5101, 0x4801, 0x3801, 0x3401,  // 10-19
    0x3001, 0x2801, 0x2401, 0x2201, 0x1C01, 0x1801, 0x1601, 0x1401, 0x1201, 0x1101,  // 20-29
    0x0AC1, 0x09C1, 0x08A1, 0x0521, 0x0441, 0x02A1, 0x0221, 0x0141, 0x0111, 0x0085,  // 30-39
    0x0049, 0x0025, 0x0015, 0x0009, 0x0005, 0x0001, 0x5601,                          // 40-46
};
const uint8_t MqEncoder::kNextMps[47] = {
     1,  2,  3,  4,  5, 38,  7,  8,  9, 10, 11, 12, 13, 29, 15, 16,
    17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
    33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 45, 46,
};
const uint8_t MqEncoder::kNextLps[47] = {
     1,  6,  9, 12, 29, 33,  6, 14, 14, 14, 17, 18, 20, 21, 14, 14,
    15, 16, 17, 18, 19, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
    30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 46,
};
const uint8_t MqEncoder::kSwitch[47] = {
    1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
// clang-format on

void MqEncoder::put(uint32_t byte) {
  if (have_b_) out_->push_back(static_cast<uint8_t>(b_));
  b_ = byte;
  have_b_ = true;
}

void MqEncoder::byte_out() {
  if (have_b_ && b_ == 0xFF) {
    // After 0xFF: a 7-bit byte.
    put(c_ >> 20);
    c_ &= 0xFFFFF;
    ct_ = 7;
    return;
  }
  if ((c_ & 0x8000000u) != 0) {
    // A carry into the byte not yet written (never the one before the code: see above).
    c_ &= 0x7FFFFFF;
    ++b_;
    if (b_ == 0xFF) {
      put(c_ >> 20);
      c_ &= 0xFFFFF;
      ct_ = 7;
      return;
    }
  }
  put(c_ >> 19);
  c_ &= 0x7FFFF;
  ct_ = 8;
}

void MqEncoder::flush() {
  // SETBITS: the most trailing 1 bits that keep C inside the interval.
  const uint32_t top = c_ + a_;
  c_ |= 0xFFFF;
  if (c_ >= top) c_ -= 0x8000;
  c_ <<= ct_;
  byte_out();
  c_ <<= ct_;
  byte_out();
  // The marker: its 0xFF is the pending byte where that is 0xFF already.
  if (b_ != 0xFF) put(0xFF);
  put(0xAC);
  out_->push_back(static_cast<uint8_t>(b_));
  have_b_ = false;
}

}  // namespace abic::jbig2
