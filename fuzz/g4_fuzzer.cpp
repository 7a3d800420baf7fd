// Differential target of the Group 4 coders against libtiff. The input's first two bytes give a
// width (1 to 65536), the third a row count (1 to 64) and the fourth the use of the rest:
//   even: the rest are rows of that width; our encoder's block must be libtiff's strip byte for
//         byte, and our decoder must give the rows back;
//   odd:  the rest is a Group 4 block; where our decoder takes it, libtiff must decode the same
//         rows from it.
// A difference aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "g4/decoder.h"
#include "g4/encoder.h"
#include "tests/support/libtiff_g4.h"

namespace {

using Bytes = std::vector<uint8_t>;

void clear_pad(Bytes& rows, int32_t width, int32_t height) {
  const size_t pitch = (static_cast<size_t>(width) + 7) / 8;
  if (width % 8 == 0) return;
  for (int32_t y = 0; y < height; ++y) {
    rows[pitch * static_cast<size_t>(y) + pitch - 1] &=
        static_cast<uint8_t>(0xFF << (8 - width % 8));
  }
}

[[noreturn]] void differ(const char* what) {
  std::fprintf(stderr, "g4 differential: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int32_t width = 1 + (data[0] << 8 | data[1]);
  const int32_t height = 1 + data[2] % 64;
  const bool as_block = (data[3] & 1) != 0;
  const uint8_t* rest = data + 4;
  const size_t left = size - 4;
  const size_t pitch = (static_cast<size_t>(width) + 7) / 8;
  if (!as_block) {
    // Rows: as many whole rows as the input holds, up to the count.
    const auto rows_held =
        static_cast<int32_t>(std::min<size_t>(left / pitch, static_cast<size_t>(height)));
    if (rows_held == 0) return 0;
    Bytes rows(rest, rest + pitch * static_cast<size_t>(rows_held));
    abic::g4::Encoder e;
    e.begin(width);
    for (int32_t y = 0; y < rows_held; ++y) e.put(rows.data() + pitch * static_cast<size_t>(y));
    const Bytes ours = e.finish();
    if (ours != abic::testing::libtiff_g4_encode(width, rows_held, rows.data(), pitch)) {
      differ("the encoder's block is not libtiff's strip");
    }
    abic::g4::Decoder d;
    d.begin(width, ours.data(), ours.size());
    Bytes back(rows.size());
    for (int32_t y = 0; y < rows_held; ++y) {
      if (!d.row(back.data() + pitch * static_cast<size_t>(y)))
        differ("the decoder refused the encoder's block");
    }
    clear_pad(rows, width, rows_held);
    if (back != rows) differ("the decoder did not give the encoded rows back");
    return 0;
  }
  const Bytes block(rest, rest + left);
  abic::g4::Decoder d;
  d.begin(width, block.data(), block.size());
  Bytes ours(pitch * static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y) {
    if (!d.row(ours.data() + pitch * static_cast<size_t>(y))) return 0;
  }
  std::optional<Bytes> oracle = abic::testing::libtiff_g4_decode(width, height, block);
  if (!oracle) differ("libtiff refused a block the decoder took");
  clear_pad(*oracle, width, height);
  if (*oracle != ours) differ("the decoder's rows are not libtiff's");
  return 0;
}
