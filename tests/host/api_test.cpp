// The library-wide C calls: version, result-code names, the code string bound, argument checks
// of the whole-image coders, abic_free and the per-thread status of the raw decode.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <abic/abic.h>
#include <abic/global_memory_testing.h>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(Version, MacrosStringAndCallAgree) {
  char text[64];
  std::snprintf(text, sizeof text, "%d.%d.%d", ABIC_VERSION_MAJOR, ABIC_VERSION_MINOR,
                ABIC_VERSION_PATCH);
  EXPECT_STREQ(text, ABIC_VERSION_STRING);
  EXPECT_STREQ(abic_version(), ABIC_VERSION_STRING);
  EXPECT_GE(ABIC_VERSION_MAJOR, 1);
}

TEST(ErrorName, EveryResultCodeHasItsOwnTextAndOthersAreUnknown) {
  std::set<std::string> seen;
  for (const int32_t code : {0, ABIC_ERR_BUFFER_FULL, ABIC_ERR_NO_MEMORY, ABIC_ERR_ARGUMENT,
                             ABIC_ERR_TRUNCATED, ABIC_ERR_TRAILING_DATA}) {
    const std::string name = abic_error_name(code);
    EXPECT_NE(name, "unknown result code") << code;
    EXPECT_FALSE(name.empty());
    EXPECT_TRUE(seen.insert(name).second) << "two codes named " << name;
  }
  for (const int32_t code : {-1, 6, 100, INT32_MIN, INT32_MAX}) {
    EXPECT_STREQ(abic_error_name(code), "unknown result code") << code;
  }
}

TEST(EncodeBound, HoldsTheCodeOfTheHardestRastersAndRefusesNegativeSizes) {
  EXPECT_EQ(abic_encode_bound(-1, 5), -1);
  EXPECT_EQ(abic_encode_bound(5, -1), -1);
  EXPECT_GT(abic_encode_bound(0, 0), 2);  // the termination alone
  // The largest sizes: 12 x width x height would overflow 64 bits.
  const int64_t d = int64_t{INT32_MAX} * INT32_MAX;
  EXPECT_GE(abic_encode_bound(INT32_MAX, INT32_MAX), 12 * (d / 7));
  EXPECT_GT(abic_encode_bound(INT32_MAX, INT32_MAX), abic_encode_bound(INT32_MAX, INT32_MAX - 1));
  // Noise and alternating patterns code longest; each fits a buffer of exactly the bound.
  std::mt19937 rng(4);
  for (const int32_t width : {1, 2, 3, 31, 200}) {
    const int32_t height = 37;
    const int32_t pitch = byte_pitch(width, 1);
    for (int pattern = 0; pattern < 3; ++pattern) {
      Bytes raster(static_cast<size_t>(pitch * height));
      for (size_t i = 0; i < raster.size(); ++i) {
        raster[i] = pattern == 0 ? static_cast<uint8_t>(rng()) : pattern == 1 ? 0x55 : 0xFF;
      }
      const int64_t bound = abic_encode_bound(width, height);
      Bytes out(static_cast<size_t>(bound));
      int32_t len = static_cast<int32_t>(bound);
      EXPECT_EQ(abic_encode(raster.data(), 1, width, height, out.data(), &len), 0) << width;
      EXPECT_LE(len, bound);
    }
  }
}

