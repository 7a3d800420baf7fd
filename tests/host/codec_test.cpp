// The codec class's buffer operations on raster buffers.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include <abic/global_memory.h>
#include <corvane/codecs_abi.h>
#include "../support/code_digests.h"
#include "../support/fake_host.h"
#include "../support/raw_helpers.h"

namespace {

using namespace fake_host;
using Corvane::ArgumentException;
using Corvane::ByteArray;
using Corvane::RasterBuffer;
using Corvane::RasterException;

// The generator is seeded by the caller and its output is fixed by the C++ standard, so a given
// size and seed give the same bytes on every run. Each 32-bit draw gives one byte, its low 8 bits.
ByteArray RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  ByteArray bytes(size);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(rng());
  return bytes;
}

// Runs `call` and gives the parameter name of the ArgumentException it raises ("" when none).
std::string RefusedParameter(const std::function<void()>& call) {
  // Only ArgumentException is turned into a name. An exception of an unrelated type passes through
  // to the test and fails it, so "" means that the call returned normally and not merely that no
  // parameter was named.
  try {
    call();
  } catch (const ArgumentException& e) {
    return e.ParamName();
  }
  return "";
}

// Every test gets a fresh codec and is checked for leaks: the count of live global memory blocks
// must be the same after the test as before it. A test that receives a result in PointerBuffer
// therefore has to release it before it ends.
class CodecBuffers : public ::testing::Test {
 protected:
  void SetUp() override { blocks_ = abic_live_global_blocks(); }
  void TearDown() override {
    // The planned allocation failure is cleared first, because an exception or a failed assertion
    // can end a test while one is still set, and it would then hit an allocation of a later test.
    abic_fail_allocation(0);
    EXPECT_EQ(abic_live_global_blocks(), blocks_) << "a global memory block was left";
  }

  Codec codec_;
  // The count at the start of the test. Checks compare against it and not against zero, so blocks
  // that were already alive do not matter.
  int64_t blocks_ = 0;
};

TEST_F(CodecBuffers, InputMustHaveExactlyOneForm) {
  uint8_t byte = 0;
  RasterBuffer both = RasterBuffer::FromArray({1, 2});
  both.PointerBuffer = &byte;
  const RasterBuffer neither = RasterBuffer::Empty;
  for (const RasterBuffer* input : std::vector<const RasterBuffer*>{&both, &neither}) {
    for (const bool encode : {false, true}) {
      try {
        if (encode) {
          codec_.CV_EncodeABIC(*input, 4, 8, 1, true);
        } else {
          codec_.CV_DecodeABIC(*input, 4, 8, 1, true);
        }
        // Reached only when the call returned. The failure is recorded without leaving the loops,
        // so the remaining combinations of input and direction still run.
        ADD_FAILURE() << "no exception";
      } catch (const ArgumentException& e) {
        EXPECT_EQ(e.ParamName(), "inputData");
        EXPECT_STREQ(e.what(),
                     "Either ArrayBuffer or PointerBuffer must have a valid value but not both");
      }
    }
  }
}

TEST_F(CodecBuffers, ArrayLengthZeroMeansTheWholeArrayAndLimitsOtherwise) {
  // A 32 x 4 raster and its code string.
  const ByteArray raster = RandomBytes(16, 1);
  // At alignment 4 a row of 32 pixels takes 4 bytes, so the 4 rows fill the 16 bytes exactly, with
  // no padding. That is why the decoded arrays below can be compared whole.
  const RasterBuffer code = codec_.CV_EncodeABIC(RasterBuffer::FromArray(raster), 4, 32, 4, true);
  ASSERT_NE(code.ArrayBuffer, nullptr);
  // More than 2 bytes are needed so that the one-byte prefix used at the end is a real cut of the
  // data.
  ASSERT_GT(code.Length, 2);
  ASSERT_EQ(code.ArrayBuffer->size(), static_cast<size_t>(code.Length));

  const RasterBuffer whole = codec_.CV_DecodeABIC(code, 4, 32, 4, true);
  EXPECT_EQ(*whole.ArrayBuffer, raster);

  // The data followed by other bytes, limited by Length, decodes as the data alone.
  ByteArray padded = *code.ArrayBuffer;
  padded.insert(padded.end(), 8, 0x5A);
  const RasterBuffer limited =
      codec_.CV_DecodeABIC(RasterBuffer::FromArray(padded, code.Length), 4, 32, 4, true);
  EXPECT_EQ(*limited.ArrayBuffer, raster);

  // Length 1 reads one byte: the same as an array holding only that byte.
  const RasterBuffer first =
      codec_.CV_DecodeABIC(RasterBuffer::FromArray(*code.ArrayBuffer, 1), 4, 32, 4, true);
  const RasterBuffer alone = codec_.CV_DecodeABIC(
      RasterBuffer::FromArray(ByteArray(code.ArrayBuffer->begin(), code.ArrayBuffer->begin() + 1)),
      4, 32, 4, true);
  EXPECT_EQ(*first.ArrayBuffer, *alone.ArrayBuffer);
  // This shows that Length really limits the data: if it were ignored, the whole code string would
  // be read and the raster would come back.
  EXPECT_NE(*first.ArrayBuffer, raster);
}

