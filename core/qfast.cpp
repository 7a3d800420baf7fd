#include "core/qfast.h"

namespace abic::qfast {

namespace {

uint32_t make_word(uint32_t state, uint32_t mps) {
  return (static_cast<uint32_t>(Q_table[state]) << 16) | (state << 1) | mps;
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

const Tables& tables() {
  static const Tables t = build();
  return t;
}

}  // namespace abic::qfast
