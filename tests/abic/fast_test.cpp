// The fast image coders, every build of them that the processor runs, against the per-pixel ones:
// byte-identical code strings, results and counts, and identical decoded rasters (pad bits,
// damaged data and set bits on entry included).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <abic/coder.h>
#include <abic/common.h>
#include <abic/convert.h>
#include "abic/image_coders.h"
#include "abic/row_bits.h"
#include "bench/pages.h"
#include "core/qfast.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Coded {
  int32_t rc;
  Bytes bytes;  // the whole output buffer, so that nothing written past the count goes unseen
  int32_t count;
};

// The per-pixel coders, and the builds of the fast ones that this processor can run: the
// baseline build always, the BMI build where it is a build of its own and the processor has the
// instructions.
enum class Form { plain, baseline, bmi };

std::vector<Form> fast_forms() {
  std::vector<Form> forms{Form::baseline};
  if (abic::fast_bmi_in_use()) forms.push_back(Form::bmi);
  return forms;
}

const char* name_of(Form f) {
  return f == Form::plain ? "plain" : f == Form::baseline ? "baseline" : "bmi";
}

Coded encode_with(Form form, const Bytes& raster, int32_t align, int32_t width, int32_t height,
                  int32_t capacity) {
  Coded c{0, Bytes(static_cast<size_t>(capacity) + 8, 0x5A), capacity};
  const auto coder = form == Form::plain      ? abic::encode_plain
                     : form == Form::baseline ? abic::encode_fast_baseline
                                              : abic::encode_fast_bmi;
  c.rc = coder(raster.data(), align, width, height, c.bytes.data(), &c.count);
  return c;
}

Bytes decode_with(Form form, const Bytes& code, int32_t align, int32_t width, int32_t height,
                  const Bytes& initial) {
  Bytes out = initial;
  const auto decoder = form == Form::plain      ? abic::decode_plain
                       : form == Form::baseline ? abic::decode_fast_baseline
                                                : abic::decode_fast_bmi;
  // How the code string ended, which every form must tell alike; the raster carries it.
  const int32_t rc =
      decoder(code.data(), static_cast<int32_t>(code.size()), out.data(), align, width, height);
  EXPECT_TRUE(rc == 0 || rc == ABIC_ERR_TRUNCATED || rc == ABIC_ERR_TRAILING_DATA) << rc;
  out.push_back(static_cast<uint8_t>(rc));
  return out;
}

// Encodes with both coders and decodes the code string with both decoders into a zeroed raster;
// returns the code string. The decoded pixels must be the encoded ones for width 3 or more.
Bytes check_both_ways(const Bytes& raster, int32_t align, int32_t width, int32_t height,
                      const std::string& what) {
  const int32_t capacity = static_cast<int32_t>(raster.size()) * 2 + 64;
  const Coded plain = encode_with(Form::plain, raster, align, width, height, capacity);
  EXPECT_EQ(plain.rc, 0) << what;
  Bytes code(plain.bytes.begin(), plain.bytes.begin() + plain.count);
  const Bytes zero(raster.size(), 0);
  const Bytes p = decode_with(Form::plain, code, align, width, height, zero);
  EXPECT_EQ(p.back(), 0) << what << ": the code string ends exactly at its height";
  for (const Form form : fast_forms()) {
    const Coded fast = encode_with(form, raster, align, width, height, capacity);
    EXPECT_EQ(fast.rc, plain.rc) << what << " " << name_of(form);
    EXPECT_EQ(fast.count, plain.count) << what << " " << name_of(form);
    EXPECT_EQ(fast.bytes, plain.bytes) << what << " " << name_of(form);
    const Bytes f = decode_with(form, code, align, width, height, zero);
    EXPECT_EQ(f, p) << what << " " << name_of(form);
    if (width < 3) continue;
    const int32_t pitch = byte_pitch(width, align);
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        const size_t at = static_cast<size_t>(y) * pitch + static_cast<size_t>(x >> 3);
        const int bit = 0x80 >> (x & 7);
        if ((raster[at] & bit) != (f[at] & bit)) {
          ADD_FAILURE() << what << " " << name_of(form) << ": pixel " << x << "," << y
                        << " decodes wrongly";
          return code;
        }
      }
    }
  }
  return code;
}

