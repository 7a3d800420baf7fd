#include <abic/qcoder.h>

extern "C" {

// The probability estimator: Qe, the width of the LPS part of the interval, of each of the 30
// states, in units of the lowest bit of the interval register (0x1000 is the whole minimum
// interval), and the state each one moves to after a decision that renormalised.
// clang-format off
const uint16_t Q_table[30] = {
    0x0AC1, 0x0A81, 0x0A01, 0x0901, 0x0701, 0x0681, 0x0601, 0x0501, 0x0481, 0x0441,  // states 0-9
    0x0381, 0x0301, 0x02C1, 0x0281, 0x0241, 0x0181, 0x0121, 0x00E1, 0x00A1, 0x0071,  // states 10-19
    0x0059, 0x0053, 0x0027, 0x0017, 0x0013, 0x000B, 0x0007, 0x0005, 0x0003, 0x0001,  // states 20-29
};

// Entries 0-29: the next state after an LPS (in state 0 the MPS is exchanged instead and the
// entry, 0, is not used). Entries 30-59: the next state after an MPS that renormalised; state 29
// stays 29.
const uint8_t Q_next[60] = {
    // after an LPS
     0,  0,  1,  2,  3,  4,  5,  5,  6,  7,  // states 0-9
     8,  9, 10, 11, 12, 13, 14, 15, 16, 17,  // states 10-19
    18, 19, 20, 21, 21, 23, 23, 25, 25, 27,  // states 20-29
    // after an MPS that renormalised
     1,  2,  3,  4,  5,  6,  7,  8,  9, 10,  // states 0-9
    11, 12, 13, 14, 15, 16, 17, 18, 19, 20,  // states 10-19
    21, 22, 23, 24, 25, 26, 27, 28, 29, 29,  // states 20-29
};
// clang-format on

void Q_context_init(Q_context_record* c) {
  c->mps = 0;
  c->state = 0;
}

void Q_adapt(Q_context_record* c, int32_t isMPS) {
  if (!isMPS && c->state == 0) {
    c->mps = c->mps ? 0 : 1;
    return;
  }
  c->state = Q_next[c->state + 30 * (isMPS ? 1 : 0)];
}

}  // extern "C"