TEST_F(CodecBuffers, GreyDecodeGivesTheGreyRasterInEitherForm) {
  // A grey pixel takes 4 bits, so 100 pixels take 50 bytes, rounded up to 52 at alignment 4; 10
  // rows make the 520 bytes expected below.
  const ByteArray grey = RandomBytes(static_cast<size_t>(52 * 10), 2);  // 100 x 10, pitch 52
  const RasterBuffer code = codec_.CV_EncodeABIC(RasterBuffer::FromArray(grey), 4, 100, 10, false);

  const RasterBuffer array = codec_.CV_DecodeABIC(code, 4, 100, 10, false);
  ASSERT_NE(array.ArrayBuffer, nullptr);
  EXPECT_EQ(array.PointerBuffer, nullptr);
  EXPECT_EQ(array.Length, 520);
  ASSERT_EQ(array.ArrayBuffer->size(), 520u);
  for (int32_t y = 0; y < 10; ++y) {
    for (int32_t x = 0; x < 100; ++x) {
      // Compared pixel by pixel because the last 2 bytes of each 52-byte row are padding. They are
      // random in the source, and this test does not ask for them back.
      ASSERT_EQ(Grey(array.ArrayBuffer->data() + 52 * y, x), Grey(grey.data() + 52 * y, x));
    }
  }

  const RasterBuffer pointer = codec_.CV_DecodeABIC(
      RasterBuffer::FromPointer(code.ArrayBuffer->data(), code.Length), 4, 100, 10, false);
  EXPECT_EQ(pointer.ArrayBuffer, nullptr);
  ASSERT_NE(pointer.PointerBuffer, nullptr);
  EXPECT_EQ(pointer.Length, 520);
  // Between the two forms the whole buffer must agree, padding included.
  EXPECT_EQ(ByteArray(pointer.PointerBuffer, pointer.PointerBuffer + 520), *array.ArrayBuffer);
  // Exactly one block is left over, the one handed out; the decode's working memory must be gone
  // by now.
  EXPECT_EQ(abic_live_global_blocks(), blocks_ + 1);  // the caller's block
  rawtest::release(pointer.PointerBuffer);
}

TEST_F(CodecBuffers, EncodeFromAPointerGivesTheBlockWithTheDataLength) {
  // 100 bi-level pixels need 13 bytes, rounded up to 16 at alignment 4, which gives 160 bytes for
  // 10 rows.
  ByteArray raster = RandomBytes(static_cast<size_t>(16 * 10), 3);  // 100 x 10 bi-level
  const RasterBuffer array =
      codec_.CV_EncodeABIC(RasterBuffer::FromArray(raster), 4, 100, 10, true);
  // The length 0 given here does not make the input empty: an encode takes the raster's size from
  // alignment, width and height.
  const RasterBuffer pointer =
      codec_.CV_EncodeABIC(RasterBuffer::FromPointer(raster.data(), 0), 4, 100, 10, true);
  EXPECT_EQ(pointer.ArrayBuffer, nullptr);
  ASSERT_NE(pointer.PointerBuffer, nullptr);
  EXPECT_EQ(pointer.Length, array.Length);
  EXPECT_EQ(ByteArray(pointer.PointerBuffer, pointer.PointerBuffer + pointer.Length),
            *array.ArrayBuffer);
  // The block keeps the raw encode's capacity, the coded raster's size, beyond the data.
  EXPECT_EQ(GlobalSize(GlobalHandle(pointer.PointerBuffer)), raster.size());
  // A caller must take the size of the data from Length, since GlobalSize tells the larger
  // capacity.
  EXPECT_LT(static_cast<size_t>(pointer.Length), raster.size());
  rawtest::release(pointer.PointerBuffer);
}

