// The code strings of the table in tests/support/code_digests.h on every road inside the library:
// the per-pixel coders, each build of the fast ones that this processor runs, the image calls and
// the line coders, at several alignments; and every decoder back to the raster. The fast coders are
// otherwise checked against the per-pixel ones, which a shared change would move alongside them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <abic/coder.h>
#include <abic/common.h>
#include <abic/convert.h>
#include "abic/image_coders.h"
#include "tests/support/code_digests.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(Sha256, KnownDigests) {
  const std::string million(1000000, 'a');
  const struct {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // 55, 56 and 64 bytes: the length field in the last block, in a block of its own, and after
      // a whole block.
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    char hex[65];
    sha256_hex(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size(), hex);
    EXPECT_STREQ(hex, c.digest) << c.text.size() << " bytes";
  }
}

using Encoder = int32_t (*)(const uint8_t*, int32_t, int32_t, int32_t, uint8_t*, int32_t*);
using Decoder = int32_t (*)(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t);

int32_t line_coder(const uint8_t* raster, int32_t align, int32_t width, int32_t rows, uint8_t* out,
                   int32_t* length) {
  const int32_t pitch = byte_pitch(width, align);
  sABIC_encoder s;
  abic_encode_init(&s, out, *length, width);
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* row = raster + static_cast<size_t>(y) * static_cast<size_t>(pitch);
    abic_encode_line(&s, row, y >= 1 ? row - pitch : nullptr, y >= 2 ? row - 2 * pitch : nullptr);
  }
  *length = static_cast<int32_t>(abic_encode_finish(&s));
  return abic_encode_overflowed(&s) ? ABIC_ERR_BUFFER_FULL : 0;
}

struct Road {
  const char* name;
  Encoder encode;
  Decoder decode;  // gives 0 for the code string of the raster, as the checked decode tells it
};

std::vector<Road> roads() {
  std::vector<Road> r = {
      {"per-pixel", abic::encode_plain, abic::decode_plain},
      {"fast baseline", abic::encode_fast_baseline, abic::decode_fast_baseline},
      {"image calls", abic_encode, abic_decode_checked},
      {"line coders", line_coder, abic_decode_old},
      {"checked per-pixel", abic::encode_plain, abic::decode_checked_plain},
  };
  if (abic::fast_bmi_in_use()) {
    r.push_back({"fast BMI", abic::encode_fast_bmi, abic::decode_fast_bmi});
  }
  return r;
}

TEST(CodeDigests, EveryRoadGivesThePinnedCodeStringAndDecodesItBack) {
  int skipped = 0;
  for (int i = 0; i < DIGEST_CASES; ++i) {
    const digest_case& c = digest_cases[i];
    for (const int32_t align : {1, 3, 4}) {
      digest_image img;
      if (digest_image_make(&c, align, ABIC_CORPUS_DIR, &img) == 0) {
        skipped += align == 1;
        continue;
      }
      const int32_t rows = c.grey ? 4 * c.height : c.height;
      Bytes coded(static_cast<size_t>(byte_pitch(c.width, align)) * static_cast<size_t>(rows));
      if (c.grey) {
        gray4_to_bilevel(img.raster, coded.data(), align, c.width, c.height);
      } else {
        coded.assign(img.raster, img.raster + img.size);
      }
      digest_image_free(&img);
      const int64_t bound = abic_encode_bound(c.width, rows);
      for (const Road& road : roads()) {
        SCOPED_TRACE(std::string(c.name) + ", align " + std::to_string(align) + ", " + road.name);
        Bytes code(static_cast<size_t>(bound));
        int32_t length = static_cast<int32_t>(bound);
        ASSERT_EQ(road.encode(coded.data(), align, c.width, rows, code.data(), &length), 0);
        EXPECT_EQ(length, c.length);
        EXPECT_TRUE(digest_matches(&c, code.data(), length)) << "the code string moved";
        Bytes decoded(coded.size(), 0);
        const int32_t rc = road.decode(code.data(), length, decoded.data(), align, c.width, rows);
        // The line decoder tells nothing of the end; every other decoder here tells an exact one.
        if (road.decode != abic_decode_old) {
          EXPECT_EQ(rc, 0);
        }
        EXPECT_TRUE(decoded == coded) << "the raster does not come back";
      }
    }
  }
  if (skipped > 0) std::printf("%d corpus rows skipped: not in %s\n", skipped, ABIC_CORPUS_DIR);
}

}  // namespace
