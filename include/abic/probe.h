/* Size recovery: the width, height and kind of an image told from its bare code string.
 *
 * ABIC data carries no size, and it decodes at any width without complaint. Two tests tell a
 * size that the data has:
 *
 * - the exact-end test (the fast filter): decoded at the width of the encode, the code string
 *   ends exactly with the last row (every byte read, none past the end, the code register and the
 *   unread bits 0: see abic_decode_checked). At a wrong width the data mostly runs out within a
 *   row or leaves bits over, so a width is dropped as soon as its decode reads past the end, and
 *   the row count at which a width ends exactly is its candidate height. This test alone is not
 *   a proof: a wrong size can end exactly by chance, its re-encoding differing from the data;
 * - the proof: the image decoded at that size, encoded again, gives back the data byte for byte.
 *   abic_probe_sizes and abic_probe report only sizes that pass it; a fit that does not is
 *   dropped and the search goes on.
 *
 * Zero padding. Data that is a proven code string followed only by zero bytes is that image with
 * padding (archives store code strings in zero-filled blocks): decoding those zeros takes the
 * same decisions as reading past the end of the code string, so the fit is found at the true
 * size and the padding's length is reported. Data of zero bytes only fits no size.
 *
 * Several proven sizes. A grey image's code string is a plane stack (abic/convert.h): the same
 * bytes are also the exact code of a bi-level image of 4 x its height, so both readings are
 * proven and the grey test below puts them in order. Short code strings may also fit other
 * widths or several heights, and an all-white image fits every size of its pixel count. The
 * candidates come in the order of the search (below); the tie flag of abic_probe_result says when
 * the first is not clearly ahead of another, and then a caller should not pick one (the abic tool
 * refuses to decode and lists them).
 *
 * The grey test (abic_grey_test) reads the four Gray-code planes of the grey reading. Planes of one
 * picture are tied to each other at the same place: where a plane changes from one pixel to the
 * next by a step of one level the plane below it is 1 on both sides, and a drawing in black and
 * white with grey edges (a rendered document) has its lower planes set on the edges of plane 0
 * only. Four quarters of a tall bi-level page are different parts of a page: what they share
 * (text lines, margins, rules, a dithered picture's light and dark areas) they share as much
 * some rows away. So each measure is also taken with the lower planes (or plane 0) moved by an
 * offset of max(16, grey_height / 8) rows (grey_height / 2 below 32 rows):
 *   tie ratio T   over planes 0/1 and 1/2: the column steps of the upper plane at which the lower
 *                 plane is not 1 on both sides, against how many chance would give (1: none
 *                 tied beyond chance; 0: all). Grey when T <= 0.35, or T <= 0.5 and T <= 0.45 x T
 *                 at the offset; and 4 standard deviations clear of chance (photographs, scans,
 *                 grey from colour: 0 to 0.32; documents about 0.95; dithered and halftoned pages
 *                 0.42 to 1.5, but as much at the offset);
 *   edge lift L   how much likelier a lower plane is set where plane 0 is not the same all over
 *                 the 3 x 3 neighbourhood than where it is. Grey when L >= 6 and L >= 2 x L at
 *                 the offset, with 32 such pixels at least, 4 standard deviations clear of chance,
 *                 and 32 grey rows or more (rendered and scanned grey documents: 11 and above;
 *                 parts of bi-level pages below 3, or as much at the offset);
 *   two-level     planes 1 to 3 empty and plane 0 at least half set: a grey page of black and
 *                 white only (white is grey level 15, Gray code 1000);
 *   quarters Q    how alike the four quarters of the tall reading are at the same place: the
 *                 pixels active in two planes at once (a pixel differing from the one before it
 *                 or above it), over the six pairs of planes, against the most (and the fewest)
 *                 of them with the lower plane shifted by 5, 6, 7, 8, 9, 10, 12 or 16 pixels
 *                 across or down (a shift that compares fewer than half the pixels left out, the
 *                 others scaled to as many pixels). A shift keeps what parts of a page share
 *                 (rows of text across, margins down, a halftone's screen at a multiple of its
 *                 period); a picture's planes are active together only at the same place. Grey
 *                 when, with 32 grey rows or more, Q >= 1.8 with 32 such pixels at least and 4
 *                 standard deviations clear of the most shifted, or Q against the fewest <= 0.35
 *                 and as clear (rendered grey documents 1.3 to 3.2; parts of bi-level pages 0.7
 *                 to 1.25).
 * Clearly bi-level (ABIC_GREY_NO) when none holds and T >= 0.6 or T >= 0.8 x T at the offset (or
 * fewer than 64 steps to measure), L <= 3.5 or L <= 1.5 x L at the offset (or, with fewer than
 * 64 lower-plane steps, plane 0 less than half set), and Q <= 1.25 and Q against the fewest >=
 * 0.7 (or fewer than 32 grey rows, or fewer than 64 such pixels shifted); otherwise unsure.
 *
 * The kind of a fit. The paper-height evidence: the grey reading (width x rows / 4) or the
 * bi-level one (width x rows) is a page of a paper of the table below at one of its resolutions,
 * each side within a pixel of its size rounded or truncated, from mm or inches or from whole
 * points (1653 x 2339 is A4 at 200 dpi; 1653 x 9356 is no paper). When exactly one reading is a
 * paper page, that reading's kind is the fit's if the grey test agrees or is unsure, and a tie if
 * the test says the other kind. Without such evidence the grey test decides: ABIC_GREY_YES grey,
 * ABIC_GREY_NO bi-level, unsure a tie between the two readings. A wrong kind without a tie is
 * the one result this rule is built to avoid: weak or conflicting evidence is a tie.
 *
 * The page score (abic_candidate.score) ranks fits of different sizes: the bits the decoded raster
 * takes under a fixed, two-pass model of 12 pixels over three rows (a static count per context,
 * plus half a log2 of its count for each context used), divided by the bits of the code string.
 * Pixels of a page, which a wider template predicts better than the coder's own seven pixels,
 * score below 1; the noise a wrong size decodes to scores about 1 or above. Another proven size
 * whose score is not at least 0.1 above the first's makes a tie.
 *
 * Work. The search decodes each width until its data runs out, it ends exactly, or the row limit.
 * abic_probe_sizes bounds the decoding work by a budget in proportion to the data's length,
 * the same whatever the data holds: effort x (ABIC_PROBE_WORK_FLOOR + ABIC_PROBE_WORK_PER_BYTE x
 * length) pixel decisions (rounded, at least 1). No width decodes more than effort x
 * (ABIC_PROBE_WIDTH_FLOOR + ABIC_PROBE_WIDTH_PER_BYTE x length) of them, or, at the width of a
 * paper of the table (below), effort x the pixels of the tallest grey page of the table at that
 * width (4 x width x its rows) when that is more, so that a page of few bytes a pixel (a sparse
 * page at 600 or 1200 dpi) is reached at the default effort; a larger image is found only at a
 * larger effort. No width decodes more than the budget itself. Widths are taken
 * in the search's order while the decisions spent on the widths before them are below the budget,
 * so the widths tried, and the answer, do not depend on the thread count. A proof costs one more
 * decode and an encode of the fit's image and is not counted. */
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
#define ABIC_PROBE_LIST_REJECTED                                \
  4u /* abic_probe_sizes: also list the exact-end fits that the \
        proof dropped (proven 0), after the proven ones */

