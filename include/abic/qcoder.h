/* The Q-Coder: an adaptive binary arithmetic coder with a 30-state probability estimator. */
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

ABIC_API void Q_context_init(Q_context_record* c);
ABIC_API void Q_adapt(Q_context_record* c, int32_t isMPS);

ABIC_API void Q_enc_init(Q_encoder_state* s, bytestring* codestring);
ABIC_API void Q_encode(Q_encoder_state* s, Q_context_record* c, int32_t bit_to_encode);
ABIC_API void Q_enc_shift(Q_encoder_state* s);
ABIC_API void Q_enc_terminate(Q_encoder_state* s);

ABIC_API void Q_dec_init(Q_decoder_state* s, bytestring* codestring);
ABIC_API int32_t Q_decode(Q_decoder_state* s, Q_context_record* c);
ABIC_API void Q_dec_shift(Q_decoder_state* s);
ABIC_API void Q_dec_terminate(Q_decoder_state* s);

ABIC_EXTERN_C_END

#endif