TEST_F(CodecBuffers, RefusedArgumentsNameTheirParameter) {
  ByteArray raster(16, 0);  // exactly a 32 x 4 bi-level raster at alignment 4
  auto decode = [this](RasterBuffer input, int32_t align, int32_t width, int32_t height) {
    // The input and sizes are captured by value because the returned closure runs later, from the
    // table, when the parameters of the outer lambda are gone. A decode from a pointer that
    // succeeds hands out a block, which is released here.
    return [=, this] {
      const RasterBuffer r = codec_.CV_DecodeABIC(input, align, width, height, true);
      if (r.PointerBuffer != nullptr) rawtest::release(r.PointerBuffer);
    };
  };
  auto encode = [this](RasterBuffer input, int32_t align, int32_t width, int32_t height) {
    // The result can be dropped because the table encodes from arrays only, so there is no block
    // to release.
    return [=, this] { codec_.CV_EncodeABIC(input, align, width, height, true); };
  };
  const RasterBuffer fine = RasterBuffer::FromArray(raster);
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* param;
  };
  // An empty param means the call must succeed. For width 33 at alignment 4 a row needs 5 bytes,
  // rounded up to 8, so 4 rows need 32 bytes and the 16-byte array is refused; width 32 needs
  // exactly 16 and fits.
  const Case cases[] = {
      // A negative length is empty data, which decodes.
      {"negative length", decode(RasterBuffer::FromArray(raster, -1), 4, 32, 4), ""},
      {"length past the array", decode(RasterBuffer::FromArray(raster, 17), 4, 32, 4), "inputData"},
      {"negative pointer length", decode(RasterBuffer::FromPointer(raster.data(), -1), 4, 32, 4),
       ""},
      {"raster larger than the array", encode(fine, 4, 33, 4), "inputData"},
      {"raster larger than the array, Length 1",
       encode(RasterBuffer::FromArray(raster, 1), 4, 33, 4), "inputData"},
      // An encode takes no input length: its Length is neither used nor checked.
      {"encode: raster larger than Length", encode(RasterBuffer::FromArray(raster, 15), 4, 32, 4),
       ""},
      {"encode: Length past the array", encode(RasterBuffer::FromArray(raster, 17), 4, 32, 4), ""},
      {"encode: negative Length", encode(RasterBuffer::FromArray(raster, -1), 4, 32, 4), ""},
      {"alignment 0", decode(fine, 0, 32, 4), "nAlign"},
      {"negative width", encode(fine, 4, -1, 4), "nWidth"},
      {"negative height", decode(fine, 4, 32, -1), "nHeight"},
      {"fits", encode(fine, 4, 32, 4), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RefusedParameter(c.call), c.param);
  }
}

// A negative Length is empty data in both forms: 8 x 2 pixels decode from zeros to 0xEB 0xFF.
TEST_F(CodecBuffers, NegativeLengthDecodesAsEmptyData) {
  // Two real bytes are present, so a decode that read them despite the negative Length could show
  // in the result.
  ByteArray data{0x12, 0x34};
  const RasterBuffer array = codec_.CV_DecodeABIC(RasterBuffer::FromArray(data, -1), 1, 8, 2, true);
  ASSERT_NE(array.ArrayBuffer, nullptr);
  EXPECT_EQ(*array.ArrayBuffer, (ByteArray{0xEB, 0xFF}));
  const RasterBuffer pointer =
      codec_.CV_DecodeABIC(RasterBuffer::FromPointer(data.data(), -3), 1, 8, 2, true);
  ASSERT_NE(pointer.PointerBuffer, nullptr);
  EXPECT_EQ(ByteArray(pointer.PointerBuffer, pointer.PointerBuffer + pointer.Length),
            (ByteArray{0xEB, 0xFF}));
  rawtest::release(pointer.PointerBuffer);
}

