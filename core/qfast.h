// Inlinable forms of the Q-Coder for the image coders' hot loops.
//
// A context is one 32-bit word: bit 0 the MPS, bits 1-5 the state, bits 8-11 the renormalisation
// shifts after an LPS, bits 16-31 the state's Qe, so a decision reads everything it needs with one
// load. The registers live in small value types
// that the compiler keeps in machine registers. Every step takes exactly the decisions, shifts and
// adaptations of Q_encode / Q_decode, so the code string and the decisions are the same; only the
// number of instructions per decision changes.
//
// Runs: n MPS decisions in a row in one context change the registers by n * Qe and renormalise
// only when the interval drops below 0x1000, so they can be applied in one step up to that point.
#ifndef ABIC_CORE_QFAST_H
#define ABIC_CORE_QFAST_H

#include <bit>
#include <cstdint>

#include <abic/bytestring.h>
#include <abic/qcoder.h>

namespace abic::qfast {

struct Tables {
  // Packed word of every state/MPS pair, indexed by (state << 1) | mps.
  uint32_t word[64];
  // Word after an MPS that renormalised, and after an LPS, indexed the same way.
  uint32_t after_mps[64];
  uint32_t after_lps[64];
  // floor(2^32 / Qe) + 1 per state: x * recip >> 32 equals x / Qe for every x below 2^13.
  uint64_t recip[30];
};

// The tables, built once per process from Q_table and Q_next.
const Tables& tables();

inline uint32_t word_qe(uint32_t w) {
  return w >> 16;
}
inline uint32_t word_mps(uint32_t w) {
  return w & 1u;
}
inline uint32_t word_index(uint32_t w) {
  return w & 63u;
}
inline uint32_t word_state(uint32_t w) {
  return (w >> 1) & 31u;
}
// Shifts that bring an interval of Qe back to 0x1000 or more.
inline int word_lps_shifts(uint32_t w) {
  return static_cast<int>((w >> 8) & 15u);
}

// Packs a public context record, and unpacks a word into one.
inline uint32_t pack(const Tables& t, const Q_context_record& c) {
  return t.word[(static_cast<uint32_t>(c.state) << 1) | static_cast<uint32_t>(c.mps & 1)];
}
inline void unpack(uint32_t w, Q_context_record* c) {
  c->mps = static_cast<int32_t>(word_mps(w));
  c->state = static_cast<uint8_t>(word_state(w));
}

// x / Qe of the word's state, for x below 2^13.
inline uint32_t div_qe(const Tables& t, uint32_t x, uint32_t w) {
  return static_cast<uint32_t>((x * t.recip[word_state(w)]) >> 32);
}

// Shifts that bring an interval below 0x1000 after MPS decisions back to 0x1000 or more. Such an
// interval is at least 0x1000 - 0x0AC1 (the largest Qe), so it takes one shift or two.
inline int mps_shifts(uint32_t interval) {
  return interval < 0x800 ? 2 : 1;
}

struct Encoder {
  uint32_t code;
  uint32_t interval;
  int32_t shift_count;
  bytestring* out;

  void load(const Q_encoder_state& s) {
    code = s.code_reg;
    interval = s.interval_reg;
    shift_count = s.shift_count;
    out = s.codestring;
  }
  void store(Q_encoder_state* s) const {
    s->code_reg = code;
    s->interval_reg = static_cast<uint16_t>(interval);
    s->shift_count = shift_count;
    s->codestring = out;
  }

  // n renormalisation shifts in as few steps as the due bytes allow.
  inline void shift(int n) {
    for (;;) {
      const int due = 19 - shift_count;
      if (n <= due) {
        code <<= n;
        interval <<= n;
        shift_count += n;
        return;
      }
      code <<= due;
      interval <<= due;
      n -= due;
      emit_due_byte();
      code <<= 1;
      interval <<= 1;
      ++shift_count;
      --n;
    }
  }

