/* Size recovery: the width, height and kind of an image told from its bare code string.
 *
 * ABIC data carries no size, and it decodes at any width without complaint. One property sets the
 * true size apart: decoded at the width of the encode, the code string ends exactly with the last
 * row (every byte read, none past the end, the code register and the unread bits 0: see
 * abic_decode_checked), which is the same as re-encoding that raster giving back these very
 * bytes. At a wrong width the data runs out within a row or leaves bits over, so a width is
 * dropped as soon as its decode reads past the end, and the row count at which a width ends
 * exactly is its height.
 *
 * A grey image's code string is a plane stack (abic/convert.h): the same bytes are also the
 * exact code string of a bi-level image of 4 x its height. Both readings are listed; the one the
 * pixels speak for comes first. In the Gray-code planes of one picture, where a plane's pixel
 * changes from one column to the next the plane below it is 1 on both sides (the code of the
 * values either side of a step of one level); slices of a bi-level page show no such tie. Planes 0
 * and 1 and planes 1 and 2 are compared: those of the larger steps.
 * When the tie is not clearly there (few edges, or noise that looks the same both ways), the
 * bi-level reading comes first. */
#ifndef ABIC_PROBE_H
#define ABIC_PROBE_H

#include <stdint.h>

#include <abic/coder.h>
#include <abic/export.h>

ABIC_EXTERN_C_BEGIN

/* The kinds of image a size is given for. */
#define ABIC_KIND_BILEVEL 0 /* 1 bit a pixel, width x height */
#define ABIC_KIND_GREY 1    /* 4-bit grey, width x height; coded as 4 x height bi-level rows */

/* Flags of abic_probe. */
#define ABIC_PROBE_ALL 1u  /* every width that fits and every height at it, not only the first */
#define ABIC_PROBE_GREY 2u /* the data is known to be grey: grey readings only */

/* The defaults the abic tool uses. */
#define ABIC_PROBE_DEFAULT_MAX_WIDTH 20000
#define ABIC_PROBE_DEFAULT_MAX_HEIGHT 65536

/* One size that the code string fits exactly. */
typedef struct abic_size {
  int32_t width;
  int32_t height; /* of the image itself: for ABIC_KIND_GREY a quarter of the coded rows */
  int32_t kind;   /* ABIC_KIND_BILEVEL or ABIC_KIND_GREY */
} abic_size;

/* Finds the sizes at which the code string is the exact code of an image.
 *
 * width > 0: that width alone (one probe pass over the data, which also keeps the rows that rank
 * the grey reading when the height is a multiple of 4). width 0: a search over the widths
 * 1 to max_width: the common page widths first (fax 1728, 2048 and 2432; A4 and Letter at 100,
 * 150, 200, 300, 400 and 600 dpi), then every other width from 16 up, then the widths below 16,
 * where a short code string ends exactly at some row count by chance most often. Without
 * ABIC_PROBE_ALL the search ends with the first width in that order that fits, and lists the
 * first height it fits at; with it, every width and every height that fits is listed (a code
 * string can be the exact code of more than one height when the rows after the first fit take
 * no further bits: that happens at the narrowest widths).
 *
 * Work: each width decodes at most max_height rows (4 x max_height with ABIC_PROBE_GREY, whose
 * heights count grey rows) and no more pixels than abic_decode_pixel_bound(compressed_length)
 * (a wider width is not tried at all), keeps two rows in memory, and stops at the first read past
 * the end of the data; without ABIC_PROBE_ALL a width still running is stopped as soon as a width
 * before it in the order fits. The first width of the order (the given one, or 1728) also keeps
 * the rows it decodes, up to 256 MiB of them: its pages are faulted in as the rows come, so
 * they are at most the raster its data decodes to. The widths are spread over `threads` threads
 * (0: one per core; 1: the calling thread alone). A fit whose rows are a multiple of 4 is ranked
 * from three quarters of its rows: those the first width kept, else decoded once more; with
 * ABIC_PROBE_ALL each further height tried is one more whole decode.
 *
 * Results: *count gets the number of candidates found, best first: by the order of the widths
 * above, then by height, and the two readings of one fit by the evidence of its pixels (see the
 * top of this header). The first `capacity` of them are written to `candidates`; *count may be
 * larger than capacity. Returns 0, also when nothing fits (*count 0); ABIC_ERR_NO_MEMORY when the
 * rows or the threads could not be had (*count 0); ABIC_ERR_ARGUMENT (nothing read; *count 0
 * when count is not NULL) for a NULL count, a negative length, NULL data with bytes, a negative
 * capacity or NULL candidates with capacity, a width below 0, a max_width below 1 or above
 * INT32_MAX - 7 in a search, a max_height below 1 or above ABIC_PROBE_MAX_ROWS, unknown flags
 * or a negative thread count.
 *
 * Prints nothing, touches no process-wide state, allocates nothing the caller must free; the
 * data is only read. Any number of calls may run at once. */
ABIC_API int32_t abic_probe(const uint8_t* compressed_input, int32_t compressed_length,
                            int32_t width, int32_t max_width, int32_t max_height, uint32_t flags,
                            int32_t threads, abic_size* candidates, int32_t capacity,
                            int32_t* count);

/* The evidence for the grey reading of a plane stack of width x (4 * grey_height) pixels at
 * (width + 7) / 8 bytes a row: nonzero when its first three Gray-code planes are tied as one
 * picture's are (see the top of this header), 0 otherwise or for impossible sizes. Only those
 * planes are read: plane_stack needs to hold 3 * grey_height rows. Pure; any thread. */
ABIC_API int32_t abic_planes_look_grey(const uint8_t* plane_stack, int32_t width,
                                       int32_t grey_height);

ABIC_EXTERN_C_END

#endif
