/* The coding calls from C through the shared library, one case a process (the notice of the byte
 * string is printed once a process, so each case that looks for it starts afresh):
 *   negative       negative lengths and capacities hold no byte: encodes refuse the first byte
 *                  with a count of 0, decodes read zeros (8 x 2 gives 0xEB 0xFF), only the
 *                  checked decodes refuse them; the notice comes once;
 *   setup ROAD     an image without pixels still runs the decoder's set-up, which reads the first
 *                  bytes: one byte of data gives the notice, two bytes do not;
 *   digests DIR    the code strings of the generated images and of the corpus pages in DIR (rows
 *                  whose file is missing are skipped) by their digests, through the image
 *                  encoder, the line coder and the raw encode, and every decode road back. */
#define _POSIX_C_SOURCE 200809L

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <abic/abic.h>

#include "../support/code_digests.h"

static int failures = 0;

static void check(int ok, const char* what, const char* where) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s (%s)\n", what, where);
    ++failures;
  }
}

static const char kNotice[] = "bytestring_get: buffer exhausted, assuming 0\n";

/* Standard output goes to a temporary file between capture_begin and capture_end, which gives
 * what was printed. */
static FILE* capture_file;
static int saved_stdout = -1;
static char captured[512];

static void capture_begin(void) {
  fflush(stdout);
  capture_file = tmpfile();
  saved_stdout = dup(1);
  if (capture_file == NULL || saved_stdout < 0 || dup2(fileno(capture_file), 1) < 0) {
    fprintf(stderr, "standard output cannot be captured\n");
    exit(1);
  }
}

static const char* capture_end(void) {
  size_t n;
  fflush(stdout);
  dup2(saved_stdout, 1);
  close(saved_stdout);
  rewind(capture_file);
  n = fread(captured, 1, sizeof captured - 1, capture_file);
  captured[n] = '\0';
  fclose(capture_file);
  return captured;
}

static int negative_sizes(void) {
  static const int32_t negatives[] = {-1, -7, INT32_MIN};
  const uint8_t data[4] = {0x12, 0x34, 0x56, 0x78};
  const uint8_t raster[2] = {0xA5, 0x5A};
  size_t i;
  check(bytestring_warned() == 0, "no read has run dry before", "start");
  capture_begin();
  for (i = 0; i < sizeof negatives / sizeof negatives[0]; ++i) {
    const int32_t n = negatives[i];
    uint8_t out[8];
    uint8_t image[2] = {0, 0};
    uint8_t* block = NULL;
    int32_t count = n;
    sABIC_decoder line;
    uint8_t row0[1], row1[1];

    memset(out, 0x5A, sizeof out);
    check(abic_encode(raster, 1, 8, 2, out, &count) == ABIC_ERR_BUFFER_FULL, "encode refuses",
          "abic_encode");
    check(count == 0 && out[0] == 0x5A, "count 0, nothing written", "abic_encode");
    count = n;
    check(abic_encode(raster, 1, 8, 2, NULL, &count) == ABIC_ERR_BUFFER_FULL && count == 0,
          "no buffer, no room", "abic_encode");

    check(abic_decode(data, n, image, 1, 8, 2) == 0, "decodes", "abic_decode");
    check(image[0] == 0xEB && image[1] == 0xFF, "the raster of no data", "abic_decode");
    image[0] = image[1] = 0x33;
    check(abic_decode_old(NULL, n, image, 1, 8, 2) == 0, "decodes", "abic_decode_old");
    check(image[0] == 0xEB && image[1] == 0xFF, "the raster of no data", "abic_decode_old");
    abic_decode_init(&line, data, n, 8);
    abic_decode_line(&line, row0, NULL, NULL);
    abic_decode_line(&line, row1, row0, NULL);
    check(row0[0] == 0xEB && row1[0] == 0xFF, "the rows of no data", "line decoder");
    image[0] = image[1] = 0;
    check(abic_decode_checked(data, n, image, 1, 8, 2) == ABIC_ERR_ARGUMENT, "refused",
          "abic_decode_checked");
    check(image[0] == 0 && image[1] == 0, "nothing written", "abic_decode_checked");

    check(CV_DecodeABIC(data, n, &block, 1, 8, 2, 1) == 1, "result 1", "CV_DecodeABIC");
    check(block != NULL && block[0] == 0xEB && block[1] == 0xFF, "the raster of no data",
          "CV_DecodeABIC");
    check(abic_last_decode_status() == ABIC_ERR_TRUNCATED, "status truncated", "CV_DecodeABIC");
    abic_free(block);
    block = (uint8_t*)&block;
    check(CV_DecodeABICChecked(data, n, &block, 1, 8, 2, 1) == -1 && block == NULL, "refused",
          "CV_DecodeABICChecked");
  }
  check(strcmp(capture_end(), kNotice) == 0, "the notice, once", "standard output");
  check(bytestring_warned() == 1, "the flag is set", "bytestring_warned");
  return failures == 0 ? 0 : 1;
}

/* One road of an image without pixels over `length` bytes of data. */
static void no_pixel_road(const char* road, const uint8_t* data, int32_t length) {
  uint8_t raster[4] = {0x3C, 0x3C, 0x3C, 0x3C};
  uint8_t* block = NULL;
  if (strcmp(road, "decode-width-0") == 0) {
    check(abic_decode(data, length, raster, 1, 0, 3) == 0, "result 0", road);
  } else if (strcmp(road, "decode-height-0") == 0) {
    check(abic_decode(data, length, raster, 1, 9, 0) == 0, "result 0", road);
  } else if (strcmp(road, "decode-old-width-0") == 0) {
    check(abic_decode_old(data, length, raster, 1, 0, 3) == 0, "result 0", road);
  } else if (strcmp(road, "raw-width-0") == 0) {
    check(CV_DecodeABIC(data, length, &block, 4, 0, 5, 1) == 1 && block != NULL, "result 1", road);
    check(abic_last_decode_status() == 0, "status 0", road);
    abic_free(block);
  } else if (strcmp(road, "raw-grey-height-0") == 0) {
    check(CV_DecodeABIC(data, length, &block, 4, 5, 0, 0) == 1 && block != NULL, "result 1", road);
    abic_free(block);
  } else {
    fprintf(stderr, "unknown road %s\n", road);
    exit(2);
  }
  check(raster[0] == 0x3C && raster[3] == 0x3C, "nothing written", road);
}

