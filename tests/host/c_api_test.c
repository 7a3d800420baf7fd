/* Encodes and decodes a bi-level and a grey image through the raw entry points from C, linked to
 * the shared library, and releases the results as a C caller does. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <abic/global_memory.h>
#include <abic/raw.h>

static int failures = 0;

static void check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

static void release(uint8_t* address) {
  HGLOBAL handle = GlobalHandle(address);
  check(handle != NULL, "the result block is found from its address");
  GlobalUnlock(handle);
  check(GlobalFree(handle) == NULL, "the result block is released");
}

/* 40 x 12 pixels at alignment 4: a bi-level row is 8 bytes, a grey row 20 bytes. */
enum { WIDTH = 40, HEIGHT = 12, BI_PITCH = 8, GREY_PITCH = 20 };

static void round_trip(const uint8_t* raster, int32_t pitch, int32_t used, int32_t bilevel,
                       const char* name) {
  uint8_t* code = NULL;
  int32_t length = 0;
  uint8_t* image = NULL;
  int32_t y;
  check(CV_EncodeABIC(raster, 4, WIDTH, HEIGHT, &code, &length, bilevel) == 1, name);
  check(code != NULL && length >= 2, "the encode gives a code string");
  if (code == NULL) return;
  check(CV_DecodeABIC(code, length, &image, 4, WIDTH, HEIGHT, bilevel) == 1, name);
  check(image != NULL, "the decode gives a raster");
  if (image != NULL) {
    for (y = 0; y < HEIGHT; ++y) {
      check(memcmp(raster + y * pitch, image + y * pitch, (size_t)used) == 0,
            "every row comes back");
    }
    release(image);
  }
  release(code);
}

int main(void) {
  uint8_t bilevel[BI_PITCH * HEIGHT];
  uint8_t grey[GREY_PITCH * HEIGHT];
  int32_t i;
  for (i = 0; i < BI_PITCH * HEIGHT; ++i) bilevel[i] = (uint8_t)((i * 37) ^ (i >> 2));
  for (i = 0; i < GREY_PITCH * HEIGHT; ++i) grey[i] = (uint8_t)(i * 11 + (i >> 3));
  round_trip(bilevel, BI_PITCH, WIDTH / 8, 1, "bi-level round trip");
  round_trip(grey, GREY_PITCH, WIDTH / 2, 0, "grey round trip");
  if (failures != 0) return 1;
  printf("C interface: bi-level and grey round trips passed\n");
  return 0;
}