/* The defaults the abic tool uses. */
#define ABIC_PROBE_DEFAULT_MAX_WIDTH 20000
#define ABIC_PROBE_DEFAULT_MAX_HEIGHT 65536
#define ABIC_PROBE_DEFAULT_EFFORT 1.0

/* The budget of abic_probe_sizes at effort 1: a floor that every search gets and pixel decisions
 * a byte of data on top of it; one width decodes at most ABIC_PROBE_WIDTH_FLOOR plus
 * ABIC_PROBE_WIDTH_PER_BYTE a byte of it, or a paper width its tallest grey page (top of this
 * header), and never more than the budget. */
#define ABIC_PROBE_WORK_FLOOR 3221225472
#define ABIC_PROBE_WORK_PER_BYTE 2048
#define ABIC_PROBE_WIDTH_FLOOR 67108864
#define ABIC_PROBE_WIDTH_PER_BYTE 512
#define ABIC_PROBE_MAX_EFFORT 1000000.0

/* One size that the code string fits exactly. */
typedef struct abic_size {
  int32_t width;
  int32_t height; /* of the image itself: for ABIC_KIND_GREY a quarter of the coded rows */
  int32_t kind;   /* ABIC_KIND_BILEVEL or ABIC_KIND_GREY */
} abic_size;

