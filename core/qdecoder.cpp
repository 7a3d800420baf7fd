// The plain Q-Coder decoder, the mirror of qencoder.cpp: code_reg holds how far the code value lies
// above the low end of the interval, in units of the lowest bit of interval_reg, so the two line up
// at bits 12 to 0 as in the encoder. The decoder takes exactly the encoder's steps (the same Qe,
// the same shifts, the same adaptations), moving one code bit into code_reg per shift.
//
// Start-up: interval_reg starts at 1 and 12 shifts double it to 0x1000, moving the first 12 code
// bits into code_reg: the 8 bits of the first byte and the top 4 of the second, which weigh 0x800
// down to 0x1, the lowest bit of the initial interval. A byte is read only when its first bit is
// needed; the byte after a 0xFF gives 7 bits, its top bit being a carry into the 0xFF byte, which
// is added to code_reg where that byte's lowest bit now sits.
#include <abic/qcoder.h>

#include "qplain.h"

extern "C" {

void Q_dec_init(Q_decoder_state* s, bytestring* codestring) {
  abic::qplain::dec_init(s, codestring, [codestring] { return bytestring_get(codestring); });
}

void Q_dec_shift(Q_decoder_state* s) {
  bytestring* const in = s->codestring;
  abic::qplain::dec_shift(s, [in] { return bytestring_get(in); });
}

int32_t Q_decode(Q_decoder_state* s, Q_context_record* c) {
  bytestring* const in = s->codestring;
  return abic::qplain::decode(s, c, [in] { return bytestring_get(in); });
}

void Q_dec_terminate(Q_decoder_state* s) {
  (void)s;
}

}  // extern "C"
