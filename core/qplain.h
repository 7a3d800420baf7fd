// The per-decision Q-Coder decoder as templates over where the code bytes come from, so that the
// public decoder (which reads through bytestring_get) and the checked decoders (which stop at the
// first read past the end, quietly) take exactly the same decisions and shifts.
#ifndef ABIC_CORE_QPLAIN_H
#define ABIC_CORE_QPLAIN_H

#include <cstdint>

#include <abic/qcoder.h>

namespace abic::qplain {

// One renormalisation shift; next_byte() gives the code byte that the shift starts on.
template <typename NextByte>
inline void dec_shift(Q_decoder_state* s, NextByte&& next_byte) {
  s->interval_reg = static_cast<uint16_t>(s->interval_reg << 1);
  if (s->bits_left == 0) {
    s->last_byte = next_byte();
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

template <typename NextByte>
inline void dec_init(Q_decoder_state* s, bytestring* codestring, NextByte&& next_byte) {
  s->codestring = codestring;
  s->after_ff = 0;
  s->code_reg = 0;
  s->bits_left = 0;
  s->interval_reg = 1;
  s->last_byte = 0;
  for (int i = 0; i < 12; ++i) dec_shift(s, next_byte);
}

template <typename NextByte>
inline int32_t decode(Q_decoder_state* s, Q_context_record* c, NextByte&& next_byte) {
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
      dec_shift(s, next_byte);
    } while (s->interval_reg < 0x1000);
    Q_adapt(c, is_mps);
  }
  return result;
}

// Reads the code bytes of a byte string without its exhaustion notice: past the end it gives 0
// and records that it was asked to, in this reader alone.
struct QuietReader {
  bytestring* in;
  bool overrun = false;
  uint8_t operator()() {
    if (in->bufpos < in->bufcount) return in->buffer[in->bufpos++];
    overrun = true;
    return 0;
  }
};

// Reads through bytestring_get, with its notice past the end, and records whether it read there.
struct NoticeReader {
  bytestring* in;
  bool overrun = false;
  uint8_t operator()() {
    if (in->bufpos >= in->bufcount) overrun = true;
    return bytestring_get(in);
  }
};

// True when a decoder that read its code string through `reader` stands where the encoder's
// termination leaves it. The termination shifts the whole code register out (23 shifts, then
// the last byte from the bits that are left), so the code string is the low end of the final
// interval followed by nothing but zero bits. The decoder's code register (the code string less
// that low end) is then 0, as is every bit it holds unread, and it has read every byte and none
// past the end.
template <typename Reader>
inline bool at_exact_end(const Q_decoder_state& s, const Reader& reader) {
  const uint32_t unread = s.bits_left > 0 ? s.last_byte & ((1u << s.bits_left) - 1u) : 0u;
  return !reader.overrun && reader.in->bufpos == reader.in->bufcount && s.code_reg == 0 &&
         unread == 0;
}

// at_exact_end where the code string may be followed by zero bytes from byte `zero_from` on:
// every byte before it read, the code register 0 and no unread bit set.
template <typename Reader>
inline bool at_end_before_zeros(const Q_decoder_state& s, const Reader& reader, int32_t zero_from) {
  const uint32_t unread = s.bits_left > 0 ? s.last_byte & ((1u << s.bits_left) - 1u) : 0u;
  return !reader.overrun && reader.in->bufpos >= zero_from && s.code_reg == 0 && unread == 0;
}

}  // namespace abic::qplain

#endif
