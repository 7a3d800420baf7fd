/* The Q-Coder: an adaptive binary arithmetic coder with a 30-state probability estimator.
 *
 * The state records belong to the caller and point at a byte string the caller keeps alive while
 * they are used; the calls touch only the records they are given (the decoder reads its bytes
 * through bytestring_get), so separate records may be used on separate threads at once. The
 * tables are constant. */
#ifndef ABIC_QCODER_H
#define ABIC_QCODER_H

#include <stdint.h>

#include <abic/bytestring.h>
#include <abic/export.h>

ABIC_EXTERN_C_BEGIN

/* One adaptive coding context. */
typedef struct Q_context_record {
  int32_t mps;   /* the more probable symbol, 0 or 1 */
  uint8_t state; /* probability state 0..29 */
} Q_context_record;

/* Qe of each state, and the next state: entries 0..29 after an LPS, 30..59 after an MPS that
 * renormalised. */
ABIC_API extern const uint16_t Q_table[30];
ABIC_API extern const uint8_t Q_next[60];

typedef struct Q_encoder_state {
  uint32_t code_reg;      /* low end of the interval and the bits not yet written */
  uint16_t interval_reg;  /* interval width, 0x1000..0x1FFF between decisions */
  int32_t shift_count;    /* a code byte falls due at the shift that starts with it at 19 */
  bytestring* codestring; /* where the code bytes go; not owned */
} Q_encoder_state;

typedef struct Q_decoder_state {
  uint32_t code_reg;      /* code value above the low end of the interval */
  uint16_t interval_reg;  /* interval width, 0x1000..0x1FFF between decisions */
  uint8_t last_byte;      /* the code byte whose bits are being moved into code_reg */
  int32_t bits_left;      /* bits of last_byte not yet moved (0..8) */
  int32_t after_ff;       /* 1 when last_byte is 0xFF: the next byte is a stuffed byte */
  bytestring* codestring; /* where the code bytes come from; not owned */
} Q_decoder_state;

/* Q_context_init: makes `c` a fresh context, MPS 0 in state 0. Every context is initialised before
 * its first decision; the ABIC image coders initialise all 128 of theirs at once. */
ABIC_API void Q_context_init(Q_context_record* c);

/* Q_adapt: moves `c` on after a decision that renormalised, `isMPS` 1 after an MPS and 0 after an
 * LPS. An LPS in state 0 exchanges the MPS and stays in state 0; otherwise the state becomes
 * Q_next[state + 30 * isMPS]. Q_encode and Q_decode call it themselves. */
ABIC_API void Q_adapt(Q_context_record* c, int32_t isMPS);

/* Q_enc_init: starts an encoder that appends its code string to `codestring` after whatever it
 * holds: code_reg 0, interval_reg 0x1000, shift_count 0. */
ABIC_API void Q_enc_init(Q_encoder_state* s, bytestring* codestring);

/* Q_encode: codes one decision in context `c`. `bit_to_encode` is the MPS when it equals c->mps and
 * the LPS otherwise (callers pass 0 or 1). The MPS takes the upper part of the interval (code_reg
 * += Qe, interval_reg -= Qe), the LPS the lower part of width Qe; when the interval drops below
 * 0x1000 it shifts until it is back and adapts the context, else the context is left as it is. */
ABIC_API void Q_encode(Q_encoder_state* s, Q_context_record* c, int32_t bit_to_encode);

/* Q_enc_shift: one renormalisation shift of both registers. When shift_count is 19 a code byte is
 * due first and is appended: 0xFF when a carry reached bit 31 or the byte is 0xFF (the next byte
 * then carries seven new bits under a carry bit), else the byte itself. Bytes leave only here and
 * in Q_enc_terminate, one at a time through bytestring_put. */
ABIC_API void Q_enc_shift(Q_encoder_state* s);

/* Q_enc_terminate: ends the code string: 23 shifts, writing the bytes that fall due, and then one
 * final byte, so that the string spells the final interval's low end in full. A code string is
 * at least two bytes long. Nothing codes into the state afterwards. */
ABIC_API void Q_enc_terminate(Q_encoder_state* s);

/* Q_dec_init: starts a decoder on `codestring` from its read index: it reads the first bits of the
 * code string, 12 shifts' worth, so that code_reg holds the code bits down to the lowest bit of the
 * initial interval 0x1000. */
ABIC_API void Q_dec_init(Q_decoder_state* s, bytestring* codestring);

/* Q_decode: gives the next decision, 0 or 1, in context `c`; asked in the encoder's contexts and
 * order, it gives the encoder's decisions. It takes the encoder's steps exactly: the same Qe,
 * interval widths, shifts and adaptations. Past the end of the code string bytestring_get gives
 * 0 bytes (and its notice, once per process). */
ABIC_API int32_t Q_decode(Q_decoder_state* s, Q_context_record* c);

/* Q_dec_shift: one renormalisation shift: doubles interval_reg and moves the next code bit into
 * code_reg, reading a byte when its first bit is needed; the top bit of a byte after 0xFF is a
 * carry, added to code_reg, and only its seven low bits are code bits. */
ABIC_API void Q_dec_shift(Q_decoder_state* s);

/* Q_dec_terminate: ends a decoder. It has nothing to do: the decoder holds no resources and reads
 * nothing ahead. */
ABIC_API void Q_dec_terminate(Q_decoder_state* s);

ABIC_EXTERN_C_END

#endif
