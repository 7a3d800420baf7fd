/* A test hook of the raw encode, kept out of the installed headers and out of libabic.so's
 * exported names (it is in libabic.a only, for the tests).
 *
 * CV_EncodeABIC enlarges its block for a code string longer than the coded raster up to the
 * largest length a result can report, 2147483647 bytes. The hook lowers that limit, so that a
 * small image reaches both sides of it: a code string that fits the lowered limit encodes whole
 * (result 1), a longer one gives 0 with the block of the limit's size, which the caller owns. */
#ifndef ABIC_HOST_RAW_TESTING_H
#define ABIC_HOST_RAW_TESTING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the longest code string CV_EncodeABIC may hand out; 0 or less restores 2147483647.
 * Process-wide; set it only while no other thread encodes. */
void abic_raw_testing_set_longest_result(int32_t bytes);

#ifdef __cplusplus
}
#endif

#endif
