/* Diagnostics: a trace file and routines that read, print and compare byte strings.
 *
 * These serve tracing and the inspection of code strings; the coding paths never call them. Their
 * failures are fatal: the message and a line feed go to standard error and the process ends with
 * exit status 1. They allocate nothing the caller must free. trace() shares the file "trace.txt"
 * of the current directory, so concurrent calls may interleave their text; the byte-string
 * routines may run on several threads at once on byte strings they do not share. */
#ifndef ABIC_DIAG_H
#define ABIC_DIAG_H

#include <stdint.h>

#include <abic/bytestring.h>
#include <abic/export.h>

#if defined(__GNUC__) || defined(__clang__)
#define ABIC_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define ABIC_PRINTF_FORMAT(fmt, args)
#endif

ABIC_EXTERN_C_BEGIN

/* Appends the formatted text to "trace.txt" in the current directory (no line feed is added).
 * The file is opened and closed by every call. Ends the process with "Could not write trace file."
 * when it cannot be opened. */
ABIC_API void trace(const char* format, ...) ABIC_PRINTF_FORMAT(1, 2);

/* Fills b from a text file of hexadecimal digits: bufcount and bufpos start at 0 (buffer and
 * buflen are the caller's), every hex digit of either case is taken and every other character
 * skipped, and digits pair up into bytes, high nibble first, across line ends; an odd last digit
 * is dropped. Lines are read in pieces of at most 1023 characters. Ends the process with
 * "Could not open NAME" when the file cannot be opened and with "Buffer full!" when its bytes do
 * not fit buflen. */
ABIC_API void bytestring_readfile(bytestring* b, const char* filename);

/* Prints prefix, then every held byte as two upper-case hex digits, a blank after each fourth byte
 * and a line feed after each 32nd, then a final line feed, on standard output. Whatever bufpos is,
 * the whole content is printed; nothing is changed. */
ABIC_API void bytestring_print(const bytestring* b, const char* prefix);

/* 1 when b and c hold the same bytes (same count, same values), else 0. Both are read from their
 * first byte; afterwards their read indexes stand where the comparison stopped. */
ABIC_API int32_t bytestring_compare(bytestring* b, bytestring* c);

/* Cuts s1 at its first line feed and drops the white space just before that place (or before the
 * end of the text when it has no line feed). Returns s1. */
ABIC_API char* trim_blanks(char* s1);

ABIC_EXTERN_C_END

#endif
