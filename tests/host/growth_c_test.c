/* The raw encode's block grows past the coded raster's size for a code string that does not fit
 * it, up to the longest result a length can report. The test hook lowers that limit, so that a
 * small noisy image reaches both sides of it from C: at the limit the image encodes whole (1),
 * one byte below it the result is 0 and the block, of the limit's size, is the caller's. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <abic/abic.h>
#include <abic/global_memory.h>
#include <abic/global_memory_testing.h>

#include "../../host/raw_testing.h"

static int failures = 0;

static void check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

enum { WIDTH = 96, HEIGHT = 24, PITCH = 12, RASTER = PITCH * HEIGHT };

int main(void) {
  uint8_t raster[RASTER];
  uint8_t whole[4 * RASTER];
  uint32_t s = 2463534242u;
  int32_t whole_length = (int32_t)sizeof whole;
  const int64_t live = abic_live_global_blocks();
  uint8_t* block = NULL;
  int32_t length = 0;
  int i;
  for (i = 0; i < RASTER; ++i) {
    s ^= s << 13, s ^= s >> 17, s ^= s << 5;
    raster[i] = (uint8_t)(s >> 24);
  }
  check(abic_encode(raster, 4, WIDTH, HEIGHT, whole, &whole_length) == 0, "the code string");
  check(whole_length > RASTER, "noise codes to more bytes than its raster");

  /* The default limit: the block grows and holds the whole code string. */
  check(CV_EncodeABIC(raster, 4, WIDTH, HEIGHT, &block, &length, 1) == 1, "encodes whole");
  check(length == whole_length && block != NULL && memcmp(block, whole, (size_t)length) == 0,
        "the whole code string");
  abic_free(block);

  /* The limit exactly at the code string's length: grows past the raster's size, result 1. */
  abic_raw_testing_set_longest_result(whole_length);
  block = NULL;
  check(CV_EncodeABIC(raster, 4, WIDTH, HEIGHT, &block, &length, 1) == 1, "fits the limit");
  check(length == whole_length && block != NULL && memcmp(block, whole, (size_t)length) == 0,
        "the whole code string at the limit");
  check(block != NULL && GlobalSize(GlobalHandle(block)) == (size_t)whole_length,
        "a block of the limit's size");
  abic_free(block);

  /* One byte less: still too long, result 0; the block holds what fitted and is the caller's. */
  abic_raw_testing_set_longest_result(whole_length - 1);
  block = NULL;
  check(CV_EncodeABIC(raster, 4, WIDTH, HEIGHT, &block, &length, 1) == 0, "too long gives 0");
  check(block != NULL, "the block is handed out");
  check(length == whole_length - 1, "the count is what fitted");
  if (block != NULL) {
    check(GlobalSize(GlobalHandle(block)) == (size_t)(whole_length - 1), "the block's size");
    check(memcmp(block, whole, (size_t)length) == 0, "the bytes that fitted");
    check(abic_live_global_blocks() == live + 1, "the block is live until its owner frees it");
    abic_free(block);
  }

  /* Below the raster's own size the block does not grow at all. */
  abic_raw_testing_set_longest_result(RASTER / 2);
  block = NULL;
  check(CV_EncodeABIC(raster, 4, WIDTH, HEIGHT, &block, &length, 1) == 0, "no growth gives 0");
  check(length == RASTER && block != NULL && GlobalSize(GlobalHandle(block)) == RASTER,
        "the coded raster's block, full");
  abic_free(block);

  abic_raw_testing_set_longest_result(0);
  block = NULL;
  check(CV_EncodeABIC(raster, 4, WIDTH, HEIGHT, &block, &length, 1) == 1 && length == whole_length,
        "the default limit is back");
  abic_free(block);
  check(abic_live_global_blocks() == live, "no block is left");
  if (failures != 0) return 1;
  printf("raw encode growth: %d-byte code string of a %d-byte raster, limit both ways\n",
         (int)whole_length, RASTER);
  return 0;
}