// Random rasters: every byte random (pad bits too) and then thinned or thickened, so that there
// are sparse, dense and noise-like images with short runs in every context.
Bytes random_raster(std::mt19937& rng, int32_t width, int32_t height, int32_t align, int kind) {
  Bytes r(static_cast<size_t>(byte_pitch(width, align)) * static_cast<size_t>(height));
  for (uint8_t& b : r) {
    uint8_t v = static_cast<uint8_t>(rng());
    if (kind == 0) v &= static_cast<uint8_t>(rng() & rng() & rng());  // sparse
    if (kind == 1) v |= static_cast<uint8_t>(rng() | rng() | rng());  // dense
    if (kind == 2) v = (rng() % 8 == 0) ? static_cast<uint8_t>(rng()) : 0x00;
    if (kind == 3) v = (rng() % 8 == 0) ? static_cast<uint8_t>(rng()) : 0xFF;
    b = v;
  }
  return r;
}

// A page-like raster laid out at `align`, with random bytes in the pad bits and the row padding.
Bytes page_at(int32_t width, int32_t height, int32_t align, uint32_t seed) {
  const Bytes page = abic_pages::page_like(width, height, seed);
  const int32_t src = (width + 7) / 8;
  const int32_t pitch = byte_pitch(width, align);
  std::mt19937 rng(seed);
  Bytes r(static_cast<size_t>(pitch) * static_cast<size_t>(height));
  for (uint8_t& b : r) b = static_cast<uint8_t>(rng());
  const uint8_t last_mask = static_cast<uint8_t>(0xFF00u >> (((width - 1) & 7) + 1));
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t i = 0; i < src; ++i) {
      uint8_t& d = r[static_cast<size_t>(y) * pitch + static_cast<size_t>(i)];
      const uint8_t s = page[static_cast<size_t>(y) * src + static_cast<size_t>(i)];
      d = i + 1 < src ? s : static_cast<uint8_t>((s & last_mask) | (d & ~last_mask));
    }
  }
  return r;
}

// Whether a decode reads past the end of its data, which prints the exhaustion notice: the fast
// decoder reads code bytes ahead, but must not read a byte past the end before the per-pixel
// decoder would, nor miss one it would read. The notice is printed once per process, so each
// decode runs in a child process of its own; the exit status says whether it was printed.
int notice_after_decode(Form form, const Bytes& code, int32_t width, int32_t height) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    const Bytes out =
        decode_with(form, code, 1, width, height,
                    Bytes(static_cast<size_t>(byte_pitch(width, 1)) * static_cast<size_t>(height)));
    std::fflush(stdout);
    _exit(bytestring_warned() != 0 ? 1 : 0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// First in the file, so that in a run of the whole suite no other test has printed the notice
// yet: the children inherit the flag.
TEST(FastCoder, ReadsPastTheEndExactlyWhenThePerPixelDecoderDoes) {
  if (bytestring_warned() != 0) {
    GTEST_SKIP() << "the notice was printed earlier in this process; run this test on its own";
  }
  const int32_t width = 211;
  const int32_t height = 60;
  const Bytes page = page_at(width, height, 1, 9);
  const Coded whole = encode_with(Form::plain, page, 1, width, height, 1 << 16);
  ASSERT_EQ(whole.rc, 0);
  const Bytes code(whole.bytes.begin(), whole.bytes.begin() + whole.count);
  std::vector<Bytes> inputs;
  for (const size_t cut : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{8}}) {
    inputs.emplace_back(code.begin(), code.end() - static_cast<ptrdiff_t>(cut));
  }
  // Data that ends in 0xFF bytes leaves a stuffed byte due right at the end.
  for (const size_t n : {size_t{1}, size_t{2}, size_t{7}}) {
    Bytes ends_in_ff(code.begin(), code.end() - static_cast<ptrdiff_t>(n));
    ends_in_ff.insert(ends_in_ff.end(), n, 0xFF);
    inputs.push_back(ends_in_ff);
  }
  inputs.emplace_back();
  int printed = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const int plain = notice_after_decode(Form::plain, inputs[i], width, height);
    ASSERT_GE(plain, 0) << "input " << i;
    for (const Form form : fast_forms()) {
      EXPECT_EQ(notice_after_decode(form, inputs[i], width, height), plain)
          << "input " << i << " " << name_of(form);
    }
    printed += plain;
  }
  // The whole code string needs no byte past its end, and the emptied one does.
  EXPECT_EQ(notice_after_decode(Form::plain, inputs[0], width, height), 0);
  EXPECT_EQ(notice_after_decode(Form::plain, inputs.back(), width, height), 1);
  EXPECT_GT(printed, 1);
}

