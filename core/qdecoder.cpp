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

extern "C" {

void Q_dec_init(Q_decoder_state* s, bytestring* codestring) {
  s->codestring = codestring;
  s->after_ff = 0;
  s->code_reg = 0;
  s->bits_left = 0;
  s->interval_reg = 1;
  s->last_byte = 0;
  for (int i = 0; i < 12; ++i) Q_dec_shift(s);
}

void Q_dec_shift(Q_decoder_state* s) {
  s->interval_reg = static_cast<uint16_t>(s->interval_reg << 1);
  if (s->bits_left == 0) {
    s->last_byte = bytestring_get(s->codestring);
    if (s->after_ff) {
      // The top bit of a stuffed byte is a carry into the 0xFF byte before it.
      s->code_reg += s->last_byte >> 7;
      s->bits_left = 7;
    } else {
      s->bits_left = 8;
    }
    s->after_ff = s->last_byte == 0xFF ? 1 : 0;
  }
  --s->bits_left;
  s->code_reg = (s->code_reg << 1) + ((s->last_byte >> s->bits_left) & 1u);
}

int32_t Q_decode(Q_decoder_state* s, Q_context_record* c) {
  const uint16_t qe = Q_table[c->state];
  const int32_t is_mps = s->code_reg >= qe ? 1 : 0;
  const int32_t result = (is_mps ? 0 : 1) ^ c->mps;
  if (is_mps) {
    s->code_reg -= qe;
    s->interval_reg = static_cast<uint16_t>(s->interval_reg - qe);
  } else {
    s->interval_reg = qe;
  }
  if (s->interval_reg < 0x1000) {
    do {
      Q_dec_shift(s);
    } while (s->interval_reg < 0x1000);
    Q_adapt(c, is_mps);
  }
  return result;
}

void Q_dec_terminate(Q_decoder_state* s) {
  (void)s;
}

}  // extern "C"