// Each bad argument, given to each whole-image call: ABIC_ERR_ARGUMENT, and neither the output
// nor the count is touched.
TEST(CoderArguments, ImpossibleArgumentsAreRefusedBeforeAnythingIsReadOrWritten) {
  const Bytes raster(64, 0x3C);
  const Bytes code(16, 0x5A);
  struct Case {
    const char* what;
    bool null_raster, null_data;
    int32_t length, align, width, height;
  };
  const Case cases[] = {
      {"align 0", false, false, 16, 0, 8, 2},
      {"align -1", false, false, 16, -1, 8, 2},
      {"align whose 8 x overflows", false, false, 16, INT32_MAX / 8 + 1, 8, 2},
      {"width whose pitch overflows", false, false, 16, 1, INT32_MAX, 1},
      {"width + 8 x align - 1 overflows", false, false, 16, 4, INT32_MAX - 30, 1},
      {"no raster with pixels", true, false, 16, 1, 8, 2},
      {"no data with bytes", false, true, 16, 1, 8, 2},
  };
  using Call = std::function<int32_t(const uint8_t* data, int32_t length, uint8_t* raster,
                                     int32_t* count, const Case& k)>;
  const std::vector<std::pair<const char*, Call>> calls = {
      {"abic_encode",
       [](const uint8_t* data, int32_t length, uint8_t* r, int32_t* count, const Case& k) {
         *count = length;
         return abic_encode(r, k.align, k.width, k.height, const_cast<uint8_t*>(data), count);
       }},
      {"abic_decode",
       [](const uint8_t* data, int32_t length, uint8_t* r, int32_t*, const Case& k) {
         return abic_decode(data, length, r, k.align, k.width, k.height);
       }},
      {"abic_decode_old",
       [](const uint8_t* data, int32_t length, uint8_t* r, int32_t*, const Case& k) {
         return abic_decode_old(data, length, r, k.align, k.width, k.height);
       }},
      {"abic_decode_checked",
       [](const uint8_t* data, int32_t length, uint8_t* r, int32_t*, const Case& k) {
         return abic_decode_checked(data, length, r, k.align, k.width, k.height);
       }},
  };
  for (const auto& [name, call] : calls) {
    for (const Case& k : cases) {
      // The encoder's output is the data buffer; the decoders' output is the raster.
      Bytes r = raster;
      Bytes d = code;
      int32_t count = 77;
      const int32_t rc = call(k.null_data ? nullptr : d.data(), k.length,
                              k.null_raster ? nullptr : r.data(), &count, k);
      EXPECT_EQ(rc, ABIC_ERR_ARGUMENT) << name << ": " << k.what;
      EXPECT_EQ(r, raster) << name << ": " << k.what;
      EXPECT_EQ(d, code) << name << ": " << k.what;
      if (std::string(name) == "abic_encode") {
        EXPECT_EQ(count, k.length) << k.what;
      }
    }
  }
  int32_t* no_count = nullptr;
  EXPECT_EQ(abic_encode(raster.data(), 1, 8, 2, nullptr, no_count), ABIC_ERR_ARGUMENT);
}

TEST(CoderArguments, EmptyImagesAreNoError) {
  Bytes out(16);
  for (const auto& [w, h] : std::vector<std::pair<int32_t, int32_t>>{{0, 5}, {5, 0}, {-3, 2}}) {
    int32_t len = 16;
    EXPECT_EQ(abic_encode(nullptr, 1, w, h, out.data(), &len), 0);
    EXPECT_EQ(abic_decode(out.data(), len, nullptr, 1, w, h), 0);
    EXPECT_EQ(abic_decode_old(out.data(), len, nullptr, 1, w, h), 0);
    EXPECT_EQ(abic_decode_checked(out.data(), len, nullptr, 1, w, h), 0);
  }
}

constexpr char kNotice[] = "bytestring_get: buffer exhausted, assuming 0\n";

