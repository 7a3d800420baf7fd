// Finding the size of ABIC data from the data alone, as a decode given no size does it: the
// library's size search, the refusal of image files handed over as ABIC data, and the words that
// report what was found.
#ifndef ABIC_DECODING_SIZE_SEARCH_H
#define ABIC_DECODING_SIZE_SEARCH_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <abic/probe.h>

namespace abic::decoding {

// What a size search found: the candidates, best first (see abic_probe_sizes), and what the
// search did (ties, widths tried, the budget).
struct SizeSearchResult {
  std::vector<abic_candidate> candidates;
  abic_probe_result result{};
};

// The proven sizes the data fits, best first, within the budget at `effort` (see
// abic_probe_sizes); with `list_rejected` also the exact-end fits that the proof dropped, after
// them. An empty string or the reason the search could not be made.
std::string probe_sizes(std::span<const uint8_t> data, int32_t width, bool grey, int32_t max_width,
                        int32_t max_height, bool all, double effort, bool list_rejected,
                        SizeSearchResult& found);

// The reason a search found no proven size: the budget ended it ("no size proven within the
// search's budget (N widths tried)"), or no size fits within what it covered.
std::string nothing_found(const SizeSearchResult& found, int32_t width, bool grey,
                          int32_t max_width, int32_t max_height);

// "the data holds its image and then N zero bytes of padding" for a padding of N bytes.
std::string padding_notice(int32_t padding);

// The kind of image file the data plainly is ("PBM", "PGM", "PPM", "PAM", "PNG", "TIFF",
// "BigTIFF", "JPEG", "GIF", "BMP", "PDF"), or "": a header that parses and agrees with the data's
// length (a PNM header with its whole raster, a PNG signature and IHDR chunk, a TIFF or BigTIFF
// header whose first directory lies within the data, JPEG's start and end markers around a first
// segment that fits, GIF's header and trailer, a BMP header that states the data's length, a
// PDF's header and end-of-file line). Never two magic bytes alone, which a code string can begin
// with.
std::string image_file_kind(std::span<const uint8_t> data);

// The refusal of a size search in an image file, or "" for other data.
std::string image_file_refusal(std::span<const uint8_t> data);

// The words that say what a search covered: "widths 1 to 20000, up to 65536 rows" or "width
// 1728, up to 65536 rows".
std::string search_text(int32_t width, bool grey, int32_t max_width, int32_t max_height);

// The size a decode given no height uses: the first proven size the default search finds within
// the budget at `effort` (at `width` alone when it is not 0, grey readings only with `grey`).
// Data that is plainly an image file is refused when no width is given, and so is data whose
// first size is not clearly ahead of another (a tie: the sizes are listed). Returns an empty
// string, with `found` set, `padding` the zero bytes after the code string, and `report` saying
// which size it is ("size found: 1728 x 2376 bi-level, proven by re-encoding"; the other sizes
// it fits, far behind when there is no tie, are not named), or why no size can be used.
std::string find_size(std::span<const uint8_t> data, int32_t width, bool grey, double effort,
                      abic_size& found, int32_t& padding, std::string& report);

}  // namespace abic::decoding

#endif
