// CV_DecodeABIC and CV_DecodeABICChecked on arbitrary data with sizes and pixel kind from the
// input.
//
// Input: one byte of flags (bit 0 bi-level, bits 1-3 alignment - 1, bit 4 huge sizes), one byte
// that makes the
// 1st to 4th allocation fail when it is 252 to 255, the width and the height as 16-bit values
// (12 bits used, then capped so that one run decodes at most kMaxPixels decisions), then the ABIC
// data.
//
// Checked on every run: the result is 1 unless an allocation was made to fail (then -1 and no
// output address); the block has the documented size and every byte after each row's last pixel
// is 0; the image decoder's fast form, its per-pixel form and the line decoder give the same
// raster; the thread's decode status, the checked decode's result and both its forms agree;
// CV_DecodeABICChecked gives the block of CV_DecodeABIC unless the data ran out, and then none;
// nothing leaks.
//
// With huge sizes (bit 4), the width and height come from 31 and 20 bits of the input, up to the
// largest the library takes, and only CV_DecodeABICChecked runs, on at most 1024 bytes: a size
// its length cannot fill is refused without an allocation. A size its length could fill is
// decoded only up to kMaxHugePixels (a few bytes may fill millions of pixels, which would take
// the fuzzer's time); larger ones are left to the bound's own tests. The data of the other runs
// is capped at kMaxData bytes. Each run then takes well under a millisecond with the
// sanitizers: over 1,000 runs a second.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <abic/coder.h>
#include <abic/convert.h>
#include <abic/global_memory.h>
#include <abic/raw.h>
#include "abic/image_coders.h"
#include "convert/gray4_forms.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr int64_t kMaxPixels = int64_t{1} << 12;
constexpr int64_t kMaxHugePixels = int64_t{1} << 14;
constexpr size_t kMaxData = 1024;

using abic::fuzz::pitch_of;

// The first byte of row y whose every bit lies after the row's last pixel.
size_t used_bytes(int32_t width, bool bilevel) {
  return bilevel ? (static_cast<size_t>(width) + 7) / 8 : (static_cast<size_t>(width) + 1) / 2;
}

void check_row_tails(const uint8_t* raster, int32_t pitch, int32_t width, int32_t height,
                     bool bilevel) {
  const size_t used = used_bytes(width, bilevel);
  const int32_t bits = bilevel ? width : 4 * width;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = raster + static_cast<size_t>(y) * static_cast<size_t>(pitch);
    if (bits % 8 != 0) {
      const uint8_t pad = static_cast<uint8_t>(0xFF >> (bits % 8));
      FUZZ_CHECK((row[used - 1] & pad) == 0, "pad bits set in row %d", static_cast<int>(y));
    }
    for (size_t i = used; i < static_cast<size_t>(pitch); ++i) {
      FUZZ_CHECK(row[i] == 0, "byte %zu after the last pixel of row %d is set", i,
                 static_cast<int>(y));
    }
  }
}

int huge_sizes(abic::fuzz::Input& in, bool bilevel, int32_t align, int32_t fail_nth) {
  const auto width = static_cast<int32_t>((in.u16() | in.u16() << 16) & 0x7FFFFFFF);
  const auto height = static_cast<int32_t>((in.u16() | in.byte() << 16) & 0xFFFFF);
  const uint8_t* code = in.rest();
  const auto length = static_cast<int32_t>(std::min<size_t>(in.rest_size(), 1024));
  const int64_t pixels = static_cast<int64_t>(width) * height * (bilevel ? 1 : 4);
  if (pixels > kMaxHugePixels && pixels <= abic_decode_pixel_bound(length)) return 0;

  const abic::fuzz::LiveCounts before;
  const int64_t allocations = abic_allocation_count();
  uint8_t* out = nullptr;
  abic_fail_allocation(fail_nth);
  const int32_t r = CV_DecodeABICChecked(length > 0 ? code : nullptr, length, &out, align, width,
                                         height, bilevel ? 1 : 0);
  const bool failed_allocation = fail_nth > 0 && abic_allocation_failure_pending() == 0;
  abic_fail_allocation(0);
  const int32_t status = abic_last_decode_status();
  if (r == -1) {
    FUZZ_CHECK(out == nullptr, "-1 with an output address");
    FUZZ_CHECK(failed_allocation || status == ABIC_ERR_ARGUMENT, "-1 with status %d",
               static_cast<int>(status));
  } else if (r == 0) {
    FUZZ_CHECK(out == nullptr && status == ABIC_ERR_TRUNCATED, "0 with status %d and %s block",
               static_cast<int>(status), out == nullptr ? "no" : "a");
  } else {
    FUZZ_CHECK(r == 1 && out != nullptr, "result %d", static_cast<int>(r));
    FUZZ_CHECK(status == 0 || status == ABIC_ERR_TRAILING_DATA, "1 with status %d",
               static_cast<int>(status));
    abic::fuzz::release_block(out);
  }
  if (width > 0 && height > 0 && pixels > abic_decode_pixel_bound(length)) {
    FUZZ_CHECK(r != 1, "%lld pixels from %d bytes", static_cast<long long>(pixels),
               static_cast<int>(length));
    if (status == ABIC_ERR_TRUNCATED) {
      FUZZ_CHECK(abic_allocation_count() == allocations,
                 "data too short for its size by its length alone still allocated");
    }
  }
  before.expect_unchanged();
  return 0;
}

