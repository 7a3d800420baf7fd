#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <abic/bytestring.h>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr char kNotice[] = "bytestring_get: buffer exhausted, assuming 0\n";

// Capacity 0, 1 and a few bytes: exactly buflen bytes go in, every further put is refused and
// counted, and nothing at or past buflen is written.
TEST(ByteString, PutStopsAtTheCapacity) {
  for (int32_t cap : {0, 1, 5}) {
    Bytes buf(static_cast<size_t>(cap) + 8, 0xA5);
    bytestring b;
    bytestring_init(&b, buf.data(), cap, 0);
    for (int i = 0; i < cap + 3; ++i) bytestring_put(&b, static_cast<uint8_t>(0x10 + i));
    EXPECT_EQ(b.bufcount, cap) << "capacity " << cap;
    EXPECT_EQ(b.refused, 3) << "capacity " << cap;
    for (int32_t i = 0; i < cap; ++i) EXPECT_EQ(buf[static_cast<size_t>(i)], 0x10 + i);
    for (size_t i = static_cast<size_t>(cap); i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xA5);
  }
}

// Set up as a decoder does (count == capacity): readable at once, full for writing.
TEST(ByteString, DecoderSetUpIsReadableAndFull) {
  Bytes data{0x01, 0xFF, 0x80};
  bytestring b;
  bytestring_init(&b, data.data(), 3, 3);
  bytestring_put(&b, 0x42);
  EXPECT_EQ(b.refused, 1);
  EXPECT_EQ(data, (Bytes{0x01, 0xFF, 0x80}));
  for (uint8_t want : data) {
    EXPECT_EQ(bytestring_eof(&b), 0);
    EXPECT_EQ(bytestring_get(&b), want);
  }
}

// eof is 1 exactly when the next get would hand out the filler 0 rather than a held byte (a held
// 0 byte included), and an exhausted read leaves the read index where it is.
TEST(ByteString, EofMatchesTheFillerAndExhaustedReadsYieldZero) {
  Bytes data{0x00, 0x7E};
  bytestring b;
  bytestring_init(&b, data.data(), 2, 2);
  EXPECT_EQ(bytestring_eof(&b), 0);
  EXPECT_EQ(bytestring_get(&b), 0x00);
  EXPECT_EQ(bytestring_eof(&b), 0);
  EXPECT_EQ(bytestring_get(&b), 0x7E);
  EXPECT_EQ(bytestring_eof(&b), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bytestring_get(&b), 0);
  EXPECT_EQ(b.bufpos, 2);
  EXPECT_EQ(bytestring_eof(&b), 1);

  bytestring empty;
  bytestring_init(&empty, nullptr, 0, 0);
  EXPECT_EQ(bytestring_eof(&empty), 1);
  EXPECT_EQ(bytestring_get(&empty), 0);
  EXPECT_EQ(bytestring_warned(), 1);
}

TEST(ByteString, ClearRestartsAtIndexZeroAndResetRereads) {
  Bytes buf(4, 0);
  bytestring b;
  bytestring_init(&b, buf.data(), 4, 0);
  for (uint8_t c : {0x11, 0x22, 0x33}) bytestring_put(&b, c);
  EXPECT_EQ(bytestring_get(&b), 0x11);
  EXPECT_EQ(bytestring_get(&b), 0x22);

  bytestring_reset(&b);
  EXPECT_EQ(b.bufcount, 3);
  EXPECT_EQ(bytestring_get(&b), 0x11);

  bytestring_clear(&b);
  EXPECT_EQ(bytestring_eof(&b), 1);
  EXPECT_EQ(bytestring_get(&b), 0);
  EXPECT_EQ(buf, (Bytes{0x11, 0x22, 0x33, 0x00}));  // cleared, not erased
  bytestring_put(&b, 0x99);
  EXPECT_EQ(buf, (Bytes{0x99, 0x22, 0x33, 0x00}));
  EXPECT_EQ(b.bufcount, 1);
  EXPECT_EQ(bytestring_get(&b), 0x99);
}

// The notice flag is process-wide, so this runs in a freshly started child process where no read
// has run dry yet. The child checks what it printed and exits 0 only when the notice came exactly
// once for exhausted reads on two different byte strings.
TEST(ByteStringDeathTest, ExhaustionNoticeIsPrintedOncePerProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testing::internal::CaptureStdout();
        const int32_t before = bytestring_warned();
        uint8_t one = 0x5A;
        bytestring a;
        bytestring b;
        bytestring_init(&a, nullptr, 0, 0);
        bytestring_init(&b, &one, 1, 1);
        int sum = bytestring_get(&a) + bytestring_get(&a);
        const int held = bytestring_get(&b);
        sum += bytestring_get(&b) + bytestring_get(&b) + bytestring_get(&a);
        const std::string out = testing::internal::GetCapturedStdout();
        const bool ok =
            before == 0 && bytestring_warned() == 1 && sum == 0 && held == 0x5A && out == kNotice;
        std::fprintf(stderr, "before=%d after=%d sum=%d held=%d stdout=[%s]\n", before,
                     bytestring_warned(), sum, held, out.c_str());
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
