#include <gtest/gtest.h>

#include <vector>

#include <abic/qcoder.h>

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

// Each code string is followed by a sentinel byte in the byte string: decoding exactly the coded
// decisions must read every byte of the code string and stop short of the sentinel.
TEST(QCoder, KnownCodeStringsDecodeReadingEveryByteAndNoMore) {
  for (const Vector& v : kVectors) {
    Bytes data = v.code;
    data.push_back(0xC3);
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
    EXPECT_EQ(b.bufpos, static_cast<int32_t>(v.code.size()));
  }
}

std::vector<int> decode_decisions(const Bytes& code, size_t count, Q_context_record* c) {
  Bytes data = code;
  bytestring b;
  bytestring_init(&b, data.data(), static_cast<int32_t>(data.size()),
                  static_cast<int32_t>(data.size()));
  Q_decoder_state s;
  Q_dec_init(&s, &b);
  Q_context_init(c);
  std::vector<int> out;
  for (size_t i = 0; i < count; ++i) out.push_back(Q_decode(&s, c));
  return out;
}

// AC 10 starts with code_reg equal to the Qe of state 0, which counts as an MPS; 00 00 and the
// empty string start below it, an LPS that exchanges the fresh context's MPS.
TEST(QCoder, FirstDecisionAtTheBoundaries) {
  const struct {
    Bytes code;
    int first;
    int mps_after;
  } cases[] = {{{0xAC, 0x10}, 0, 0}, {{0x00, 0x00}, 1, 1}, {{}, 1, 1}};
  for (const auto& t : cases) {
    Q_context_record c;
    EXPECT_EQ(decode_decisions(t.code, 1, &c), std::vector<int>{t.first});
    EXPECT_EQ(c.mps, t.mps_after);
  }

  Bytes code{0xAC, 0x10};
  bytestring b;
  bytestring_init(&b, code.data(), 2, 2);
  Q_decoder_state s;
  Q_dec_init(&s, &b);
  EXPECT_EQ(s.code_reg, 0x0AC1u);
  EXPECT_EQ(s.interval_reg, 0x1000);
}

// A code string read past its end behaves as if zero bytes followed it, also when its last byte
// is 0xFF (the missing stuffed byte adds no carry) and when far more decisions are asked for than
// were coded.
TEST(QCoder, ReadingPastTheEndSeesZeroBytes) {
  const Bytes cases[] = {{}, {0xAC, 0x10}, {0xF3, 0xFF}, {0xD3, 0xFF, 0x84, 0xE2, 0xFF}};
  for (const Bytes& code : cases) {
    Bytes padded = code;
    padded.resize(code.size() + 128, 0x00);
    Q_context_record c1;
    Q_context_record c2;
    EXPECT_EQ(decode_decisions(code, 60, &c1), decode_decisions(padded, 60, &c2));
    EXPECT_EQ(c1.mps, c2.mps);
    EXPECT_EQ(c1.state, c2.state);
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
