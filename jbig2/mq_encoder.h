// The MQ arithmetic encoder of JBIG2 (ITU-T T.88 Annex E), the adaptive binary coder that codes
// a generic region's pixels. See mq_encoder.cpp for how it works.
#ifndef ABIC_JBIG2_MQ_ENCODER_H
#define ABIC_JBIG2_MQ_ENCODER_H

#include <cstdint>
#include <vector>

namespace abic::jbig2 {

// The state of one context: its probability estimate's index (0 to 46) in bits 7 to 1 and its
// more probable symbol in bit 0. Zero is the start state every context begins in.
using MqContext = uint8_t;

// Codes decisions into `*out`, appending to what it holds. flush() ends the code; nothing may be
// coded after it.
class MqEncoder {
 public:
  explicit MqEncoder(std::vector<uint8_t>* out) : out_(out) {}

  void encode(MqContext& context, int bit) {
    const unsigned index = context >> 1;
    const unsigned mps = context & 1u;
    const uint32_t qe = kQe[index];
    a_ -= qe;
    if (static_cast<unsigned>(bit) == mps) {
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
      context = static_cast<MqContext>((kNextMps[index] << 1) | mps);
    } else {
      if (a_ < qe) {
        c_ += qe;
      } else {
        a_ = qe;
      }
      context = static_cast<MqContext>((kNextLps[index] << 1) | (mps ^ kSwitch[index]));
    }
    renormalise();
  }

  void flush();

 private:
  static const uint16_t kQe[47];
  static const uint8_t kNextMps[47];
  static const uint8_t kNextLps[47];
  static const uint8_t kSwitch[47];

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

}  // namespace abic::jbig2

#endif
