// The MQ arithmetic encoder of JBIG2 (ITU-T T.88 Annex E), the adaptive binary coder that codes
// a generic region's pixels. See mq_encoder.cpp for how it works.
#ifndef ABIC_JBIG2_MQ_ENCODER_H
#define ABIC_JBIG2_MQ_ENCODER_H

#include <bit>
#include <cstdint>
#include <vector>

namespace abic::jbig2 {

// The state of one context: its probability estimate's index (0 to 46) in bits 7 to 1 and its
// more probable symbol in bit 0. Zero is the start state every context begins in.
using MqContext = uint8_t;

namespace mq {

// T.88 Table E.1: each state's Qe and the states after an MPS and after an LPS that
// renormalised, and whether an LPS there exchanges the MPS.
// clang-format off
inline constexpr uint16_t kQe[47] = {
    0x5601, 0x3401, 0x1801, 0x0AC1, 0x0521, 0x0221, 0x5601, 0x5401, 0x4801, 0x3801,  // 0-9
    0x3001, 0x2401, 0x1C01, 0x1601, 0x5601, 0x5401, 0x5101, 0x4801, 0x3801, 0x3401,  // 10-19
    0x3001, 0x2801, 0x2401, 0x2201, 0x1C01, 0x1801, 0x1601, 0x1401, 0x1201, 0x1101,  // 20-29
    0x0AC1, 0x09C1, 0x08A1, 0x0521, 0x0441, 0x02A1, 0x0221, 0x0141, 0x0111, 0x0085,  // 30-39
    0x0049, 0x0025, 0x0015, 0x0009, 0x0005, 0x0001, 0x5601,                          // 40-46
};
inline constexpr uint8_t kNextMps[47] = {
     1,  2,  3,  4,  5, 38,  7,  8,  9, 10, 11, 12, 13, 29, 15, 16,
    17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
    33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 45, 46,
};
inline constexpr uint8_t kNextLps[47] = {
     1,  6,  9, 12, 29, 33,  6, 14, 14, 14, 17, 18, 20, 21, 14, 14,
    15, 16, 17, 18, 19, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
    30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 46,
};
inline constexpr uint8_t kSwitch[47] = {
    1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
// clang-format on

// The same for a context's whole state (index and MPS, as MqContext holds it): its Qe and the
// states after an MPS and after an LPS that renormalised, the exchange of the MPS included.
struct StateTable {
  uint16_t qe[94];
  uint8_t after_mps[94];
  uint8_t after_lps[94];
};

constexpr StateTable make_state_table() {
  StateTable t{};
  for (unsigned s = 0; s < 94; ++s) {
    const unsigned index = s >> 1;
    const unsigned mps = s & 1u;
    t.qe[s] = kQe[index];
    t.after_mps[s] = static_cast<uint8_t>(kNextMps[index] << 1 | mps);
    t.after_lps[s] = static_cast<uint8_t>(kNextLps[index] << 1 | (mps ^ kSwitch[index]));
  }
  return t;
}

inline constexpr StateTable kStates = make_state_table();

// The same three entries packed in one word a state, for the fast coder: one load a decision.
// Qe in bits 0-15, the state after an MPS in bits 16-23 and after an LPS in bits 24-31.
struct PackedTable {
  uint32_t word[94];
};

constexpr PackedTable make_packed_table() {
  PackedTable t{};
  for (unsigned s = 0; s < 94; ++s) {
    t.word[s] = uint32_t{kStates.qe[s]} | uint32_t{kStates.after_mps[s]} << 16 |
                uint32_t{kStates.after_lps[s]} << 24;
  }
  return t;
}

inline constexpr PackedTable kPacked = make_packed_table();

}  // namespace mq

// Codes decisions into `*out`, appending to what it holds. flush() ends the code; nothing may be
// coded after it.
class MqEncoder {
 public:
  explicit MqEncoder(std::vector<uint8_t>* out) : out_(out) {}