TEST(FastCoder, RandomRastersOfEveryWidth) {
  std::mt19937 rng(7);
  for (int32_t width = 1; width <= 130; ++width) {
    for (int32_t height : {1, 2, 3, 5, 11}) {
      const int kind = static_cast<int>(rng() % 4);
      const int32_t align = 1 + static_cast<int32_t>(rng() % 4);
      const Bytes r = random_raster(rng, width, height, align, kind);
      check_both_ways(r, align, width, height,
                      "width " + std::to_string(width) + " height " + std::to_string(height) +
                          " kind " + std::to_string(kind));
    }
  }
}

// Long runs of white and of black, black under white and white under black, in rows of many
// widths: the batched steps and the renormalisations inside them.
TEST(FastCoder, PageLikeRasters) {
  for (int32_t width : {3, 4, 7, 8, 9, 61, 64, 65, 127, 200, 517, 1728}) {
    const int32_t height = width < 100 ? 300 : 160;
    const int32_t align = 1 + width % 4;
    check_both_ways(page_at(width, height, align, static_cast<uint32_t>(width)), align, width,
                    height, "page width " + std::to_string(width));
  }
  // Uniform images stay in one context for the whole image.
  for (uint8_t fill : {0x00, 0xFF}) {
    const Bytes r(static_cast<size_t>(byte_pitch(1000, 1)) * 400, fill);
    check_both_ways(r, 1, 1000, 400, "uniform " + std::to_string(fill));
  }
}

// A buffer too small for the code string: the same result, count and buffer contents.
TEST(FastCoder, FullBufferIsRefusedAlike) {
  const Bytes r = page_at(300, 120, 1, 3);
  const Coded whole = encode_with(Form::plain, r, 1, 300, 120, 1 << 16);
  ASSERT_EQ(whole.rc, 0);
  for (int32_t capacity : {0, 1, 2, whole.count / 2, whole.count - 1, whole.count}) {
    const Coded plain = encode_with(Form::plain, r, 1, 300, 120, capacity);
    for (const Form form : fast_forms()) {
      const Coded fast = encode_with(form, r, 1, 300, 120, capacity);
      EXPECT_EQ(fast.rc, plain.rc) << capacity << " " << name_of(form);
      EXPECT_EQ(fast.rc, capacity < whole.count ? ABIC_ERR_BUFFER_FULL : 0) << capacity;
      EXPECT_EQ(fast.count, plain.count) << capacity;
      EXPECT_EQ(fast.bytes, plain.bytes) << capacity;
    }
  }
}

