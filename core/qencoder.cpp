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
      bytestring_put(s->codestring, 0xFF);
      s->shift_count = 12;
      s->code_reg = (s->code_reg & 0x7FFFFFu) | 0x800000u;
    } else if ((t & 0xFF800000u) == 0x7F800000u) {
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
