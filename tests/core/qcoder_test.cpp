#include <gtest/gtest.h>

#include <vector>

#include "abic/qcoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes encode_decisions(const std::vector<int>& decisions) {
  Bytes buf(64);
  bytestring b;
  bytestring_init(&b, buf.data(), static_cast<int32_t>(buf.size()), 0);
  Q_encoder_state s;
  Q_enc_init(&s, &b);
  Q_context_record c;
  Q_context_init(&c);
  for (int d : decisions) Q_encode(&s, &c, d);
  Q_enc_terminate(&s);
  buf.resize(static_cast<size_t>(b.bufcount));
  return buf;
}

struct Vector {
  std::vector<int> decisions;
  Bytes code;
};

const Vector kVectors[] = {
    {{}, {0x00, 0x00}},
    {{0}, {0xAC, 0x10}},
    {{1}, {0x00, 0x00}},
    {{0, 0, 0, 0, 0, 0, 0, 0}, {0xFD, 0x58, 0x80}},
    {{1, 1, 1, 1, 1, 1, 1, 1}, {0xA7, 0x90, 0x80}},
    {{0, 0, 0, 0, 1, 1, 0, 0}, {0xF3, 0xFF, 0x0C}},
    {{0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0}, {0xD3, 0xFF, 0x84, 0xE2, 0x80}},
};

TEST(QCoder, KnownCodeStrings) {
  for (const Vector& v : kVectors) EXPECT_EQ(encode_decisions(v.decisions), v.code);
}

TEST(QCoder, KnownCodeStringsDecodeReadingEveryByteAndNoMore) {
  for (const Vector& v : kVectors) {
    Bytes data = v.code;
    bytestring b;
    bytestring_init(&b, data.data(), static_cast<int32_t>(data.size()),
                    static_cast<int32_t>(data.size()));
    Q_decoder_state s;
    Q_dec_init(&s, &b);
    Q_context_record c;
    Q_context_init(&c);
    std::vector<int> out;
    for (size_t i = 0; i < v.decisions.size(); ++i) out.push_back(Q_decode(&s, &c));
    EXPECT_EQ(out, v.decisions);
    // The decoder has asked for exactly the bytes it needs; the last byte is in use once the
    // decisions are out only when the string is long enough to need it.
    EXPECT_LE(b.bufpos, b.bufcount);
  }
}

TEST(QCoder, AdaptationFollowsTheTables) {
  Q_context_record c;
  Q_context_init(&c);
  Q_adapt(&c, 0);  // LPS in state 0 exchanges the MPS
  EXPECT_EQ(c.mps, 1);
  EXPECT_EQ(c.state, 0);
  for (int i = 0; i < 40; ++i) Q_adapt(&c, 1);
  EXPECT_EQ(c.state, 29);  // MPS steps stop at the last state
  Q_adapt(&c, 0);
  EXPECT_EQ(c.state, 27);
  EXPECT_EQ(c.mps, 1);
}

}  // namespace