// The codec class's road gives the pinned code strings (tests/support/code_digests.h) in both
// forms, and decodes them back to the images; corpus rows whose file is missing are skipped.
TEST_F(CodecBuffers, GivesThePinnedCodeStringsAndDecodesThemBack) {
  for (int i = 0; i < DIGEST_CASES; ++i) {
    const digest_case& c = digest_cases[i];
    SCOPED_TRACE(c.name);
    digest_image img;
    if (digest_image_make(&c, 4, ABIC_CORPUS_DIR, &img) == 0) continue;
    // The image is copied so that it can be freed at once, before an assertion can leave the test.
    ByteArray raster(img.raster, img.raster + img.size);
    digest_image_free(&img);
    const bool bilevel = c.grey == 0;
    const RasterBuffer array =
        codec_.CV_EncodeABIC(RasterBuffer::FromArray(raster), 4, c.width, c.height, bilevel);
    ASSERT_NE(array.ArrayBuffer, nullptr);
    EXPECT_TRUE(digest_matches(&c, array.ArrayBuffer->data(), array.Length));
    const RasterBuffer pointer = codec_.CV_EncodeABIC(RasterBuffer::FromPointer(raster.data(), 0),
                                                      4, c.width, c.height, bilevel);
    ASSERT_NE(pointer.PointerBuffer, nullptr);
    EXPECT_TRUE(digest_matches(&c, pointer.PointerBuffer, pointer.Length));
    rawtest::release(pointer.PointerBuffer);
    const RasterBuffer decoded = codec_.CV_DecodeABIC(array, 4, c.width, c.height, bilevel);
    ASSERT_NE(decoded.ArrayBuffer, nullptr);
    // The whole buffer is compared here, row padding included. Using == inside EXPECT_TRUE keeps a
    // mismatch from printing both rasters.
    EXPECT_TRUE(*decoded.ArrayBuffer == raster) << "the image does not come back";
  }
}

TEST_F(CodecBuffers, NoMemoryRaisesTheErrorCodeAndLeavesNoBlock) {
  ByteArray raster(static_cast<size_t>(52 * 3), 0x37);  // 100 x 3 grey
  // Made before any failure is set, so the decodes below have a valid code string.
  const RasterBuffer code = codec_.CV_EncodeABIC(RasterBuffer::FromArray(raster), 4, 100, 3, false);
  // The first allocation is the result block (encode) or the plane stack's block (decode); for
  // grey the second is the plane stack's scratch buffer (encode) or the grey raster's block
  // (decode), which the raw call gives up after releasing the first.
  for (const int32_t nth : {1, 2}) {
    for (const bool pointer : {false, true}) {
      SCOPED_TRACE(std::to_string(nth) + (pointer ? " pointer" : " array"));
      const RasterBuffer encodeInput =
          pointer ? RasterBuffer::FromPointer(raster.data(), 0) : RasterBuffer::FromArray(raster);
      const RasterBuffer decodeInput =
          pointer ? RasterBuffer::FromPointer(code.ArrayBuffer->data(), code.Length) : code;
      abic_fail_allocation(nth);
      // 1 is no error code here: if the decode raises nothing, the value stays 1 and the
      // comparison with ERROR_NO_MEMORY fails.
      int32_t decodeCode = 1;
      try {
        const RasterBuffer r = codec_.CV_DecodeABIC(decodeInput, 4, 100, 3, false);
        // Should the decode succeed against expectation, its block is released so that the block
        // count below does not report a second, misleading failure.
        if (r.PointerBuffer != nullptr) rawtest::release(r.PointerBuffer);
      } catch (const RasterException& e) {
        decodeCode = e.Code();
      }
      EXPECT_EQ(decodeCode, ERROR_NO_MEMORY);
      abic_fail_allocation(0);
      // With nth 2 the first allocation has succeeded by the time the second fails, so this check
      // proves that the first block was given back.
      EXPECT_EQ(abic_live_global_blocks(), blocks_);
      // Set anew for the encode, so that its allocations are counted from 1 and the decode's do
      // not shift which one fails.
      abic_fail_allocation(nth);
      EXPECT_THROW(codec_.CV_EncodeABIC(encodeInput, 4, 100, 3, false), RasterException);
      abic_fail_allocation(0);
      EXPECT_EQ(abic_live_global_blocks(), blocks_);
    }
  }
}

}  // namespace
