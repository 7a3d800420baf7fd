/*
 * Builds the coder's lookup tables and supplies the decoder with bits when its inline shift runs
 * short. shift_slow drains the Window, takes bytes one at a time and ends in refill, which reads
 * ahead again. Both advance the shared Source, whose after_ff flag carries the stuffed-byte state
 * between calls.
 */
#include "qfast.h"

namespace abic::qfast {

namespace {

uint32_t make_word(uint32_t state, uint32_t mps) {
  const uint32_t qe = Q_table[state];
  uint32_t lps_shifts = 0;
  while ((qe << lps_shifts) < 0x1000) ++lps_shifts;
  return (qe << 16) | (lps_shifts << 8) | (state << 1) | mps;
}

Tables build() {
  Tables t{};
  for (uint32_t state = 0; state < 30; ++state) {
    for (uint32_t mps = 0; mps < 2; ++mps) {
      const uint32_t i = (state << 1) | mps;
      t.word[i] = make_word(state, mps);
      t.after_mps[i] = make_word(Q_next[state + 30], mps);
      // An LPS in state 0 exchanges the MPS and stays in state 0.
      t.after_lps[i] = state == 0 ? make_word(0, mps ^ 1u) : make_word(Q_next[state], mps);
    }
    t.recip[state] = (uint64_t{1} << 32) / Q_table[state] + 1;
  }
  return t;
}

}  // namespace

Window refill(Window w, Source* src) {
  while (w.nbits <= 56 && src->after_ff == 0 && src->pos < src->end) {
    const uint32_t byte = *src->pos++;
    w.bits |= static_cast<uint64_t>(byte) << (56 - w.nbits);
    w.nbits += 8;
    src->after_ff = byte == 0xFF ? 1u : 0u;
  }
  return w;
}

Window shift_slow(Window w, int n, Source* src) {
  // An empty window must skip this, since shifting a 64-bit value by 64 is undefined.
  if (w.nbits != 0) {
    w.code = (w.code << w.nbits) | static_cast<uint32_t>(w.bits >> (64 - w.nbits));
    n -= w.nbits;
    w.bits = 0;
    w.nbits = 0;
  }
  while (n > 0) {
    uint32_t byte;
    if (src->pos < src->end) {
      byte = *src->pos++;
    } else if (src->quiet != 0) {
      src->overrun = 1;
      byte = 0;
    } else {
      // Past the end: bytestring_get gives 0 and prints its notice.
      src->overrun = 1;
      // Reading ahead moves only src->pos, so without this bytestring_get could hand out data
      // bytes already consumed.
      src->in->bufpos = src->in->bufcount;
      byte = bytestring_get(src->in);
    }
    uint32_t value = byte;
    int avail = 8;
    if (src->after_ff != 0) {
      // The top bit of a stuffed byte is a carry into the 0xFF byte before it.
      w.code += byte >> 7;
      value = byte & 0x7Fu;
      avail = 7;
    }
    src->after_ff = byte == 0xFF ? 1u : 0u;
    // With n = 3 and an ordinary byte, the top 3 bits enter the code and the low 5 become the
    // window.
    const int take = n < avail ? n : avail;
    const int rest = avail - take;
    w.code = (w.code << take) | (value >> rest);
    if (rest != 0) {
      w.bits = static_cast<uint64_t>(value & ((1u << rest) - 1u)) << (64 - rest);
      w.nbits = rest;
    }
    n -= take;
  }
  return refill(w, src);
}

const Tables& tables() {
  static const Tables t = build();
  return t;
}

}  // namespace abic::qfast