/* Finds the sizes at which the code string is proven the code of an image: the older entry
 * point, kept for its callers. It searches as abic_probe_sizes does (the same order of widths,
 * the same proof: only proven sizes are listed), but takes the data as the whole code string
 * (no padding: data followed by zero bytes fits only where those bytes are its own), and has no
 * budget:
 * each width decodes at most max_height rows (4 x max_height with ABIC_PROBE_GREY, whose heights
 * count grey rows) and no more pixels than abic_decode_pixel_bound(compressed_length) (a wider
 * width is not tried at all), keeps two rows in memory, and stops at the first read past the end
 * of the data; without ABIC_PROBE_ALL a width still running is stopped as soon as a width before
 * it in the order has a proven fit. New callers want abic_probe_sizes, whose work is bounded by
 * the data's length and which tells ties, padding and what the search did.
 *
 * width > 0: that width alone. width 0: a search over the widths 1 to max_width. Without
 * ABIC_PROBE_ALL the search ends with the first width in the order that has a proven fit and
 * lists its first proven height; with it, every width and every height that is proven is listed
 * (a code string can be the exact code of more than one height when the rows after the first
 * fit take no further bits: that happens at the narrowest widths).
 *
 * Results: *count gets the number of candidates found, best first: by the order of the widths,
 * then by height, and the two readings of one fit by the grey test (top of this header). The
 * first `capacity` of them are written to `candidates`; *count may be larger than capacity.
 * Returns 0, also when nothing fits (*count 0); ABIC_ERR_NO_MEMORY when the rows or the threads
 * could not be had (*count 0); ABIC_ERR_ARGUMENT (nothing read; *count 0 when count is not NULL)
 * for a NULL count, a negative length, NULL data with bytes, a negative capacity or NULL
 * candidates with capacity, a width below 0, a max_width below 1 or above INT32_MAX - 7 in a
 * search, a max_height below 1 or above ABIC_PROBE_MAX_ROWS, unknown flags (ABIC_PROBE_ALL and
 * ABIC_PROBE_GREY are known here) or a negative thread count.
 *
 * Prints nothing, touches no process-wide state, allocates nothing the caller must free; the
 * data is only read. Any number of calls may run at once. */
ABIC_API int32_t abic_probe(const uint8_t* compressed_input, int32_t compressed_length,
                            int32_t width, int32_t max_width, int32_t max_height, uint32_t flags,
                            int32_t threads, abic_size* candidates, int32_t capacity,
                            int32_t* count);

/* What to search for (abic_probe_sizes). Zero it, then set what differs from the defaults:
 * width 0 and max_width 0 search the widths 1 to ABIC_PROBE_DEFAULT_MAX_WIDTH; max_height 0 is
 * ABIC_PROBE_DEFAULT_MAX_HEIGHT; threads 0 is one a core; effort 0 is ABIC_PROBE_DEFAULT_EFFORT. */
typedef struct abic_probe_options {
  int32_t width;      /* > 0: that width alone; 0: a search over the widths */
  int32_t max_width;  /* the widest width a search tries */
  int32_t max_height; /* the most rows tried (grey rows with ABIC_PROBE_GREY) */
  uint32_t flags;     /* ABIC_PROBE_ALL, ABIC_PROBE_GREY, ABIC_PROBE_LIST_REJECTED */
  int32_t threads;    /* 1: the calling thread alone */
  double effort;      /* above 0, at most ABIC_PROBE_MAX_EFFORT: multiplies the work budget */
} abic_probe_options;

/* Grey test outcomes (abic_candidate.grey, abic_grey_test). */
#define ABIC_GREY_NONE 0   /* no grey reading: the row count is no multiple of 4 */
#define ABIC_GREY_YES 1    /* the planes are one picture's */
#define ABIC_GREY_NO 2     /* clearly four parts of a bi-level page */
#define ABIC_GREY_UNSURE 3 /* too little evidence either way */

/* One size found. */
typedef struct abic_candidate {
  int32_t width;
  int32_t height;  /* of the image: for ABIC_KIND_GREY a quarter of the coded rows */
  int32_t kind;    /* ABIC_KIND_BILEVEL or ABIC_KIND_GREY */
  int32_t proven;  /* 1: re-encoding the decoded image gives back the data (less its padding) */
  int32_t padding; /* zero bytes after the code string */
  int32_t grey;    /* the grey test of this fit's rows (ABIC_GREY_...) */
  double score;    /* page score of the decoded raster (top of this header); 0 when not proven */
} abic_candidate;

