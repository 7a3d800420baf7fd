// The plain Q-Coder encoder: one decision at a time, one renormalisation shift at a time. The fast
// coder (qfast.h) and the image coders are checked against it byte for byte.
//
// The code register. code_reg holds the low end of the current interval, in units of the lowest
// bit of interval_reg, together with the code bits not yet written out:
//
//   bit   31      30 ........ 23   22 ..................... 13   12 ........... 0
//         carry   byte due         open bits                    lines up with interval_reg
//
// - interval_reg (0x1000 to 0x1FFF between decisions) lines up with bits 12 to 0, so a decision
//   adds Qe to code_reg directly, and every shift doubles both registers together.
// - Bits 22 to 0 are the part still open to change: an addition can carry into any of them.
// - When a byte falls due it sits in bits 30 to 23, and bit 31 is the lowest bit of the byte
//   written before it: a carry into that byte arrives there. It is never applied to the written
//   byte. The encoder writes 0xFF instead and leaves a 1 in bit 23, the top bit of the next byte;
//   a reader adds that bit at the 0xFF byte's lowest bit, so 0xFF and the pending bit read as the
//   nine bits 31 to 23 (1 0000 0000) that were due, the carry reaching the byte before.
//
// The counts:
// - shift_count counts shifts since the last byte left, and a byte is due at the shift that
//   begins with it at 19. At the start the interval's top, 0x1000, is bit 12, so the first byte
//   (weights 0x800 to 0x10, bits 11 to 4) needs 19 shifts to reach bits 30 to 23.
// - After an ordinary byte shift_count restarts at 11: the next byte's bits are then 22 to 15 and
//   need 8 shifts. After 0xFF it restarts at 12: the next byte is a stuffed byte whose top bit
//   (bit 23, the carry slot) is already in place, so it takes 7 new bits and 7 shifts.
// - Termination shifts 23 times: the open part, bits 22 to 0, moves up past bit 22, so every bit
//   of the final low end has been written or sits in the next due field, bits shift_count + 11 to
//   shift_count + 4 (shift_count is then 12 to 19, so the last bit, now bit 23, lies inside it),
//   which the one final byte writes.
#include <abic/qcoder.h>

extern "C" {

void Q_enc_init(Q_encoder_state* s, bytestring* codestring) {
  s->code_reg = 0;
  s->interval_reg = 0x1000;
  s->shift_count = 0;
  s->codestring = codestring;
}

void Q_enc_shift(Q_encoder_state* s) {
  if (s->shift_count == 19) {
    const uint32_t t = s->code_reg;
    if (t & 0x80000000u) {
      // A carry reached the byte written last: write 0xFF and let bit 23 stand for the carry.
      // Bits 30 to 23 are always 0 here.
      bytestring_put(s->codestring, 0xFF);
      s->shift_count = 12;
      s->code_reg = (s->code_reg & 0x7FFFFFu) | 0x800000u;
    } else if ((t & 0xFF800000u) == 0x7F800000u) {
      // The due byte is 0xFF without a carry: the next byte has its top bit as a carry slot.
      bytestring_put(s->codestring, 0xFF);
      s->shift_count = 12;
      s->code_reg &= 0x7FFFFFu;
    } else {
      bytestring_put(s->codestring, static_cast<uint8_t>(t >> 23));
      s->code_reg &= 0x7FFFFFu;
      s->shift_count = 11;
    }
  }
  s->interval_reg = static_cast<uint16_t>(s->interval_reg << 1);
  s->code_reg <<= 1;
  ++s->shift_count;
}

void Q_encode(Q_encoder_state* s, Q_context_record* c, int32_t bit_to_encode) {
  const uint16_t qe = Q_table[c->state];
  const int32_t is_mps = bit_to_encode == c->mps ? 1 : 0;
  if (is_mps) {
    s->code_reg += qe;
    s->interval_reg = static_cast<uint16_t>(s->interval_reg - qe);
  } else {
    s->interval_reg = qe;
  }
  if (s->interval_reg >= 0x1000) return;
  do {
    Q_enc_shift(s);
  } while (s->interval_reg < 0x1000);
  Q_adapt(c, is_mps);
}

void Q_enc_terminate(Q_encoder_state* s) {
  for (int i = 0; i < 23; ++i) Q_enc_shift(s);
  bytestring_put(s->codestring, static_cast<uint8_t>(s->code_reg >> (s->shift_count + 4)));
}

}  // extern "C"
