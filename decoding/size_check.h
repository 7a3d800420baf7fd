// The size check of every decode: whether ABIC data is the exact code string of an image of the
// size it is decoded at, told from the status of that same decode, and what to say when it is
// not.
#ifndef ABIC_DECODING_SIZE_CHECK_H
#define ABIC_DECODING_SIZE_CHECK_H

#include <cstdint>
#include <span>
#include <string>

#include <abic/probe.h>

namespace abic::decoding {

// How far the check looks for the size that data of the wrong size does fit.
enum class SizeSearch {
  // The given width up to the usual row limit, then the widths near it and the common page
  // widths: a few dozen decodes of the given size at most.
  near,
  // The given width alone, up to twice the given rows: at most about two decodes of the given
  // size, for batches, where every bad row must cost about what a good one does.
  bounded,
};

// What the check makes of one decode.
struct SizeVerdict {
  bool fits = false;    // the decoded image is the data's: it may be written
  std::string message;  // when !fits, why (one sentence)
  // When !fits for the data's ending: the part of the message after its opening words (which
  // say how the data ended, at which size), that is, what the ending means and the size the data
  // does fit; a face may open the sentence in words of its own and end it with these.
  std::string reason;
  // When fits: a notice to give with the image (the data's padding of zero bytes), else empty.
  std::string notice;
  int32_t padding = 0;  // zero bytes after the code string
};

// `status` is abic_last_decode_status() taken right after the decode of `code` as a width x
// height image. Data left over that is zero bytes alone, after a code string that re-encoding
// the decoded image gives back, is padding: it fits, with a notice naming the padding's length.
// With `prove`, a fit is also proven by re-encoding (abic_prove_size) and refused when the
// re-encoding differs, as the single pass's end test alone can accept a wrong size by chance.
//
// `status` is abic_last_decode_status() taken right after the decode of `code` as a width x
// height image (4-bit grey when `grey`). 0 fits. Data that ran out (cut data, or a size larger
// than at encoding: also when all it lacks may be zero bytes, which cannot be told from a cut)
// and data left over are refused with a message that names the size the data does fit when a
// bounded probe finds one (as far as `search` says). A decode that failed (no memory, refused
// arguments) is refused as such. Costs nothing when the status is 0.
SizeVerdict check_decoded_size(std::span<const uint8_t> code, int32_t width, int32_t height,
                               bool grey, int32_t status, SizeSearch search = SizeSearch::near,
                               bool prove = false);

// "1728 x 2376 bi-level" or "150 x 179 grey".
std::string size_text(const abic_size& size);

}  // namespace abic::decoding

#endif
