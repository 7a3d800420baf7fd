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

// The sizes the data fits, best first (see abic_probe); an empty string or the reason the
// search could not be made.
std::string probe_sizes(std::span<const uint8_t> data, int32_t width, bool grey, int32_t max_width,
                        int32_t max_height, bool all, std::vector<abic_size>& sizes);

// "PBM", "PGM", "PPM", "PNG" or "TIFF" when the data is plainly an image file of that kind (a
// binary PNM header with its whole raster, the PNG signature, a TIFF byte-order mark), else "".
// ABIC data that starts like one of these by chance is far less likely than the mistake.
std::string image_file_kind(std::span<const uint8_t> data);

// The refusal of a size search in an image file, or "" for other data.
std::string image_file_refusal(std::span<const uint8_t> data);

// The words that say what a search covered: "widths 1 to 20000, up to 65536 rows" or "width
// 1728, up to 65536 rows".
std::string search_text(int32_t width, bool grey, int32_t max_width, int32_t max_height);

// The size a decode given no height uses: the first the default search finds (at `width` alone
// when it is not 0, grey readings only with `grey`). Data that is plainly an image file is
// refused when no width is given. Returns an empty string, with `found` set and `report` saying
// which size it is and which others fit ("size found: 1728 x 2376 bi-level; it also fits 1728 x
// 594 grey"), or why no size can be used.
std::string find_size(std::span<const uint8_t> data, int32_t width, bool grey, abic_size& found,
                      std::string& report);

}  // namespace abic::decoding

#endif