  // The byte that falls due when a shift begins at shift count 19. A deliberate copy of the byte
  // emission of Q_enc_shift (qencoder.cpp explains the cases): the plain function works on the
  // public state through a pointer, which would keep these registers in memory in the hot loops.
  // The FastCoder tests check it against Q_encode byte for byte, carries and 0xFF bytes included.
  inline void emit_due_byte() {
    const uint32_t t = code;
    if (t & 0x80000000u) {
      bytestring_put(out, 0xFF);
      shift_count = 12;
      code = (t & 0x7FFFFFu) | 0x800000u;
    } else if ((t & 0xFF800000u) == 0x7F800000u) {
      bytestring_put(out, 0xFF);
      shift_count = 12;
      code = t & 0x7FFFFFu;
    } else {
      bytestring_put(out, static_cast<uint8_t>(t >> 23));
      code = t & 0x7FFFFFu;
      shift_count = 11;
    }
  }

  inline void encode(const Tables& t, uint32_t& ctx, uint32_t bit) {
    const uint32_t w = ctx;
    const uint32_t qe = word_qe(w);
    if (bit == word_mps(w)) {
      code += qe;
      interval -= qe;
      if (interval >= 0x1000) return;
      shift(mps_shifts(interval));
      ctx = t.after_mps[word_index(w)];
    } else {
      interval = qe;
      shift(word_lps_shifts(w));
      ctx = t.after_lps[word_index(w)];
    }
  }

  // Codes `count` decisions of value `bit` in one context.
  inline void encode_run(const Tables& t, uint32_t& ctx, uint32_t bit, uint32_t count) {
    while (count > 0) {
      const uint32_t w = ctx;
      if (bit != word_mps(w)) {
        encode(t, ctx, bit);
        --count;
        continue;
      }
      const uint32_t qe = word_qe(w);
      // MPS decisions that keep the interval at 0x1000 or more; the one after them renormalises.
      const uint32_t room = div_qe(t, interval - 0x1000, w);
      if (count <= room) {
        code += count * qe;
        interval -= count * qe;
        return;
      }
      code += (room + 1) * qe;
      interval -= (room + 1) * qe;
      shift(mps_shifts(interval));
      ctx = t.after_mps[word_index(w)];
      count -= room + 1;
    }
  }
};

// The decoder keeps the code bits it has read ahead in a 64-bit buffer, so that a
// renormalisation is one shift of the code register by a count of leading zeros and needs no
// loop over bits or bytes. The buffer is filled a byte at a time, never with the byte after a
// 0xFF: that byte is a stuffed byte whose top bit is a carry into the code register, due at the
// moment the one-shift form would read it, so it is read by the slow shift exactly then. Nor is
// any byte read ahead past the end of the data: a read there goes through bytestring_get, with its
// notice, only when a bit of it is needed.

// Where the code bytes come from; touched only when the buffer is filled.
struct Source {
  const uint8_t* pos = nullptr;  // next byte of the data
  const uint8_t* end = nullptr;
  uint32_t after_ff = 0;  // the byte read last was 0xFF: the next one is a stuffed byte
  bytestring* in = nullptr;
  // A read past the end sets overrun. Quiet: it gives 0 without bytestring_get and its notice.
  uint32_t quiet = 0;
  uint32_t overrun = 0;
};

// The code register and the bits read ahead: the part of the decoder that a refill changes. Small
// enough to pass and return in registers, so that the hot loops keep it there.
struct Window {
  uint64_t bits;  // bits read ahead, the next one in bit 63; the ones below them are 0
  uint32_t code;
  int32_t nbits;  // how many bits `bits` holds, 0 to 64
};

// Reads ahead whole bytes while they fit, up to a 0xFF byte or the end of the data.
Window refill(Window w, Source* src);
// n renormalisation shifts of the code register (not the interval) when the buffer holds fewer
// than n bits: the buffered bits, then the bytes one at a time as the one-shift form reads them.
Window shift_slow(Window w, int n, Source* src);

struct Decoder {
  Window win;
  uint32_t interval;
  Source* src;

  // Takes over a decoder state set up by Q_dec_init; `source` receives the rest of the data
  // (its quiet and overrun fields are left as they are).
  void load(const Q_decoder_state& s, Source* source) {
    src = source;
    interval = s.interval_reg;
    win.code = s.code_reg;
    win.nbits = s.bits_left;
    win.bits = win.nbits != 0 ? static_cast<uint64_t>(s.last_byte & ((1u << win.nbits) - 1u))
                                    << (64 - win.nbits)
                              : 0;
    bytestring* in = s.codestring;
    src->in = in;
    src->pos = in->buffer + in->bufpos;
    src->end = in->buffer + in->bufcount;
    src->after_ff = s.after_ff != 0 ? 1u : 0u;
    win = refill(win, src);
  }