// What every decoder of a run is given: the data, the alignment, the width and the coded rows
// (four a grey row), each row `pitch` bytes.
struct Coded {
  const uint8_t* code;
  int32_t length;
  int32_t align;
  int32_t width;
  int32_t rows;
  int32_t pitch;
  size_t size() const { return static_cast<size_t>(pitch) * static_cast<size_t>(rows); }
};

// The checked decode: the fast and per-pixel forms agree, it tells the end as the full decode
// does, and its raster is the full one's up to the point where it stopped.
void check_checked_decode(const Coded& c, const std::vector<uint8_t>& plain, int32_t plain_status) {
  if (c.width <= 0 || c.rows <= 0) return;
  std::vector<uint8_t> checked(c.size(), 0);
  std::vector<uint8_t> checked_plain(c.size(), 0);
  const int32_t fast = abic_decode_checked(c.length > 0 ? c.code : nullptr, c.length,
                                           checked.data(), c.align, c.width, c.rows);
  const int32_t per_pixel =
      abic::decode_checked_plain(c.code, c.length, checked_plain.data(), c.align, c.width, c.rows);
  FUZZ_CHECK(fast == per_pixel, "checked decode %d, per-pixel checked %d", static_cast<int>(fast),
             static_cast<int>(per_pixel));
  FUZZ_CHECK(fast == plain_status, "checked decode %d, full decode's status %d",
             static_cast<int>(fast), static_cast<int>(plain_status));
  FUZZ_CHECK(checked == checked_plain, "the checked decoders' rasters differ");
  if (fast != ABIC_ERR_TRUNCATED) {
    FUZZ_CHECK(checked == plain, "a checked decode that did not run out differs");
  }
  for (size_t i = 0; i < c.size(); ++i) {
    FUZZ_CHECK((checked[i] & ~plain[i]) == 0, "the checked decode set a bit the full one did not");
  }
}

// The line decoder need not be given a zeroed raster: it writes each row's pixel bytes whole.
void check_line_decoder(const Coded& c, const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> lines(c.size(), 0x5A);
  FUZZ_CHECK(abic_decode_old(c.code, c.length, lines.data(), c.align, c.width, c.rows) == 0,
             "the line decoder failed");
  const size_t pixel_bytes = used_bytes(c.width, true);
  for (int32_t y = 0; pixel_bytes > 0 && y < c.rows; ++y) {
    const size_t at = static_cast<size_t>(y) * static_cast<size_t>(c.pitch);
    FUZZ_CHECK(std::memcmp(plain.data() + at, lines.data() + at, pixel_bytes) == 0,
               "the line decoder differs in row %d", static_cast<int>(y));
  }
}

// The entry point's block: its documented size, zero after each row's last pixel, and the
// per-pixel decoder's raster (converted to grey for a grey image).
void check_result_block(const uint8_t* out, const Coded& c, int32_t height, bool bilevel,
                        const std::vector<uint8_t>& plain) {
  const int32_t pitch = pitch_of(c.width, c.align, bilevel);
  const size_t result_size = static_cast<size_t>(pitch) * static_cast<size_t>(height);
  FUZZ_CHECK(GlobalSize(GlobalHandle(out)) == result_size, "the block has %zu bytes, not %zu",
             GlobalSize(GlobalHandle(out)), result_size);
  check_row_tails(out, pitch, c.width, height, bilevel);
  if (bilevel) {
    FUZZ_CHECK(result_size == 0 || std::memcmp(out, plain.data(), result_size) == 0,
               "the entry point's raster differs from the per-pixel decoder's");
  } else {
    std::vector<uint8_t> grey(result_size, 0);
    abic::bilevel_to_gray4_plain(plain.data(), grey.data(), c.align, c.width, height);
    FUZZ_CHECK(result_size == 0 || std::memcmp(out, grey.data(), result_size) == 0,
               "the entry point's grey raster differs from the per-pixel decoder's");
  }
}