/* What a search did. */
typedef struct abic_probe_result {
  int32_t count;            /* candidates found, best first; may exceed the capacity */
  int32_t tie;              /* 1: the first candidate is not clearly ahead of another */
  int32_t widths_tried;     /* widths of the order decoded within the budget */
  int32_t widths_in_search; /* widths of the whole order */
  int32_t budget_exhausted; /* 1: the budget ended the search before it was done */
  int32_t rejected;         /* exact-end fits that the proof dropped */
  int64_t work;             /* pixel decisions decoded by the widths tried */
  int64_t budget;           /* the budget in pixel decisions; -1 for none */
} abic_probe_result;

/* Finds the sizes at which the code string is proven the code of an image (see the top of this
 * header). The widths of a search, in the order tried: fax 1728, 2048 and 2432; then every paper
 * size (A4, Letter, A3, Legal, A5, B4) at 300, 200, 600, 400, 150, 100, 240 and 1200 dpi, upright
 * then on its side, both rounded and truncated, from the size in mm or inches and from the size in
 * whole points (A4 595 x 842 pt, A3 842 x 1191, A5 420 x 595, B4 709 x 1001, Letter 612 x 792,
 * Legal 612 x 1008) as a renderer at that resolution makes it; then every other width from 16 up
 * to max_width, then those below 16, where a short code string ends exactly by chance most often.
 *
 * Without ABIC_PROBE_ALL the search ends with the first width in that order that has a proven fit,
 * and lists its first proven height (both readings when it is a multiple of 4); with it, every
 * proven width and height within the budget is listed, in the search's order. Candidates of one
 * fit: the grey reading first when its kind (top of this header) is grey, or it is a tie and the
 * grey test says ABIC_GREY_YES; else the bi-level one. The tie flag is set when the first fit's
 * kind is a tie (without ABIC_PROBE_GREY),
 * when the first fit's image is all white (every size of as many pixels gives the same bytes), or
 * when another proven size's page score is less than 0.1 above the first's.
 *
 * Work: as abic_probe, and within the budget at the top of this header. A width whose decode
 * would need more than its share of the budget is cut there; when the budget ends the search (no
 * proven fit in the widths tried and widths left, or a tried width cut), budget_exhausted is 1: a
 * larger effort may find what this one did not. Without ABIC_PROBE_ALL the first width of the
 * order is decoded alone before the others start on the other threads, so that data at that width
 * (a fax page, or the width given) costs one decode and its proof, and no other width is decoded
 * in vain beside it. After it, a width that has decoded more than twice what any finished width
 * did (and 16 decisions a byte of data) leads: a wrong width runs out of data within about as
 * many decisions as the data has bits, the page's own width decodes all its pixels. While one
 * leads, no width after it is started, and those running are stopped, to be decoded again from
 * the top should it not be proven; so the widths tried and the answer are the same on any number
 * of threads. Each width keeps its rows for its proof, so that a fit is not decoded twice: the
 * first up to 256 MiB, the others up to 4 MiB + 32 bytes a byte of data between them (a fit
 * beyond that is decoded again). A proof holds the fit's raster, at most its pixels / 8 bytes,
 * which no fit can have more of than abic_decode_pixel_bound allows.
 *
 * Returns 0 (also when nothing fits: count 0); ABIC_ERR_NO_MEMORY (count 0) when rows or threads
 * could not be had; ABIC_ERR_ARGUMENT (nothing read) for NULL options or result, a negative
 * length, NULL data with bytes, a negative capacity, NULL candidates with capacity, a width below
 * 0 or above INT32_MAX - 7, a max_width below 0 or above INT32_MAX - 7, a max_height below 0 or
 * above ABIC_PROBE_MAX_ROWS, unknown flags, negative threads, or an effort below 0, above
 * ABIC_PROBE_MAX_EFFORT or not a number. The result is zeroed first whenever it is not NULL. Prints
 * nothing, touches no process-wide state; the data is only read; any number of calls may run at
 * once. */
ABIC_API int32_t abic_probe_sizes(const uint8_t* compressed_input, int32_t compressed_length,
                                  const abic_probe_options* options, abic_candidate* candidates,
                                  int32_t capacity, abic_probe_result* result);

/* What abic_probe_sizes_progress tells as the search goes: the pixel decisions that the widths
 * done so far decoded (the widths are done out of order on several threads, so this is no
 * count of the widths tried), and the budget (abic_probe_result.budget, -1 for none). */