// Damaged, truncated and random code strings decode to the same raster in both decoders, also
// into rasters whose bits are set on entry (which the lookahead then reads).
TEST(FastCoder, DecodersAgreeOnAnyInput) {
  std::mt19937 rng(11);
  const int32_t width = 173;
  const int32_t height = 90;
  const int32_t align = 2;
  const Bytes page = page_at(width, height, align, 5);
  const Coded good = encode_with(Form::plain, page, align, width, height, 1 << 16);
  ASSERT_EQ(good.rc, 0);
  const Bytes code(good.bytes.begin(), good.bytes.begin() + good.count);

  std::vector<Bytes> inputs;
  inputs.emplace_back();                                             // empty
  inputs.emplace_back(code.begin(), code.begin() + good.count / 2);  // truncated
  for (int i = 0; i < 6; ++i) {
    Bytes damaged = code;
    damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    inputs.push_back(damaged);
  }
  for (const size_t n : {size_t{4}, size_t{64}, size_t{4000}}) {
    Bytes noise(n);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
    inputs.push_back(noise);
  }
  inputs.emplace_back(4000, 0xFF);
  inputs.emplace_back(4000, 0x00);

  const Bytes zero(page.size(), 0);
  Bytes speckled(page.size(), 0);
  for (uint8_t& b : speckled) b = rng() % 5 == 0 ? static_cast<uint8_t>(rng()) : 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    for (const Bytes* initial : std::vector<const Bytes*>{&zero, &speckled, &page}) {
      const Bytes plain = decode_with(Form::plain, inputs[i], align, width, height, *initial);
      for (const Form form : fast_forms()) {
        EXPECT_EQ(decode_with(form, inputs[i], align, width, height, *initial), plain)
            << "input " << i << " " << name_of(form);
      }
    }
  }
}

std::string corpus(const std::string& name) {
  return std::string(ABIC_CORPUS_DIR) + "/" + name;
}

TEST(FastCoder, CorpusPages) {
  int found = 0;
  for (int i = 1; i <= 8; ++i) {
    abic_pages::Image img;
    if (!abic_pages::read_pnm(corpus("ccitt" + std::to_string(i) + ".pbm"), &img)) continue;
    ++found;
    const Bytes code =
        check_both_ways(img.data, 1, img.width, img.height, "page " + std::to_string(i));
    EXPECT_LT(code.size(), img.data.size() / 4);
  }
  if (found == 0) GTEST_SKIP() << "no corpus at " << ABIC_CORPUS_DIR;
}

// Grey plane stacks: four planes coded as one image of four times the height.
TEST(FastCoder, GreyPlaneStacks) {
  struct Grey {
    int32_t width, height;
    Bytes nibbles;  // one 4-bit value per pixel
  };
  std::vector<Grey> images;
  {
    Grey g{301, 67, {}};
    for (int32_t y = 0; y < g.height; ++y) {
      for (int32_t x = 0; x < g.width; ++x)
        g.nibbles.push_back(static_cast<uint8_t>((x / 19 + y / 7) & 15));
    }
    images.push_back(g);
  }
  abic_pages::Image img;
  if (abic_pages::read_pnm(corpus("sandra.pgm"), &img)) {
    Grey g{img.width, img.height, {}};
    for (uint8_t v : img.data) g.nibbles.push_back(static_cast<uint8_t>(v * 15 / img.maxval));
    images.push_back(g);
  }
  for (const Grey& g : images) {
    const int32_t align = 4;
    Bytes grey(static_cast<size_t>(byte_pitch(4 * g.width, align)) * g.height, 0);
    const int32_t gpitch = byte_pitch(4 * g.width, align);
    for (int32_t y = 0; y < g.height; ++y) {
      for (int32_t x = 0; x < g.width; ++x) {
        const uint8_t v = g.nibbles[static_cast<size_t>(y) * g.width + static_cast<size_t>(x)];
        grey[static_cast<size_t>(y) * gpitch + static_cast<size_t>(x / 2)] |=
            static_cast<uint8_t>(x % 2 == 0 ? v << 4 : v);
      }
    }
    Bytes stack(static_cast<size_t>(byte_pitch(g.width, align)) * 4 * g.height);
    gray4_to_bilevel(grey.data(), stack.data(), align, g.width, g.height);
    check_both_ways(stack, align, g.width, 4 * g.height,
                    "grey " + std::to_string(g.width) + "x" + std::to_string(g.height));
  }
}