// The checked raw decode: the same block as the full one when the data filled the image, no
// block when it ran out.
void check_checked_raw(const uint8_t* out, const Coded& c, int32_t height, bool bilevel,
                       int32_t status) {
  const size_t result_size =
      static_cast<size_t>(pitch_of(c.width, c.align, bilevel)) * static_cast<size_t>(height);
  uint8_t* checked_out = nullptr;
  const int32_t rc = CV_DecodeABICChecked(c.length > 0 ? c.code : nullptr, c.length, &checked_out,
                                          c.align, c.width, height, bilevel ? 1 : 0);
  const int32_t checked_status = abic_last_decode_status();
  FUZZ_CHECK(checked_status == status, "the checked raw decode's status %d, the full one's %d",
             static_cast<int>(checked_status), static_cast<int>(status));
  if (status == ABIC_ERR_TRUNCATED) {
    FUZZ_CHECK(rc == 0 && checked_out == nullptr, "cut data gave %d and %s a block",
               static_cast<int>(rc), checked_out == nullptr ? "no" : "");
  } else {
    FUZZ_CHECK(rc == 1 && checked_out != nullptr, "the checked raw decode gave %d",
               static_cast<int>(rc));
    FUZZ_CHECK(result_size == 0 || std::memcmp(out, checked_out, result_size) == 0,
               "the checked raw decode's raster differs");
    abic::fuzz::release_block(checked_out);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  abic::fuzz::Input in(data, size);
  const uint32_t flags = in.byte();
  const uint32_t fail = in.byte();
  const bool bilevel = (flags & 1) != 0;
  const int32_t align = static_cast<int32_t>((flags >> 1) & 7) + 1;
  const int32_t width = static_cast<int32_t>(in.u16() & 0x0FFF);
  int32_t height = static_cast<int32_t>(in.u16() & 0x0FFF);
  const int64_t rows_per_row = bilevel ? 1 : 4;
  if (static_cast<int64_t>(width) * height * rows_per_row > kMaxPixels) {
    height = static_cast<int32_t>(kMaxPixels / (static_cast<int64_t>(width) * rows_per_row));
  }
  const int32_t fail_nth = fail >= 252 ? static_cast<int32_t>(fail - 251) : 0;
  const uint8_t* code = in.rest();
  const int32_t length = static_cast<int32_t>(std::min(in.rest_size(), kMaxData));

  if ((flags & 0x10) != 0) return huge_sizes(in, bilevel, align, fail_nth);

  const abic::fuzz::LiveCounts before;
  uint8_t* out = nullptr;
  abic_fail_allocation(fail_nth);
  const int32_t r = CV_DecodeABIC(length > 0 ? code : nullptr, length, &out, align, width, height,
                                  bilevel ? 1 : 0);
  const bool failed_allocation = fail_nth > 0 && abic_allocation_failure_pending() == 0;
  abic_fail_allocation(0);

  if (failed_allocation) {
    FUZZ_CHECK(r == -1, "a failed allocation gave %d", static_cast<int>(r));
  } else {
    FUZZ_CHECK(r == 1, "decode gave %d", static_cast<int>(r));
  }
  if (r == -1) {
    FUZZ_CHECK(out == nullptr, "-1 with an output address");
    before.expect_unchanged();
    return 0;
  }
  FUZZ_CHECK(out != nullptr, "success without an output address");

  // The same data through the per-pixel decoder and through the line decoder.
  const Coded coded{
      code, length, align, width, bilevel ? height : 4 * height, byte_pitch(width, align)};
  const int32_t status = abic_last_decode_status();
  std::vector<uint8_t> plain(coded.size(), 0);
  const int32_t plain_status =
      abic::decode_plain(code, length, plain.data(), align, width, coded.rows);
  FUZZ_CHECK(status == (width > 0 && height > 0 ? plain_status : 0),
             "the entry point's status %d differs from the per-pixel decoder's %d",
             static_cast<int>(status), static_cast<int>(plain_status));
  check_checked_decode(coded, plain, plain_status);
  check_line_decoder(coded, plain);

  check_result_block(out, coded, height, bilevel, plain);
  check_checked_raw(out, coded, height, bilevel, status);
  abic::fuzz::release_block(out);
  before.expect_unchanged();
  return 0;
}
