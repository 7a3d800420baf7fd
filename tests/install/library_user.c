/* An application of the installed library, built with nothing but its pkg-config flags (shared and
 * static): it encodes into abic_encode_bound bytes, decodes with the checked decode, probes the
 * height, names the results and releases raw results with abic_free. Exits 0 when all is well. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <abic/abic.h>

/* main draws a bi-level pattern, encodes it, and feeds the code string to the checked decode, the
   height probe and the raw calls, so later checks depend on the first encode. check counts
   failures and lets the run go on, so one run reports them all; the count decides the exit code at
   the end. */
static int failures = 0;

static void check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

enum { WIDTH = 100, HEIGHT = 37, ALIGN = 4 };

int main(void) {
  const int32_t pitch = byte_pitch(WIDTH, ALIGN);
  const size_t raster_size = (size_t)pitch * HEIGHT;
  uint8_t* raster = calloc(raster_size, 1);
  uint8_t* decoded = calloc(raster_size, 1);
  const int64_t bound = abic_encode_bound(WIDTH, HEIGHT);
  uint8_t* code = malloc((size_t)bound);
  /* Goes into abic_encode as the room in code and comes out as the length used, which every later
     call needs. */
  int32_t length = (int32_t)bound;
  int32_t rows = 0;
  int32_t y;
  int32_t x;
  uint8_t* block = NULL;
  int32_t block_length = 0;

  /* Exit code 2 sets a lack of memory apart from failed checks, which give 1. */
  if (raster == NULL || decoded == NULL || code == NULL) return 2;
  check(strcmp(abic_version(), ABIC_VERSION_STRING) == 0, "abic_version is ABIC_VERSION_STRING");
  for (y = 0; y < HEIGHT; ++y) {
    for (x = 0; x < WIDTH; ++x) {
      if ((x * x + 3 * y * y) % 11 < 4) raster[y * pitch + x / 8] |= (uint8_t)(0x80 >> (x % 8));
    }
  }

  check(abic_encode(raster, ALIGN, WIDTH, HEIGHT, code, &length) == 0, "encode");
  check(abic_decode_checked(code, length, decoded, ALIGN, WIDTH, HEIGHT) == 0, "checked decode");
  for (y = 0; y < HEIGHT; ++y) {
    /* Only the 13 bytes that hold the 100 pixels are compared, leaving out alignment bytes at the
       row's end. */
    check(memcmp(raster + y * pitch, decoded + y * pitch, (WIDTH + 7) / 8) == 0, "rows back");
  }
  memset(decoded, 0, raster_size);
  /* Dropping a single byte must already be noticed. */
  check(abic_decode_checked(code, length - 1, decoded, ALIGN, WIDTH, HEIGHT) == ABIC_ERR_TRUNCATED,
        "a cut code string is truncated");
  check(abic_probe_height(code, length, WIDTH, &rows) == 0 && rows == HEIGHT, "probe");
  check(abic_decode(code, length, decoded, 0, WIDTH, HEIGHT) == ABIC_ERR_ARGUMENT, "align 0");
  check(strcmp(abic_error_name(ABIC_ERR_TRUNCATED), abic_error_name(0)) != 0, "names");

  /* The raw calls return 1 for success, where abic_encode returns 0, and give back their own
     block. */
  check(CV_EncodeABIC(raster, ALIGN, WIDTH, HEIGHT, &block, &block_length, 1) == 1, "raw encode");
  check(block_length == length && memcmp(block, code, (size_t)length) == 0, "same code string");
  abic_free(block);
  block = NULL;
  check(CV_DecodeABIC(code, length, &block, ALIGN, WIDTH, HEIGHT, 1) == 1, "raw decode");
  check(abic_last_decode_status() == 0, "raw decode status");
  abic_free(block);
  /* Freeing NULL must be harmless, as with free. */
  abic_free(NULL);

  free(raster);
  free(decoded);
  free(code);
  if (failures == 0) printf("abic %s: library user passed\n", abic_version());
  return failures == 0 ? 0 : 1;
}