// A negative length or capacity is a byte string with no byte to read and no room to write, as 0
// is: the encoder refuses its first byte (count 0), the decoders decode from zeros. Only the
// checked decode, which tells how data ends, refuses a negative length. The notice of the first
// read past the end comes as for empty data.
TEST(CoderArguments, NegativeLengthsAndCapacitiesHoldNoByte) {
  const Bytes raster(2, 0xA5);  // 8 x 2 at alignment 1
  const uint8_t data[4] = {0x12, 0x34, 0x56, 0x78};
  const int32_t warned_before = bytestring_warned();
  testing::internal::CaptureStdout();
  for (const int32_t negative : {-1, -4, INT32_MIN}) {
    SCOPED_TRACE(negative);
    for (const bool with_buffer : {true, false}) {
      Bytes out(8, 0x5A);
      int32_t count = negative;
      EXPECT_EQ(abic_encode(raster.data(), 1, 8, 2, with_buffer ? out.data() : nullptr, &count),
                ABIC_ERR_BUFFER_FULL);
      EXPECT_EQ(count, 0);
      EXPECT_EQ(out, Bytes(8, 0x5A));
    }
    for (const uint8_t* input : {data, static_cast<const uint8_t*>(nullptr)}) {
      Bytes image(2, 0);
      EXPECT_EQ(abic_decode(input, negative, image.data(), 1, 8, 2), 0);
      EXPECT_EQ(image, (Bytes{0xEB, 0xFF}));
      Bytes lines(2, 0x77);
      EXPECT_EQ(abic_decode_old(input, negative, lines.data(), 1, 8, 2), 0);
      EXPECT_EQ(lines, (Bytes{0xEB, 0xFF}));
      Bytes checked(2, 0);
      EXPECT_EQ(abic_decode_checked(input, negative, checked.data(), 1, 8, 2), ABIC_ERR_ARGUMENT);
      EXPECT_EQ(checked, Bytes(2, 0));
    }
    uint8_t* block = nullptr;
    EXPECT_EQ(CV_DecodeABIC(data, negative, &block, 1, 8, 2, 1), 1);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(Bytes(block, block + 2), (Bytes{0xEB, 0xFF}));
    EXPECT_EQ(abic_last_decode_status(), ABIC_ERR_TRUNCATED);
    abic_free(block);
    block = reinterpret_cast<uint8_t*>(&block);
    EXPECT_EQ(CV_DecodeABICChecked(data, negative, &block, 1, 8, 2, 1), -1);
    EXPECT_EQ(block, nullptr);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, warned_before ? "" : kNotice);
  EXPECT_EQ(bytestring_warned(), 1);
}

// An image without pixels decodes nothing, but the decoder's set-up still reads the first bytes
// of the data: a byte and a half of it are read at once, so one byte of data already runs dry
// there, two do not.
TEST(CoderArguments, ImagesWithoutPixelsStillReadTheFirstBytes) {
  const uint8_t two[2] = {0x00, 0x00};
  const int32_t warned_before = bytestring_warned();
  testing::internal::CaptureStdout();
  Bytes raster(4, 0x3C);
  EXPECT_EQ(abic_decode(two, 2, raster.data(), 1, 0, 3), 0);
  EXPECT_EQ(abic_decode(two, 2, raster.data(), 1, 3, 0), 0);
  uint8_t* block = nullptr;
  EXPECT_EQ(CV_DecodeABIC(two, 2, &block, 4, 0, 7, 1), 1);
  abic_free(block);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "two bytes hold the set-up's reads";
  EXPECT_EQ(bytestring_warned(), warned_before);

  struct Road {
    const char* name;
    std::function<void()> call;
  };
  const std::vector<Road> roads = {
      {"abic_decode, width 0", [&] { EXPECT_EQ(abic_decode(two, 1, raster.data(), 1, 0, 3), 0); }},
      {"abic_decode, height 0",
       [&] { EXPECT_EQ(abic_decode(nullptr, 0, raster.data(), 1, 9, 0), 0); }},
      {"abic_decode_old, width 0",
       [&] { EXPECT_EQ(abic_decode_old(two, 1, raster.data(), 1, 0, 3), 0); }},
      {"CV_DecodeABIC, width 0",
       [&] {
         uint8_t* b = nullptr;
         EXPECT_EQ(CV_DecodeABIC(nullptr, 0, &b, 4, 0, 5, 1), 1);
         EXPECT_NE(b, nullptr);
         EXPECT_EQ(abic_last_decode_status(), 0);
         abic_free(b);
       }},
      {"CV_DecodeABIC, grey height 0",
       [&] {
         uint8_t* b = nullptr;
         EXPECT_EQ(CV_DecodeABIC(two, 1, &b, 4, 5, 0, 0), 1);
         abic_free(b);
       }},
  };
  for (const Road& r : roads) {
    SCOPED_TRACE(r.name);
    const int32_t warned = bytestring_warned();
    testing::internal::CaptureStdout();
    r.call();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), warned ? "" : kNotice);
    EXPECT_EQ(bytestring_warned(), 1) << "the set-up read past the end";
  }
  EXPECT_EQ(raster, Bytes(4, 0x3C)) << "nothing is written";
}