  void encode(MqContext& context, int bit) {
    const unsigned state = context;
    const uint32_t qe = mq::kStates.qe[state];
    a_ -= qe;
    if (((static_cast<unsigned>(bit) ^ state) & 1u) == 0) {
      // The more probable symbol.
      if ((a_ & 0x8000u) != 0) {
        c_ += qe;
        return;
      }
      // The MPS subinterval became the smaller: the two swap (conditional exchange).
      if (a_ < qe) {
        a_ = qe;
      } else {
        c_ += qe;
      }
      context = mq::kStates.after_mps[state];
    } else {
      if (a_ < qe) {
        c_ += qe;
      } else {
        a_ = qe;
      }
      context = mq::kStates.after_lps[state];
    }
    renormalise();
  }

  // encode() with one table load and the renormalisation's shifts counted at once: the same
  // registers, states and bytes, in fewer steps.
  void encode_fast(MqContext& context, uint32_t bit) {
    const unsigned state = context;
    const uint32_t word = mq::kPacked.word[state];
    const uint32_t qe = word & 0xFFFFu;
    a_ -= qe;
    if (((bit ^ state) & 1u) == 0) {
      if ((a_ & 0x8000u) != 0) {
        c_ += qe;
        return;
      }
      if (a_ < qe) {
        a_ = qe;
      } else {
        c_ += qe;
      }
      context = static_cast<MqContext>(word >> 16);
    } else {
      if (a_ < qe) {
        c_ += qe;
      } else {
        a_ = qe;
      }
      context = static_cast<MqContext>(word >> 24);
    }
    renormalise_fast();
  }

  // Codes `n` decisions of the context's MPS, as n calls of encode() would. An MPS that leaves A
  // at 0x8000 or more only takes Qe off A and adds it to C, and leaves the state as it is, so
  // the decisions up to the next renormalisation are applied in one step.
  void encode_mps_run(MqContext& context, uint32_t n) {
    while (n > 0) {
      const uint32_t qe = mq::kPacked.word[context] & 0xFFFFu;
      // The MPS decisions that keep A at 0x8000 or more (A is below 0x10000).
      const uint32_t quiet = (a_ - 0x8000u) / qe;
      if (quiet >= n) {
        a_ -= n * qe;
        c_ += n * qe;
        return;
      }
      a_ -= quiet * qe;
      c_ += quiet * qe;
      encode_fast(context, context & 1u);  // renormalises
      n -= quiet + 1;
    }
  }

  void flush();

 private:
  // The shifts that bring A back to 0x8000 or more, taken up to a byte at a time.
  void renormalise_fast() {
    int shifts = std::countl_zero(a_) - 16;
    while (shifts >= ct_) {
      a_ <<= ct_;
      c_ <<= ct_;
      shifts -= ct_;
      byte_out();
    }
    a_ <<= shifts;
    c_ <<= shifts;
    ct_ -= shifts;
  }
  void renormalise() {
    do {
      a_ <<= 1;
      c_ <<= 1;
      if (--ct_ == 0) byte_out();
    } while ((a_ & 0x8000u) == 0);
  }
  void byte_out();
  void put(uint32_t byte);

  std::vector<uint8_t>* out_;
  uint32_t a_ = 0x8000;
  uint32_t c_ = 0;
  int ct_ = 12;
  uint32_t b_ = 0;       // the byte not yet written, which a carry may still increase
  bool have_b_ = false;  // false while b_ is the place before the code, never written
};

// Inline, as encode() is, so that a coder held in a local variable keeps its registers in
// registers through a row.
inline void MqEncoder::put(uint32_t byte) {
  if (have_b_) out_->push_back(static_cast<uint8_t>(b_));
  b_ = byte;
  have_b_ = true;
}

inline void MqEncoder::byte_out() {
  if (have_b_ && b_ == 0xFF) {
    // After 0xFF: a 7-bit byte.
    put(c_ >> 20);
    c_ &= 0xFFFFF;
    ct_ = 7;
    return;
  }
  if ((c_ & 0x8000000u) != 0) {
    // A carry into the byte not yet written (never the one before the code: see above).
    c_ &= 0x7FFFFFF;
    ++b_;
    if (b_ == 0xFF) {
      put(c_ >> 20);
      c_ &= 0xFFFFF;
      ct_ = 7;
      return;
    }
  }
  put(c_ >> 19);
  c_ &= 0x7FFFF;
  ct_ = 8;
}

}  // namespace abic::jbig2

#endif
