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
