/* The code strings of known images, pinned by their SHA-256 digests and lengths: generated
 * rasters, bi-level and 4-bit grey, and the pages of the test corpus. Every coding road must give
 * these very bytes; a change to what they all share (the Q-Coder's tables, the context template)
 * moves every road at once, and only a table like this one sees it.
 *
 * C that also compiles as C++, so that the C tests and the C++ tests check the same rows. An image
 * is made with digest_image_make: a generated one from its formula, a corpus one from its file
 * (missing files make no image: the row is skipped). Bi-level rasters are made at any alignment;
 * grey rasters are made at any alignment too, and carry their code string as that of their plane
 * stack, as the raw entry points code them. */
#ifndef ABIC_TESTS_SUPPORT_CODE_DIGESTS_H
#define ABIC_TESTS_SUPPORT_CODE_DIGESTS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sha256.h"

enum digest_source {
  DIGEST_BLANK,      /* every pixel 0 */
  DIGEST_NOISE,      /* every bit from a xorshift generator: code strings longer than the raster */
  DIGEST_SHAPES,     /* bars, a ring and diagonals: the contexts of strokes and edges */
  DIGEST_CHECKER,    /* pixel (x, y) is (x + y) mod 2 */
  DIGEST_SPECKS,     /* wide rows: every second row white, the others a speck every few hundred */
  DIGEST_RAMP,       /* grey: (x / 19 + y / 7) mod 16 */
  DIGEST_GREY_NOISE, /* grey: every value from the xorshift generator */
  DIGEST_PBM,        /* a corpus page: raw PBM */
  DIGEST_PGM         /* a corpus photo: raw PGM, values scaled to 0..15 rounded */
};

struct digest_case {
  const char* name;
  enum digest_source source;
  const char* file; /* corpus file name, for DIGEST_PBM and DIGEST_PGM */
  int32_t width;    /* for a corpus file: the size it must have */
  int32_t height;
  int32_t grey;   /* nonzero: a 4-bit grey image, coded as its plane stack */
  int32_t length; /* bytes of the code string */
  const char* sha256;
};

static const struct digest_case digest_cases[] = {
    {"blank 1728 x 64", DIGEST_BLANK, NULL, 1728, 64, 0, 9,
     "02e860bf81a823ee0519f427129f73cc6b68ae7a6e61721d7a05124346873c13"},
    {"noise 257 x 61", DIGEST_NOISE, NULL, 257, 61, 0, 2052,
     "9792a27ffc137aec79079bd1371e86b72422f1800e36d60fe8cf6cc1f458ca97"},
    {"shapes 1003 x 97", DIGEST_SHAPES, NULL, 1003, 97, 0, 2686,
     "df25dd67eb7db96c54d24ca0b4d2bc2a519cf067824ef76c85bb514fabd1825a"},
    {"checker 64 x 64", DIGEST_CHECKER, NULL, 64, 64, 0, 27,
     "72a8afb573ec981f3ab40cb74526ba2c7459a607bbaab00223491f6e39e981b6"},
    {"shapes 3 x 200", DIGEST_SHAPES, NULL, 3, 200, 0, 31,
     "c4219c41b2ad816399f184edb2cd5fce9114a6bc83d9441ba7c993f23cb441c2"},
    {"noise 2 x 300", DIGEST_NOISE, NULL, 2, 300, 0, 80,
     "f9deab52278ecb7199883131cd2bb9cafc5c7273b6902ad6f596d27d27413106"},
    {"shapes 1 x 500", DIGEST_SHAPES, NULL, 1, 500, 0, 37,
     "f87c5da39c2b96f9e9fee8136cf844221489f68d645a5b26b87089482247303d"},
    {"specks 70001 x 6", DIGEST_SPECKS, NULL, 70001, 6, 0, 767,
     "6a2ec8b0304a34a9a016dcd0db70970b39ac0851f0bb61e96e84afe0df95fe46"},
    {"grey ramp 301 x 67", DIGEST_RAMP, NULL, 301, 67, 1, 280,
     "58923a1b5e615201e48cf82379c2a002a3c445a6e369c8c666eb2292b17ded96"},
    {"grey noise 33 x 17", DIGEST_GREY_NOISE, NULL, 33, 17, 1, 289,
     "6215dbbd031c7dc88e359fafae8441fc41c74ef2496be7679b802fe5b98981b9"},
    {"ccitt1", DIGEST_PBM, "ccitt1.pbm", 1728, 2376, 0, 14969,
     "6fd61e3f0c72e2b40ad97adc02317711beaa08666600db2a40c94065a62f9965"},
    {"ccitt2", DIGEST_PBM, "ccitt2.pbm", 1728, 2376, 0, 8946,
     "0afdeead38b37559798ce2aaf04edf1a41cb42f62734528b746ebfc465d5396f"},
    {"ccitt3", DIGEST_PBM, "ccitt3.pbm", 1728, 2376, 0, 23466,
     "b8071dbbfe11f51f7d877ae725da91e205548873ba352048e3622b203699cca6"},
    {"ccitt4", DIGEST_PBM, "ccitt4.pbm", 1728, 2376, 0, 55852,
     "537e69cc6b446334dbc6b09c67f68c0809c39b78080a472466d7899f0d752d04"},
    {"ccitt5", DIGEST_PBM, "ccitt5.pbm", 1728, 2376, 0, 26986,
     "2b012cf6afff4b5d2cbfaa2929258f6b6a80c314ca7c3ba78ae99b5339930d10"},
    {"ccitt6", DIGEST_PBM, "ccitt6.pbm", 1728, 2376, 0, 14032,
     "7de881f7e9c5ef53e62a965475475e420bfb26537c5d9c486b157b3ec7a460dc"},
    {"ccitt7", DIGEST_PBM, "ccitt7.pbm", 1728, 2376, 0, 58529,
     "eaec6b457b0f146e9e94f2397683fb9b07037b2bba5befe761f6568d93f00388"},
    {"ccitt8", DIGEST_PBM, "ccitt8.pbm", 1728, 2376, 0, 15596,
     "4fd5528a96606663d0e7ee0e64c61b3426b34b690c6848a1509270132e57c5fe"},
    {"sandra", DIGEST_PGM, "sandra.pgm", 150, 179, 1, 4493,
     "c7bce0d238a55e5d4a0f84e79eb064ff40b653ef7b457368cd6da5b83a85b89d"},
};