// The fast encoder's registers and its copy of the byte emission against Q_encode, decision by
// decision and run by run: the same code strings, with the 0xFF bytes and carries that the
// emission's cases are about occurring in them.
TEST(FastCoder, EncoderStepsGiveQEncodeBytes) {
  const abic::qfast::Tables& t = abic::qfast::tables();
  bool ff_then_carry = false;
  bool ff_then_plain = false;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    // Skewed decisions in a few contexts, with runs of one value, so that the states climb and the
    // code strings hold long stretches of 1 bits.
    const double p_one = (seed % 5) * 0.2 + 0.02;
    std::bernoulli_distribution one(p_one);
    std::uniform_int_distribution<int> pick(0, 3);
    std::uniform_int_distribution<uint32_t> run(1, 300);
    struct Step {
      int context;
      uint32_t bit, count;
    };
    std::vector<Step> steps;
    for (int i = 0; i < 3000; ++i) {
      steps.push_back({pick(rng), one(rng) ? 1u : 0u, i % 7 == 0 ? run(rng) : 1u});
    }

    Bytes plain(1 << 16), fast(1 << 16);
    bytestring plain_out, fast_out;
    bytestring_init(&plain_out, plain.data(), static_cast<int32_t>(plain.size()), 0);
    bytestring_init(&fast_out, fast.data(), static_cast<int32_t>(fast.size()), 0);
    Q_encoder_state ps, fs;
    Q_enc_init(&ps, &plain_out);
    Q_enc_init(&fs, &fast_out);
    Q_context_record contexts[4];
    for (Q_context_record& c : contexts) Q_context_init(&c);
    uint32_t words[4];
    for (uint32_t& w : words) w = t.word[0];
    abic::qfast::Encoder e;
    e.load(fs);
    for (const Step& st : steps) {
      for (uint32_t k = 0; k < st.count; ++k) {
        Q_encode(&ps, &contexts[st.context], static_cast<int32_t>(st.bit));
      }
      if (st.count == 1) {
        e.encode(t, words[st.context], st.bit);
      } else {
        e.encode_run(t, words[st.context], st.bit, st.count);
      }
    }
    e.store(&fs);
    Q_enc_terminate(&ps);
    Q_enc_terminate(&fs);
    ASSERT_EQ(fast_out.bufcount, plain_out.bufcount) << "seed " << seed;
    ASSERT_EQ(fast, plain) << "seed " << seed;
    for (int32_t i = 0; i + 1 < plain_out.bufcount; ++i) {
      if (plain[i] != 0xFF) continue;
      (plain[i + 1] & 0x80 ? ff_then_carry : ff_then_plain) = true;
    }
  }
  EXPECT_TRUE(ff_then_carry) << "no carry after a 0xFF byte was coded";
  EXPECT_TRUE(ff_then_plain) << "no 0xFF byte without a carry after it was coded";
}

// The batched steps divide by Qe through a reciprocal; it must be exact over the whole range of
// interval and code values it is used for.
TEST(FastCoder, ReciprocalDivisionIsExact) {
  const abic::qfast::Tables& t = abic::qfast::tables();
  for (uint32_t state = 0; state < 30; ++state) {
    const uint32_t w = t.word[state << 1];
    ASSERT_EQ(abic::qfast::word_qe(w), Q_table[state]);
    for (uint32_t x = 0; x < 0x2000; ++x) {
      ASSERT_EQ(abic::qfast::div_qe(t, x, w), x / Q_table[state]) << state << " " << x;
    }
  }
}