  // n renormalisation shifts, 0 to 12.
  inline void shift(int n) {
    interval <<= n;
    if (n > win.nbits) [[unlikely]] {
      win = shift_slow(win, n, src);
      return;
    }
    // (bits >> 1) >> (63 - n) is bits >> (64 - n), and 0 for n = 0.
    win.code = (win.code << n) | static_cast<uint32_t>((win.bits >> 1) >> (63 - n));
    win.bits <<= n;
    win.nbits -= n;
    if (win.nbits < 12) [[unlikely]]
      win = refill(win, src);
  }

  inline uint32_t decode(const Tables& t, uint32_t& ctx) {
    const uint32_t w = ctx;
    const uint32_t qe = word_qe(w);
    if (win.code >= qe) {
      win.code -= qe;
      interval -= qe;
      if (interval < 0x1000) {
        shift(mps_shifts(interval));
        ctx = t.after_mps[word_index(w)];
      }
      return word_mps(w);
    }
    interval = qe;
    shift(word_lps_shifts(w));
    ctx = t.after_lps[word_index(w)];
    return word_mps(w) ^ 1u;
  }

  // Decodes up to `limit` decisions in one context for as long as each comes out as `bit` through
  // an MPS. Returns how many did; the decision after them (if any is left) is one that `decode`
  // must take, because it is an LPS or the context's MPS is not `bit`.
  inline uint32_t decode_run(const Tables& t, uint32_t& ctx, uint32_t bit, uint32_t limit) {
    uint32_t done = 0;
    {
      // Most often all `limit` decisions are MPS and none renormalises: the interval keeps
      // limit * Qe above 0x1000 and the code register holds limit * Qe at least. Checked with one
      // multiplication, before any division.
      // In 64 bits, so that no row width can wrap the product.
      const uint32_t w = ctx;
      const uint64_t need = uint64_t{limit} * word_qe(w);
      if (bit == word_mps(w) && need <= interval - 0x1000 && win.code >= need) {
        win.code -= static_cast<uint32_t>(need);
        interval -= static_cast<uint32_t>(need);
        return limit;
      }
    }
    while (done < limit) {
      const uint32_t w = ctx;
      if (bit != word_mps(w)) return done;
      const uint32_t qe = word_qe(w);
      const uint32_t room = div_qe(t, interval - 0x1000, w);
      const uint32_t left = limit - done;
      const uint32_t to_renorm = (room + 1) * qe;
      if (win.code >= to_renorm) {
        // The next room + 1 decisions are MPS; the last of them renormalises.
        if (left <= room) {
          win.code -= left * qe;
          interval -= left * qe;
          return limit;
        }
        win.code -= to_renorm;
        interval -= to_renorm;
        shift(mps_shifts(interval));
        ctx = t.after_mps[word_index(w)];
        done += room + 1;
        continue;
      }
      // code < (room + 1) * Qe < 2^13: an LPS comes after code / Qe MPS decisions, none of which
      // renormalises.
      uint32_t mps_count = div_qe(t, win.code, w);
      if (mps_count > left) mps_count = left;
      win.code -= mps_count * qe;
      interval -= mps_count * qe;
      return done + mps_count;
    }
    return done;
  }

  // True when the decoder stands where the encoder's termination leaves it (see
  // qplain::at_exact_end): every byte read and none past the end, the code register 0 and no
  // unread bit set. A byte counts as read once a bit of it has been shifted into the code
  // register, as in the per-pixel decoder: the bytes read ahead must be all in and fewer than 8
  // of their bits still buffered.
  bool at_exact_end() const {
    return src->overrun == 0 && src->pos == src->end && win.nbits < 8 && win.code == 0 &&
           win.bits == 0;
  }

  // The same, where the code string may be followed by zero bytes: every byte before
  // `zero_from` read (bytes wholly in the read-ahead buffer are not), the code register 0 and
  // no unread bit set. With zero_from at the end of the data this is at_exact_end.
  bool at_end_before_zeros(const uint8_t* zero_from) const {
    return src->overrun == 0 && win.code == 0 && win.bits == 0 &&
           src->pos - (win.nbits >> 3) >= zero_from;
  }
};

}  // namespace abic::qfast

#endif