enum { DIGEST_CASES = sizeof digest_cases / sizeof digest_cases[0] };

/* An image of a row, at an alignment: `raster` holds height rows of `pitch` bytes (bi-level:
 * byte_pitch(width, align); grey: byte_pitch(4 * width, align)), every byte outside the pixels
 * 0. */
struct digest_image {
  int32_t width, height, align, grey, pitch;
  uint8_t* raster;
  size_t size;
};

static inline int32_t digest_pitch(int32_t bits, int32_t align) {
  return ((bits + 8 * align - 1) / (8 * align)) * align;
}

static inline uint32_t digest_xorshift(uint32_t* s) {
  *s ^= *s << 13;
  *s ^= *s >> 17;
  *s ^= *s << 5;
  return *s;
}

/* The value of pixel (x, y) of a generated image: 0 or 1, or 0..15 for grey. `state` feeds the
 * noise sources, which take one value a pixel in raster order. */
static inline uint32_t digest_pixel(enum digest_source source, int32_t x, int32_t y, int32_t width,
                                    uint32_t* state) {
  switch (source) {
    case DIGEST_NOISE:
      return digest_xorshift(state) >> 31;
    case DIGEST_SHAPES: {
      const int32_t dx = x - width / 2, dy = y - 48;
      const int32_t r2 = dx * dx + dy * dy;
      if (r2 >= 900 && r2 < 1600) return 1;          /* a ring */
      if (y % 23 < 3 && x % 97 < 61) return 1;       /* bars, like lines of text */
      if ((x + 2 * y) % 89 == 0) return 1;           /* a thin diagonal */
      if (x % 211 < 5 && y > 10 && y < 80) return 1; /* upright strokes */
      return (uint32_t)((x * 7 + y * 3) % 41 == 0);
    }
    case DIGEST_CHECKER:
      return (uint32_t)((x + y) % 2);
    case DIGEST_SPECKS:
      return (uint32_t)(y % 2 == 1 && (x * 2654435761u + (uint32_t)y * 40503u) % 397u == 0);
    case DIGEST_RAMP:
      return (uint32_t)((x / 19 + y / 7) & 15);
    case DIGEST_GREY_NOISE:
      return digest_xorshift(state) >> 28;
    default:
      return 0;
  }
}