TEST(ProbeHeightArguments, RefusedWithHeightZero) {
  const Bytes code(8);
  int32_t h = 99;
  EXPECT_EQ(abic_probe_height(code.data(), 8, 0, &h), ABIC_ERR_ARGUMENT);
  EXPECT_EQ(h, 0);
  h = 99;
  EXPECT_EQ(abic_probe_height(code.data(), 8, INT32_MAX, &h), ABIC_ERR_ARGUMENT);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(abic_probe_height(nullptr, 8, 8, &h), ABIC_ERR_ARGUMENT);
  EXPECT_EQ(abic_probe_height(code.data(), -1, 8, &h), ABIC_ERR_ARGUMENT);
  EXPECT_EQ(abic_probe_height(code.data(), 8, 8, nullptr), ABIC_ERR_ARGUMENT);
}

TEST(AbicFree, ReleasesRawResultsAndIgnoresNull) {
  abic_free(nullptr);
  const int64_t before = abic_live_global_blocks();
  const Bytes raster(8 * 4, 0x81);
  uint8_t* code = nullptr;
  int32_t len = 0;
  ASSERT_EQ(CV_EncodeABIC(raster.data(), 1, 64, 4, &code, &len, 1), 1);
  uint8_t* image = nullptr;
  ASSERT_EQ(CV_DecodeABIC(code, len, &image, 1, 64, 4, 1), 1);
  EXPECT_EQ(abic_live_global_blocks(), before + 2);
  EXPECT_EQ(std::memcmp(image, raster.data(), raster.size()), 0);
  abic_free(code);
  abic_free(image);
  EXPECT_EQ(abic_live_global_blocks(), before);
}

// The status of the calling thread's last CV_DecodeABIC: the same answer the checked decode
// gives, for bi-level and grey images, kept apart from other threads' decodes.
TEST(LastDecodeStatus, TellsHowTheThreadsLastRawDecodeEnded) {
  std::thread([] { EXPECT_EQ(abic_last_decode_status(), -1); }).join();
  std::mt19937 rng(8);
  Bytes raster(5 * 20);
  for (uint8_t& b : raster) b = static_cast<uint8_t>(rng() & rng());
  uint8_t* code = nullptr;
  int32_t len = 0;
  ASSERT_EQ(CV_EncodeABIC(raster.data(), 1, 40, 20, &code, &len, 1), 1);
  Bytes longer(code, code + len);
  longer.push_back(0x00);
  abic_free(code);
  const Bytes exact(longer.begin(), longer.end() - 1);
  const Bytes cut(longer.begin(), longer.end() - 2);

  const auto status = [](const Bytes& data, int32_t width, int32_t height, int32_t bilevel) {
    uint8_t* image = nullptr;
    const int32_t rc = CV_DecodeABIC(data.data(), static_cast<int32_t>(data.size()), &image, 1,
                                     width, height, bilevel);
    abic_free(image);
    return rc == 1 ? abic_last_decode_status() : 100 + abic_last_decode_status();
  };
  EXPECT_EQ(status(exact, 40, 20, 1), 0);
  EXPECT_EQ(status(longer, 40, 20, 1), ABIC_ERR_TRAILING_DATA);
  EXPECT_EQ(status(cut, 40, 20, 1), ABIC_ERR_TRUNCATED);
  EXPECT_EQ(status(exact, 40, 19, 1), ABIC_ERR_TRAILING_DATA);
  EXPECT_EQ(status(exact, 40, 0, 1), 0);
  EXPECT_EQ(status(exact, -1, 20, 1), 100 + ABIC_ERR_ARGUMENT);
  // The same bytes as a grey image of 10 x 5: a plane stack of 20 rows of width 10 does not fit
  // them exactly, 40 x 5 grey is the bi-level image's 20 rows at width 40.
  EXPECT_EQ(status(exact, 40, 5, 0), 0);
  EXPECT_EQ(status(exact, 40, 4, 0), ABIC_ERR_TRAILING_DATA);

  // Another thread's decode leaves this thread's status as it was.
  EXPECT_EQ(status(cut, 40, 20, 1), ABIC_ERR_TRUNCATED);
  std::thread([&] { EXPECT_EQ(status(exact, 40, 20, 1), 0); }).join();
  EXPECT_EQ(abic_last_decode_status(), ABIC_ERR_TRUNCATED);
}

}  // namespace
