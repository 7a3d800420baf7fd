// abic_probe_sizes on arbitrary data at a small effort, so that every run is short whatever the
// data holds: the budget bounds the decoding work by the data's length. The data is capped at
// kMaxData bytes and the search at pages of kMaxSide x kMaxSide, so that the search and the
// proofs of its candidates stay well under a millisecond a run (over 1,000 runs a second
// with the sanitizers): the fuzzer's time goes to many inputs, not to a few huge ones.
//
// Input: one byte of flags (bit 0 every fit, bit 1 grey only, bit 2 dropped fits listed, bit 3 a
// given width), one byte that is the width when bit 3 is set, then the data.
//
// Checked on every run: the call succeeds; the result's counts are consistent (widths tried
// within the search, the budget the documented one, ties and budget flags 0 or 1); every proven
// candidate is proven again by abic_prove_size with the same padding, and every dropped one is
// not; every candidate has a size and a known kind; the first candidate of a search for the
// first fit is the first of the search for every fit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <abic/coder.h>
#include <abic/probe.h>

namespace {

constexpr double kEffort = 1.0 / 1048576;  // about 3 K decisions and 8 a byte
constexpr size_t kMaxData = 256;
constexpr int32_t kMaxSide = 64;

[[noreturn]] void fail() {
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 2 || size > kMaxData + 2) return 0;
  const uint8_t flags = input[0];
  const uint8_t* data = input + 2;
  const int32_t length = static_cast<int32_t>(size - 2);
  abic_probe_options o{};
  o.width = (flags & 8) != 0 ? 1 + input[1] : 0;
  o.max_width = kMaxSide;
  o.max_height = kMaxSide;
  o.flags = ((flags & 1) != 0 ? ABIC_PROBE_ALL : 0u) | ((flags & 2) != 0 ? ABIC_PROBE_GREY : 0u) |
            ((flags & 4) != 0 ? ABIC_PROBE_LIST_REJECTED : 0u);
  o.threads = 1 + (input[1] & 1);
  o.effort = kEffort;
  std::vector<abic_candidate> c(32);
  abic_probe_result r{};
  if (abic_probe_sizes(data, length, &o, c.data(), static_cast<int32_t>(c.size()), &r) != 0) {
    fail();
  }
  if (r.count < 0 || r.tie < 0 || r.tie > 1 || r.budget_exhausted < 0 || r.budget_exhausted > 1 ||
      r.widths_tried < 0 || r.widths_tried > r.widths_in_search ||
      r.budget != abic_probe_budget(length, kEffort) || r.work < 0) {
    fail();
  }
  for (int32_t i = 0; i < r.count && i < static_cast<int32_t>(c.size()); ++i) {
    const abic_candidate& k = c[static_cast<size_t>(i)];
    const int32_t rows = k.kind == ABIC_KIND_GREY ? 4 * k.height : k.height;
    if (k.width < 1 || k.height < 1 || (k.kind != ABIC_KIND_GREY && k.kind != ABIC_KIND_BILEVEL)) {
      fail();
    }
    int32_t padding = -1;
    const int32_t rc = abic_prove_size(data, length, k.width, rows, &padding);
    if (k.proven == 1 && (rc != 0 || padding != k.padding)) fail();
    if (k.proven == 0 && rc == 0) fail();
  }
  // The search for the first fit gives the first of the search for every fit.
  if ((flags & 1) != 0 && r.count > 0 && c[0].proven == 1 && r.budget_exhausted == 0) {
    abic_probe_options first = o;
    first.flags &= ~ABIC_PROBE_ALL;
    abic_candidate f[4];
    abic_probe_result fr{};
    if (abic_probe_sizes(data, length, &first, f, 4, &fr) != 0) fail();
    if (fr.count == 0 || f[0].width != c[0].width || f[0].height != c[0].height ||
        f[0].kind != c[0].kind) {
      fail();
    }
  }
  return 0;
}