/* Reads a number of a PNM header and the one white-space byte after it. */
static inline int digest_pnm_number(FILE* f, int32_t* out) {
  int ch = fgetc(f);
  long v = 0;
  for (;;) {
    while (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') ch = fgetc(f);
    if (ch != '#') break;
    while (ch != EOF && ch != '\n') ch = fgetc(f);
  }
  if (ch < '0' || ch > '9') return 0;
  while (ch >= '0' && ch <= '9') {
    v = v * 10 + (ch - '0');
    if (v > 1 << 20) return 0;
    ch = fgetc(f);
  }
  *out = (int32_t)v;
  return 1;
}

/* Sets pixel x of row `row` to v. */
static inline void digest_put(struct digest_image* img, int32_t x, int32_t y, uint32_t v) {
  uint8_t* row = img->raster + (size_t)y * (size_t)img->pitch;
  if (img->grey) {
    row[x / 2] |= (uint8_t)(x % 2 == 0 ? v << 4 : v);
  } else if (v) {
    row[x / 8] |= (uint8_t)(0x80u >> (x % 8));
  }
}

/* Makes the image of a row at `align` from its formula or from `corpus_dir`/file. Returns 0 when
 * the file is missing or not the image the row names (img is then empty), 1 otherwise. */
static inline int digest_image_make(const struct digest_case* c, int32_t align,
                                    const char* corpus_dir, struct digest_image* img) {
  int32_t x, y;
  memset(img, 0, sizeof *img);
  img->width = c->width;
  img->height = c->height;
  img->align = align;
  img->grey = c->grey;
  img->pitch = digest_pitch(c->grey ? 4 * c->width : c->width, align);
  img->size = (size_t)img->pitch * (size_t)c->height;
  img->raster = (uint8_t*)calloc(img->size > 0 ? img->size : 1, 1);
  if (img->raster == NULL) return 0;
  if (c->source == DIGEST_PBM || c->source == DIGEST_PGM) {
    char path[4096];
    FILE* f;
    int32_t w = 0, h = 0, maxval = 1;
    int ok;
    snprintf(path, sizeof path, "%s/%s", corpus_dir, c->file);
    f = fopen(path, "rb");
    ok = f != NULL && fgetc(f) == 'P' && fgetc(f) == (c->source == DIGEST_PBM ? '4' : '5') &&
         digest_pnm_number(f, &w) && digest_pnm_number(f, &h) && w == c->width && h == c->height &&
         (c->source == DIGEST_PBM || digest_pnm_number(f, &maxval)) && maxval > 0 && maxval < 256;
    for (y = 0; ok && y < h; ++y) {
      if (c->source == DIGEST_PBM) {
        const size_t bytes = (size_t)(w + 7) / 8;
        uint8_t* row = img->raster + (size_t)y * (size_t)img->pitch;
        ok = fread(row, 1, bytes, f) == bytes;
        if (ok && w % 8 != 0) row[bytes - 1] &= (uint8_t)(0xFF00u >> (w % 8));
      } else {
        for (x = 0; ok && x < w; ++x) {
          const int v = fgetc(f);
          ok = v != EOF;
          if (ok) digest_put(img, x, y, (uint32_t)((v * 15 + maxval / 2) / maxval));
        }
      }
    }
    if (f != NULL) fclose(f);
    if (!ok) {
      free(img->raster);
      memset(img, 0, sizeof *img);
      return 0;
    }
    return 1;
  }
  {
    uint32_t state = 2463534242u;
    for (y = 0; y < c->height; ++y) {
      for (x = 0; x < c->width; ++x)
        digest_put(img, x, y, digest_pixel(c->source, x, y, c->width, &state));
    }
  }
  return 1;
}

static inline void digest_image_free(struct digest_image* img) {
  free(img->raster);
  memset(img, 0, sizeof *img);
}

/* 1 when `size` bytes at `code` are the code string of the row. */
static inline int digest_matches(const struct digest_case* c, const uint8_t* code, int64_t size) {
  char hex[65];
  if (size != c->length) return 0;
  sha256_hex(code, (size_t)size, hex);
  return strcmp(hex, c->sha256) == 0;
}

#endif