typedef void (*abic_probe_progress_fn)(void* user, int64_t work, int64_t budget);

/* abic_probe_sizes, calling `progress` (when not NULL) with `user` after each width is done:
 * one call at a time, on whichever thread of the search did the width (the calling thread alone
 * with threads 1). work / budget is the share of the budget spent, which a search ends before 1
 * when it finds its fit. The hook must not call back into the search; the results are those of
 * abic_probe_sizes. */
ABIC_API int32_t abic_probe_sizes_progress(const uint8_t* compressed_input,
                                           int32_t compressed_length,
                                           const abic_probe_options* options,
                                           abic_candidate* candidates, int32_t capacity,
                                           abic_probe_result* result,
                                           abic_probe_progress_fn progress, void* user);

/* The budget of abic_probe_sizes in pixel decisions for data of this length at this effort
 * (0: the default effort), at least 1; -1 for impossible arguments (a negative length, an effort
 * below 0, above ABIC_PROBE_MAX_EFFORT or not a number). Pure; any thread. */
ABIC_API int64_t abic_probe_budget(int32_t compressed_length, double effort);

/* Proves one size: decodes the data as `rows` coded rows of `width` pixels (4 x the height for a
 * grey image), encodes that raster again and compares. Returns 0 when the code string is the data
 * itself or the data less a tail of zero bytes, with the tail's length in *padding; otherwise
 * ABIC_ERR_TRUNCATED (the data ran out before the last row), ABIC_ERR_TRAILING_DATA (nonzero
 * bytes or bits left over, or a re-encoding that differs), ABIC_ERR_NO_MEMORY (the raster could
 * not be had) or ABIC_ERR_ARGUMENT (width or rows below 1, width above INT32_MAX - 7, a raster
 * of more than 2^40 bytes, a negative length, NULL data with bytes, NULL padding). *padding is 0
 * unless proven. Needs the raster's bytes and the data's length in memory. Prints nothing; any
 * thread. */
ABIC_API int32_t abic_prove_size(const uint8_t* compressed_input, int32_t compressed_length,
                                 int32_t width, int32_t rows, int32_t* padding);

/* The measures of the grey test (top of this header) for one plane stack. */
typedef struct abic_grey_stats {
  double tie_ratio;        /* T; 1 when there are no steps to measure */
  double tie_expected;     /* the chance count T is measured against */
  double tie_ratio_offset; /* T with the lower planes taken max(16, grey_height / 8) rows away */
  double edge_lift;        /* L; 0 when there are no steps to measure */
  double edge_expected;    /* the chance count L is measured against */
  double edge_lift_offset; /* L with plane 0 taken max(16, grey_height / 8) rows away */
  double lower_steps;      /* steps of planes 1 to 3 */
  int32_t two_level;       /* 1: planes 1 to 3 empty and plane 0 at least half set */
  int32_t outcome;         /* ABIC_GREY_YES, ABIC_GREY_NO or ABIC_GREY_UNSURE */
  double quarter_ratio;    /* Q: pixels active in two planes at once, against the most shifted */
  double quarter_apart;    /* the same against the fewest shifted */
} abic_grey_stats;

/* The grey test of a plane stack of width x (4 * grey_height) pixels at (width + 7) / 8 bytes a
 * row, pad bits ignored. Returns ABIC_GREY_YES, ABIC_GREY_NO or ABIC_GREY_UNSURE, and the
 * measures in *stats when stats is not NULL; ABIC_GREY_UNSURE for a NULL stack, a width below 2
 * or a grey_height below 1. Reads the whole stack. Pure; any thread. */
ABIC_API int32_t abic_grey_test(const uint8_t* plane_stack, int32_t width, int32_t grey_height,
                                abic_grey_stats* stats);

/* The tie measure of the grey test alone, for a plane stack of width x (4 * grey_height) pixels at
 * (width + 7) / 8 bytes a row: nonzero when its first three Gray-code planes are tied as a smooth
 * picture's are (T <= 0.6, top of this header), 0 otherwise or for impossible sizes. Only those
 * planes are read: plane_stack needs to hold 3 * grey_height rows. Pure; any thread. */
ABIC_API int32_t abic_planes_look_grey(const uint8_t* plane_stack, int32_t width,
                                       int32_t grey_height);

ABIC_EXTERN_C_END

#endif
