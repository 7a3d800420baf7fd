/* Encodes a raster into a buffer of abic_encode_bound bytes, then decodes it with the checked
 * decode, which tells whether the code string ended exactly with the last row. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <abic/abic.h>

int main(void) {
  enum { kWidth = 200, kHeight = 100, kAlign = 4 };
  const int32_t pitch = byte_pitch(kWidth, kAlign);
  const size_t raster_size = (size_t)pitch * kHeight;
  uint8_t* raster = calloc(raster_size, 1);
  uint8_t* decoded = calloc(raster_size, 1); /* the decoder needs a zeroed raster */
  const int64_t bound = abic_encode_bound(kWidth, kHeight);
  uint8_t* code = malloc((size_t)bound);
  int32_t length = (int32_t)bound; /* in: capacity; out: bytes written */
  int32_t rc;
  if (raster == NULL || decoded == NULL || code == NULL) return EXIT_FAILURE;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      if ((x / 10 + y / 10) % 2 == 0) raster[y * pitch + x / 8] |= (uint8_t)(0x80 >> (x % 8));
    }
  }

  rc = abic_encode(raster, kAlign, kWidth, kHeight, code, &length);
  if (rc != 0) {
    fprintf(stderr, "encode: %s\n", abic_error_name(rc));
    return EXIT_FAILURE;
  }
  rc = abic_decode_checked(code, length, decoded, kAlign, kWidth, kHeight);
  if (rc != 0) { /* ABIC_ERR_TRUNCATED, ABIC_ERR_TRAILING_DATA: wrong size or damaged data */
    fprintf(stderr, "decode: %s\n", abic_error_name(rc));
    return EXIT_FAILURE;
  }
  printf("abic %s: %d x %d pixels in %d bytes, decoded %s\n", abic_version(), kWidth, kHeight,
         (int)length, memcmp(raster, decoded, raster_size) == 0 ? "unchanged" : "CHANGED");
  free(raster);
  free(decoded);
  free(code);
  return EXIT_SUCCESS;
}