// The packed context words carry what the per-pixel coder looks up: Qe, the shifts after an LPS,
// and the next states after a renormalising MPS and after an LPS (with the MPS exchange in state
// 0). The MPS shift count is right over the whole range of intervals it is used for.
TEST(FastCoder, PackedWordsFollowTheTables) {
  const abic::qfast::Tables& t = abic::qfast::tables();
  for (uint32_t state = 0; state < 30; ++state) {
    for (uint32_t mps = 0; mps < 2; ++mps) {
      const uint32_t i = (state << 1) | mps;
      const uint32_t w = t.word[i];
      int lps_shifts = 0;
      while ((static_cast<uint32_t>(Q_table[state]) << lps_shifts) < 0x1000) ++lps_shifts;
      EXPECT_EQ(abic::qfast::word_lps_shifts(w), lps_shifts) << state;
      EXPECT_EQ(abic::qfast::word_state(w), state);
      EXPECT_EQ(abic::qfast::word_mps(w), mps);
      for (const bool is_mps : {true, false}) {
        Q_context_record c{static_cast<int32_t>(mps), static_cast<uint8_t>(state)};
        Q_adapt(&c, is_mps ? 1 : 0);
        const uint32_t next = is_mps ? t.after_mps[i] : t.after_lps[i];
        EXPECT_EQ(abic::qfast::word_state(next), c.state) << state << " " << is_mps;
        EXPECT_EQ(abic::qfast::word_mps(next), static_cast<uint32_t>(c.mps)) << state;
        EXPECT_EQ(abic::qfast::word_qe(next), Q_table[c.state]);
      }
    }
  }
  for (uint32_t interval = 0x1000 - Q_table[0]; interval < 0x1000; ++interval) {
    int shifts = 0;
    while ((interval << shifts) < 0x1000) ++shifts;
    ASSERT_EQ(abic::qfast::mps_shifts(interval), shifts) << interval;
  }
}

// The word-at-a-time row helpers against pixel-by-pixel forms, at every start and length, in
// rows of many byte counts and right up to their last byte.
TEST(FastCoder, RowHelpersMatchPixelByPixel) {
  std::mt19937 rng(3);
  for (int32_t nbytes = 1; nbytes <= 40; ++nbytes) {
    for (int kind = 0; kind < 3; ++kind) {
      // Long runs of both values with a few changes, or noise.
      Bytes row(static_cast<size_t>(nbytes));
      for (uint8_t& b : row) {
        b = kind == 0 ? 0x00 : kind == 1 ? 0xFF : static_cast<uint8_t>(rng());
        if (rng() % 9 == 0) b ^= static_cast<uint8_t>(1u << (rng() % 8));
      }
      const int32_t bits = 8 * nbytes;
      for (int32_t start = 0; start < bits; ++start) {
        for (const uint32_t value : {0u, 1u}) {
          const int32_t limit =
              1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(bits - start));
          int32_t want = 0;
          while (want < limit && abic::row_bits::pixel(row.data(), start + want) == value) ++want;
          ASSERT_EQ(abic::row_bits::run_length(row.data(), nbytes, start, limit, value), want)
              << nbytes << " " << start << " " << limit << " " << value;
        }
        const int32_t count = 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(bits - start));
        Bytes want = row;
        for (int32_t x = start; x < start + count; ++x) {
          want[static_cast<size_t>(x >> 3)] |= static_cast<uint8_t>(0x80u >> (x & 7));
        }
        Bytes got = row;
        abic::row_bits::set_run(got.data(), nbytes, start, count);
        ASSERT_EQ(got, want) << "set_run " << nbytes << " " << start << " " << count;
        if (count <= 57) {
          const uint64_t value = rng() & (~uint64_t{0} >> (64 - count));
          want = row;
          for (int32_t k = 0; k < count; ++k) {
            if ((value >> (count - 1 - k)) & 1u) {
              want[static_cast<size_t>((start + k) >> 3)] |=
                  static_cast<uint8_t>(0x80u >> ((start + k) & 7));
            }
          }
          got = row;
          abic::row_bits::or_bits(got.data(), nbytes, start, count, value);
          ASSERT_EQ(got, want) << "or_bits " << nbytes << " " << start << " " << count;
        }
      }
    }
  }
}

}  // namespace