static int set_up_reads(const char* road) {
  const uint8_t two[2] = {0x00, 0x00};
  /* Two bytes hold the set-up's reads: nothing is printed. */
  capture_begin();
  no_pixel_road(road, two, 2);
  check(strcmp(capture_end(), "") == 0, "no notice from two bytes", road);
  check(bytestring_warned() == 0, "no read ran dry", road);
  /* One byte does not: the set-up runs past its end. */
  capture_begin();
  no_pixel_road(road, two, 1);
  check(strcmp(capture_end(), kNotice) == 0, "the notice from one byte", road);
  check(bytestring_warned() == 1, "the set-up read past the end", road);
  return failures == 0 ? 0 : 1;
}

/* The line coder over the rows of a raster, as the image encoder passes them. */
static int32_t line_encode(const uint8_t* raster, int32_t pitch, int32_t width, int32_t rows,
                           uint8_t* out, int32_t capacity) {
  sABIC_encoder s;
  int32_t y;
  abic_encode_init(&s, out, capacity, width);
  for (y = 0; y < rows; ++y) {
    const uint8_t* row = raster + (size_t)y * (size_t)pitch;
    abic_encode_line(&s, row, y >= 1 ? row - pitch : NULL, y >= 2 ? row - 2 * pitch : NULL);
  }
  return (int32_t)abic_encode_finish(&s);
}

static int digests(const char* corpus_dir) {
  int i, skipped = 0;
  for (i = 0; i < DIGEST_CASES; ++i) {
    const struct digest_case* c = &digest_cases[i];
    struct digest_image img;
    const int32_t align = 4;
    const int32_t rows = c->grey ? 4 * c->height : c->height;
    const int32_t pitch = byte_pitch(c->width, align);
    const size_t coded_size = (size_t)pitch * (size_t)rows;
    const int64_t bound = abic_encode_bound(c->width, rows);
    uint8_t* coded;
    uint8_t* code;
    uint8_t* decoded;
    uint8_t* block = NULL;
    int32_t length = (int32_t)bound;
    if (!digest_image_make(c, align, corpus_dir, &img)) {
      printf("skipped %s: not in %s\n", c->name, corpus_dir);
      ++skipped;
      continue;
    }
    coded = img.raster;
    if (c->grey) {
      coded = (uint8_t*)calloc(coded_size, 1);
      gray4_to_bilevel(img.raster, coded, align, c->width, c->height);
    }
    code = (uint8_t*)malloc((size_t)bound);
    decoded = (uint8_t*)calloc(coded_size > 0 ? coded_size : 1, 1);
    if (code == NULL || decoded == NULL || coded == NULL) {
      fprintf(stderr, "out of memory\n");
      exit(1);
    }

    check(abic_encode(coded, align, c->width, rows, code, &length) == 0, "encodes", c->name);
    check(digest_matches(c, code, length), "abic_encode gives the code string", c->name);
    length = line_encode(coded, pitch, c->width, rows, code, (int32_t)bound);
    check(digest_matches(c, code, length), "the line coder gives the code string", c->name);
    check(CV_EncodeABIC(img.raster, align, c->width, c->height, &block, &length, c->grey ? 0 : 1) ==
              1,
          "the raw encode succeeds", c->name);
    check(block != NULL && digest_matches(c, block, length), "the raw encode gives the code string",
          c->name);
    memcpy(code, block, (size_t)length);
    abic_free(block);
    block = NULL;

    check(abic_decode_checked(code, length, decoded, align, c->width, rows) == 0,
          "the checked decode ends exactly", c->name);
    check(memcmp(decoded, coded, coded_size) == 0, "the checked decode gives the raster", c->name);
    memset(decoded, 0, coded_size);
    check(abic_decode(code, length, decoded, align, c->width, rows) == 0, "decodes", c->name);
    check(memcmp(decoded, coded, coded_size) == 0, "abic_decode gives the raster", c->name);
    memset(decoded, 0, coded_size);
    check(abic_decode_old(code, length, decoded, align, c->width, rows) == 0, "decodes", c->name);
    check(memcmp(decoded, coded, coded_size) == 0, "the line decoder gives the raster", c->name);
    check(CV_DecodeABIC(code, length, &block, align, c->width, c->height, c->grey ? 0 : 1) == 1 &&
              block != NULL && memcmp(block, img.raster, img.size) == 0,
          "the raw decode gives the image", c->name);
    abic_free(block);
    check(abic_last_decode_status() == 0, "the raw decode's status is 0", c->name);

    if (c->grey) free(coded);
    free(code);
    free(decoded);
    digest_image_free(&img);
  }
  printf("%d rows checked, %d skipped\n", DIGEST_CASES - skipped, skipped);
  return failures == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "negative") == 0) return negative_sizes();
  if (argc >= 3 && strcmp(argv[1], "setup") == 0) return set_up_reads(argv[2]);
  if (argc >= 3 && strcmp(argv[1], "digests") == 0) return digests(argv[2]);
  fprintf(stderr, "usage: %s negative | setup ROAD | digests CORPUS_DIR\n", argv[0]);
  return 2;
}
