// CV_EncodeABIC on a raster taken from the input, then CV_DecodeABIC on the code string.
//
// Input: one byte of flags (bit 0 bi-level, bits 1-3 the encode's alignment - 1, bits 4-6 the
// decode's alignment - 1), one byte that makes the 1st to 4th allocation fail when it is 252 to
// 255, the width as a 16-bit value (12 bits used), one byte of height used only when rows have
// no bytes (width 0), then the raster: as many whole rows as the rest holds, capped so that one
// run codes at most kMaxPixels decisions. The raster's pad bits are whatever the input has.
//
// Checked on every run: the result is 1, or -1 with no output address when an allocation was
// made to fail; the code string is whole (identical to the per-pixel encoder's with room to
// spare), at least 2 bytes and inside its block; decoding it gives back every pixel, at the
// decode's own alignment; nothing leaks.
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

constexpr int64_t kMaxPixels = int64_t{1} << 16;

using abic::fuzz::pitch_of;

uint32_t pixel_at(const uint8_t* raster, int32_t pitch, bool bilevel, int32_t x, int32_t y) {
  const uint8_t* row = raster + static_cast<size_t>(y) * static_cast<size_t>(pitch);
  if (bilevel) return (row[x / 8] >> (7 - x % 8)) & 1u;
  return (x % 2 == 0) ? row[x / 2] >> 4 : row[x / 2] & 0x0Fu;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  abic::fuzz::Input in(data, size);
  const uint32_t flags = in.byte();
  const uint32_t fail = in.byte();
  const bool bilevel = (flags & 1) != 0;
  const int32_t align = static_cast<int32_t>((flags >> 1) & 7) + 1;
  const int32_t decode_align = static_cast<int32_t>((flags >> 4) & 7) + 1;
  const int32_t width = static_cast<int32_t>(in.u16() & 0x0FFF);
  const int32_t empty_height = static_cast<int32_t>(in.byte());
  const int32_t pitch = pitch_of(width, align, bilevel);
  const int64_t rows_per_row = bilevel ? 1 : 4;
  int64_t rows = pitch == 0 ? empty_height : static_cast<int64_t>(in.rest_size()) / pitch;
  if (width > 0 && width * rows * rows_per_row > kMaxPixels) {
    rows = kMaxPixels / (width * rows_per_row);
  }
  const int32_t height = static_cast<int32_t>(rows);
  const int32_t fail_nth = fail >= 252 ? static_cast<int32_t>(fail - 251) : 0;
  // A copy of exactly the raster's bytes, so that a read past its end is caught.
  const size_t raster_size = static_cast<size_t>(pitch) * static_cast<size_t>(height);
  const std::vector<uint8_t> raster(in.rest(), in.rest() + raster_size);

  const abic::fuzz::LiveCounts before;
  uint8_t* code = nullptr;
  int32_t length = -7;
  abic_fail_allocation(fail_nth);
  const int32_t r = CV_EncodeABIC(raster_size > 0 ? raster.data() : nullptr, align, width, height,
                                  &code, &length, bilevel ? 1 : 0);
  const bool failed_allocation = fail_nth > 0 && abic_allocation_failure_pending() == 0;
  abic_fail_allocation(0);

  // A failed allocation may also fall on the trim after an enlargement, which is no failure.
  FUZZ_CHECK(r == 1 || (failed_allocation && r == -1), "encode gave %d", static_cast<int>(r));
  if (r == -1) {
    FUZZ_CHECK(code == nullptr, "-1 with an output address");
    before.expect_unchanged();
    return 0;
  }
  FUZZ_CHECK(code != nullptr, "success without an output address");
  FUZZ_CHECK(length >= 2, "a code string of %d bytes", static_cast<int>(length));
  FUZZ_CHECK(GlobalSize(GlobalHandle(code)) >= static_cast<size_t>(length),
             "the code string is longer than its block");

  // The per-pixel encoder, given room for any code string, must write the same bytes.
  const int32_t coded_rows = bilevel ? height : 4 * height;
  std::vector<uint8_t> plane_stack;
  const uint8_t* coded = raster.data();
  if (!bilevel) {
    plane_stack.assign(
        static_cast<size_t>(byte_pitch(width, align)) * static_cast<size_t>(coded_rows), 0xA5);
    abic::gray4_to_bilevel_plain(raster.data(), plane_stack.data(), align, width, height);
    coded = plane_stack.data();
  }
  const int64_t decisions = static_cast<int64_t>(width) * coded_rows;
  int32_t plain_length = static_cast<int32_t>(2 * decisions + 64);
  std::vector<uint8_t> plain(static_cast<size_t>(plain_length));
  FUZZ_CHECK(abic::encode_plain(coded, align, width, coded_rows, plain.data(), &plain_length) == 0,
             "the per-pixel encoder ran out of room");
  FUZZ_CHECK(plain_length == length, "%d bytes against the per-pixel encoder's %d",
             static_cast<int>(length), static_cast<int>(plain_length));
  FUZZ_CHECK(std::memcmp(plain.data(), code, static_cast<size_t>(length)) == 0,
             "the code string differs from the per-pixel encoder's");

  uint8_t* image = nullptr;
  const int32_t d =
      CV_DecodeABIC(code, length, &image, decode_align, width, height, bilevel ? 1 : 0);
  FUZZ_CHECK(d == 1, "decoding the code string gave %d", static_cast<int>(d));
  const int32_t decoded_pitch = pitch_of(width, decode_align, bilevel);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      FUZZ_CHECK(pixel_at(raster.data(), pitch, bilevel, x, y) ==
                     pixel_at(image, decoded_pitch, bilevel, x, y),
                 "pixel %d,%d does not survive the round trip", static_cast<int>(x),
                 static_cast<int>(y));
    }
  }
  abic::fuzz::release_block(image);
  abic::fuzz::release_block(code);
  before.expect_unchanged();
  return 0;
}
