/* Encodes a small sample raster with the C interface and prints its ABIC code string in hex. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <abic/abic.h>

int main(void) {
  enum { kWidth = 64, kHeight = 32, kAlign = 1 };
  const int32_t pitch = byte_pitch(kWidth, kAlign);
  uint8_t raster[kHeight * (kWidth / 8)];
  memset(raster, 0, sizeof raster);
  /* A frame, a diagonal and a filled block. */
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      int black = y == 0 || y == kHeight - 1 || x == 0 || x == kWidth - 1 || x == 2 * y ||
                  (x >= 40 && x < 56 && y >= 8 && y < 24);
      if (black) raster[y * pitch + x / 8] |= (uint8_t)(0x80 >> (x % 8));
    }
  }

  uint8_t code[sizeof raster * 2 + 16];
  int32_t length = (int32_t)sizeof code;
  if (abic_encode(raster, kAlign, kWidth, kHeight, code, &length) != 0) {
    fprintf(stderr, "encode failed\n");
    return EXIT_FAILURE;
  }
  printf("%d x %d bi-level raster, %d bytes -> %d bytes of ABIC data:\n", kWidth, kHeight,
         (int)sizeof raster, (int)length);
  for (int32_t i = 0; i < length; ++i) printf("%02X%s", code[i], (i % 16 == 15) ? "\n" : " ");
  if (length % 16 != 0) printf("\n");
  return EXIT_SUCCESS;
}
