/* A byte string: a caller's byte buffer seen through a capacity, a fill count and a read index.
 * It never allocates, grows or frees memory and never writes at or past `buflen`; the buffer stays
 * the caller's. The calls below touch only the byte string they are given (and bytestring_get the
 * process-wide notice flag), so byte strings may be used on several threads at once as long as no
 * two threads use the same one. */
#ifndef ABIC_BYTESTRING_H
#define ABIC_BYTESTRING_H

#include <stdint.h>

#include <abic/export.h>

ABIC_EXTERN_C_BEGIN

typedef struct bytestring {
  uint8_t* buffer;  /* the caller's buffer; not owned */
  int32_t buflen;   /* capacity of buffer in bytes */
  int32_t bufcount; /* bytes held, from the start of buffer */
  int32_t bufpos;   /* index of the next byte bytestring_get returns */
  int32_t refused;  /* bytes refused by bytestring_put because the buffer was full */
} bytestring;

/* Stores buffer, buflen and bufcount; bufpos and refused become 0. */
ABIC_API void bytestring_init(bytestring* b, uint8_t* buffer, int32_t buflen, int32_t bufcount);

/* Appends c. When the byte string is full (bufcount >= buflen) the byte is not stored, nothing is
 * written, and the refusal is counted in `refused`; the process goes on. */
ABIC_API void bytestring_put(bytestring* b, uint8_t c);

/* Next byte, or 0 once the data is exhausted. The first exhausted read of any byte string in the
 * process prints "bytestring_get: buffer exhausted, assuming 0" on standard output. */
ABIC_API uint8_t bytestring_get(bytestring* b);

/* 1 when bufpos >= bufcount, else 0. */
ABIC_API int32_t bytestring_eof(const bytestring* b);

/* bufcount and bufpos become 0 (and the refusal count is cleared); the bytes stay. */
ABIC_API void bytestring_clear(bytestring* b);

/* bufpos becomes 0. */
ABIC_API void bytestring_reset(bytestring* b);

/* The process-wide flag: 1 once the exhaustion notice has been printed, else 0. Thread-safe. */
ABIC_API int32_t bytestring_warned(void);

/* Sets the process-wide flag as though the notice had been printed, so that no later exhausted
 * read prints it: for a host whose standard output is not the library's to write (an interpreter
 * whose program owns it), which reports data that ran out in its own way. Thread-safe. */
ABIC_API void bytestring_set_warned(void);

ABIC_EXTERN_C_END

#endif
