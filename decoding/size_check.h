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

// Why data was refused, for the faces that count or name causes.
enum class SizeFault {
  none,        // it fits
  cut,         // it ran out before the image was complete, and nothing shows it is not cut
  damaged,     // it is as long as recorded, or the image ends well before the data does and no
               // other size fits: it does not fit for damage, not for its length
  wrong_size,  // another size fits it, or it holds more than the image and no damage shows
  decoder,     // the decode itself failed (memory, arguments)
};

// How far a decode of data at one width gets: the row in which it ran out of data (from 1; a grey
// image counts the rows of its plane stack), or, when it did not, the bytes read once the last
// row was decoded.
struct DecodeReach {
  bool ran_out = false;
  int64_t row = 0;         // when ran_out: the row it ran out in
  int64_t bytes_read = 0;  // when !ran_out: the bytes read for all the rows
};

// Decodes `code` as `rows` rows `width` pixels wide, row by row in three rows of memory and a
// copy of the data, to tell how far it gets. False when the memory was not to be had.
bool decode_reach(std::span<const uint8_t> code, int32_t width, int64_t rows, DecodeReach& reach);

// What the check makes of one decode.
struct SizeVerdict {
  bool fits = false;  // the decoded image is the data's: it may be written
  SizeFault fault = SizeFault::none;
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
//
// Data that does not fit and that no other size fits is damaged when it is as long as
// `recorded_bytes` (a manifest's `bytes`; -1 when not known), or when it holds more than the
// image by more than a few bytes: the data goes on past the point where decoding failed. The
// message then names that point (decode_reach): the row where the data ran out, or the bytes the
// image took. Other data that runs out is cut; other data left over is of another size.
//
// Where inside the data the damage lies cannot be told from the data alone: the decoder takes
// any bytes as the code of some image, so damaged bytes decode as other pixels, and only the end
// of the data shows that they are not an encoder's.
SizeVerdict check_decoded_size(std::span<const uint8_t> code, int32_t width, int32_t height,
                               bool grey, int32_t status, SizeSearch search = SizeSearch::near,
                               bool prove = false, int64_t recorded_bytes = -1);

// "1728 x 2376 bi-level" or "150 x 179 grey".
std::string size_text(const abic_size& size);

}  // namespace abic::decoding

#endif
