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
