/*
 * Finds the size of ABIC data that comes without one, and words the outcome for the user.
 * find_size is the path through it: with no width given it first turns away data that parses as an
 * ordinary image file, then has probe_sizes run the library's search, and takes the first
 * candidate unless the search reports a tie. The functions that can refuse return the reason as a
 * string, where empty means success, so a caller tests the string before it uses the outputs. No
 * state is kept between calls.
 */
#include "size_search.h"

#include <abic/common.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "size_check.h"

namespace abic::decoding {

namespace {

// Reads the decimal number at data[i] after whitespace and comments, as a PNM header has them.
bool pnm_number(std::span<const uint8_t> data, size_t& i, uint64_t& value) {
  // Whitespace and comments may alternate, as in "# a\n  # b\n12", so both are skipped until
  // neither is next. A comment stops at its newline, which the next round skips as whitespace.
  for (;;) {
    while (i < data.size() && std::isspace(data[i])) ++i;
    if (i >= data.size() || data[i] != '#') break;
    while (i < data.size() && data[i] != '\n') ++i;
  }
  if (i >= data.size() || !std::isdigit(data[i])) return false;
  value = 0;
  while (i < data.size() && std::isdigit(data[i])) {
    value = value * 10 + static_cast<uint64_t>(data[i] - '0');
    // Tested after each digit, so value is at most 2^32 before the next multiplication and value *
    // 10 + 9 cannot wrap in 64 bits.
    if (value > (uint64_t{1} << 32)) return false;
    ++i;
  }
  return true;
}

}  // namespace

namespace {

// Neither this nor be16 and word checks bounds: the caller has to make sure that the last byte
// read lies within the data.
uint32_t le16(std::span<const uint8_t> d, size_t i) {
  return static_cast<uint32_t>(d[i] | d[i + 1] << 8);
}
uint32_t be16(std::span<const uint8_t> d, size_t i) {
  return static_cast<uint32_t>(d[i] << 8 | d[i + 1]);
}
// Reads an unsigned number of up to 8 bytes in either byte order. The bytes 2A 00 read as
// little-endian give 42, and so do 00 2A read as big-endian, where the first byte is shifted by 8
// * (2 - 1 - 0) = 8.
uint64_t word(std::span<const uint8_t> d, size_t i, size_t bytes, bool little) {
  uint64_t v = 0;
  for (size_t k = 0; k < bytes; ++k) {
    v |= static_cast<uint64_t>(d[i + k]) << (8 * (little ? k : bytes - 1 - k));
  }
  return v;
}

bool starts_with(std::span<const uint8_t> data, const char* text) {
  const size_t n = std::char_traits<char>::length(text);
  // Compared as unsigned bytes, since char may be signed.
  return data.size() >= n && std::equal(text, text + n, data.begin(), [](char c, uint8_t b) {
           return static_cast<uint8_t>(c) == b;
         });
}

// A TIFF or BigTIFF header whose first directory, with its entries, lies within the data.
std::string tiff_kind(std::span<const uint8_t> d) {
  if (d.size() < 8) return {};
  const bool little = d[0] == 'I' && d[1] == 'I';
  if (!little && !(d[0] == 'M' && d[1] == 'M')) return {};
  const uint64_t magic = word(d, 2, 2, little);
  if (magic == 42) {
    const uint64_t ifd = word(d, 4, 4, little);
    // The offset has 32 bits but is held in 64, so the addition cannot wrap. An offset below 8
    // would point into the header itself.
    if (ifd < 8 || ifd + 2 > d.size()) return {};
    const uint64_t entries = word(d, ifd, 2, little);
    // A directory is a 2-byte count, 12 bytes an entry and a 4-byte offset of the next one: with
    // one entry at offset 8 the data needs at least 8 + 2 + 12 + 4 = 26 bytes.
    if (entries == 0 || ifd + 2 + 12 * entries + 4 > d.size()) return {};
    return "TIFF";
  }
  if (magic == 43 && d.size() >= 16 && word(d, 4, 2, little) == 8 && word(d, 6, 2, little) == 0) {
    const uint64_t ifd = word(d, 8, 8, little);
    // This offset can be any 64-bit value, so it is compared with the size first and the room
    // after it is found by subtraction; ifd + 8 could wrap.
    if (ifd < 16 || ifd > d.size() || d.size() - ifd < 8) return {};
    const uint64_t entries = word(d, ifd, 8, little);
    // The division bounds entries before it is multiplied by 20, which keeps the sum after it from
    // wrapping on a huge count.
    if (entries == 0 || entries > d.size() / 20 || ifd + 8 + 20 * entries + 8 > d.size()) return {};
    return "BigTIFF";
  }
  return {};
}

// A binary PNM or PAM header whose raster the data holds in full.
std::string pnm_kind(std::span<const uint8_t> data) {
  if (data.size() < 8 || data[0] != 'P' || data[1] < '4' || data[1] > '6') return {};
  size_t i = 2;
  uint64_t width = 0, height = 0, maxval = 1;
  if (!pnm_number(data, i, width) || !pnm_number(data, i, height)) return {};
  // A P4 header has no maxval; it keeps the initial 1 and passes the range test below.
  if (data[1] != '4' && !pnm_number(data, i, maxval)) return {};
  // Exactly one whitespace byte separates the header from the raster. Here i is at that byte, so
  // the raster starts at i + 1.
  if (i >= data.size() || !std::isspace(data[i]) || width == 0 || height == 0 || maxval == 0 ||
      maxval > 65535) {
    return {};
  }
  const uint64_t sample = maxval > 255 ? 2 : 1;
  // Bi-level rows are packed eight pixels to a byte and padded to a whole byte: a width of 10
  // takes 2 bytes. The other kinds take one or two bytes a sample, with three samples a pixel for
  // P6.
  const uint64_t row = data[1] == '4'   ? (width + 7) / 8
                       : data[1] == '5' ? width * sample
                                        : 3 * width * sample;
  if (data.size() - i - 1 < row * height) return {};
  return data[1] == '4' ? "PBM" : data[1] == '5' ? "PGM" : "PPM";
}

}  // namespace

// Each test checks the length before it reads at fixed offsets, so the order of the conditions
// within a test matters.
std::string image_file_kind(std::span<const uint8_t> d) {
  // PNG: the signature, then an IHDR chunk of 13 bytes with its CRC.
  static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // 33 bytes are the signature (8), the chunk's length (4), its type (4), its 13 bytes of data and
  // the CRC (4). The CRC has to be present but is not computed.
  if (d.size() >= 33 && std::equal(png, png + 8, d.begin()) && word(d, 8, 4, false) == 13 &&
      starts_with(d.subspan(12), "IHDR")) {
    return "PNG";
  }
  if (std::string t = tiff_kind(d); !t.empty()) return t;
  if (std::string p = pnm_kind(d); !p.empty()) return p;
  // PAM: its header names every field and ends with ENDHDR.
  if (starts_with(d, "P7\n")) {
    // Only the first 1024 bytes are searched, so a PAM whose header runs past them is not
    // recognised.
    const std::string_view head(reinterpret_cast<const char*>(d.data()),
                                std::min<size_t>(d.size(), 1024));
    if (head.find("\nENDHDR\n") != std::string_view::npos &&
        head.find("WIDTH ") != std::string_view::npos) {
      return "PAM";
    }
  }
  // JPEG: start of image, a first marker segment that fits, and the end of image last.
  if (d.size() >= 8 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF && d[3] >= 0xC0 &&
      d[3] != 0xFF && be16(d, 4) >= 2 && 4 + be16(d, 4) <= d.size() && d[d.size() - 2] == 0xFF &&
      d[d.size() - 1] == 0xD9) {
    // The segment's length counts its own two bytes, which start at offset 4, so the segment ends
    // at 4 + length and a length below 2 is impossible.
    return "JPEG";
  }
  // GIF: its version, a screen of some size, and the trailer byte last.
  if (d.size() >= 14 && (starts_with(d, "GIF87a") || starts_with(d, "GIF89a")) && le16(d, 6) != 0 &&
      le16(d, 8) != 0 && d[d.size() - 1] == 0x3B) {
    return "GIF";
  }
  // BMP: the header states the file's own length, and the pixels start within it.
  if (d.size() >= 26 && d[0] == 'B' && d[1] == 'M' && word(d, 2, 4, true) == d.size() &&
      word(d, 10, 4, true) >= 26 && word(d, 10, 4, true) <= d.size() &&
      (word(d, 14, 4, true) == 12 || word(d, 14, 4, true) >= 40)) {
    return "BMP";
  }
  // PDF: its header, and an end-of-file line within the last kilobyte.
  if (starts_with(d, "%PDF-") && d.size() >= 16) {
    // Short data is searched from its start, as the subtraction would wrap. With 5000 bytes the
    // search starts at 3976.
    const size_t from = d.size() > 1024 ? d.size() - 1024 : 0;
    const std::string_view tail(reinterpret_cast<const char*>(d.data()) + from, d.size() - from);
    if (tail.find("%%EOF") != std::string_view::npos) return "PDF";
  }
  return {};
}

std::string image_file_refusal(std::span<const uint8_t> data) {
  const std::string kind = image_file_kind(data);
  if (kind.empty()) return {};
  // Kinds are listed here by exclusion: one added to image_file_kind counts as readable by 'abic
  // encode' unless it is named here too.
  const bool readable = kind != "JPEG" && kind != "GIF" && kind != "BMP" && kind != "PDF";
  return "a " + kind + " image: an image file, not ABIC data; " +
         (readable ? "encode it with 'abic encode'"
                   : "make it a PNG, TIFF or PNM image and encode that with 'abic encode'") +
         " (give --width to search it anyway)";
}

std::string search_text(int32_t width, bool grey, int32_t max_width, int32_t max_height) {
  std::string text =
      width > 0 ? "width " + std::to_string(width) : "widths 1 to " + std::to_string(max_width);
  return text + ", up to " + std::to_string(max_height) + (grey ? " grey rows" : " rows");
}

std::string probe_sizes(std::span<const uint8_t> data, int32_t width, bool grey, int32_t max_width,
                        int32_t max_height, bool all, double effort, bool list_rejected,
                        SizeSearchResult& found) {
  // The library takes the length as an int32_t, so longer data is refused before the cast below.
  if (data.size() > INT32_MAX) return "the data holds more than 2147483647 bytes";
  abic_probe_options o{};
  o.width = width;
  o.max_width = max_width;
  o.max_height = max_height;
  o.flags = (all ? ABIC_PROBE_ALL : 0u) | (grey ? ABIC_PROBE_GREY : 0u) |
            (list_rejected ? ABIC_PROBE_LIST_REJECTED : 0u);
  o.effort = effort;
  found.candidates.assign(16, abic_candidate{});
  // The count may exceed the room given. With 40 candidates the first pass has room for 16, and
  // the whole search then runs again with room for 40.
  for (;;) {
    const int32_t rc = abic_probe_sizes(
        data.data(), static_cast<int32_t>(data.size()), &o, found.candidates.data(),
        static_cast<int32_t>(found.candidates.size()), &found.result);
    // On either error return the candidates still hold placeholder entries, so they mean nothing
    // unless the returned string is empty.
    if (rc == ABIC_ERR_NO_MEMORY) return "out of memory for the size search";
    if (rc != 0) return "the size search refused its arguments";
    if (static_cast<size_t>(found.result.count) <= found.candidates.size()) {
      // Cuts off the unused places, so that an empty list means nothing was found; find_size
      // relies on this.
      found.candidates.resize(static_cast<size_t>(found.result.count));
      return {};
    }
    // More candidates than room: once more with room for all of them.
    found.candidates.assign(static_cast<size_t>(found.result.count), abic_candidate{});
  }
}

std::string nothing_found(const SizeSearchResult& found, int32_t width, bool grey,
                          int32_t max_width, int32_t max_height) {
  // The budget is looked at first: a search that stopped early has not shown that no size fits, so
  // only a finished one may say so.
  if (found.result.budget_exhausted != 0) {
    return "no size proven within the search's budget (" +
           std::to_string(found.result.widths_tried) +
           " widths tried): it is damaged or not ABIC data, or needs a larger --effort";
  }
  return "no size fits this data (" + search_text(width, grey, max_width, max_height) +
         "): it is cut, damaged or not ABIC data";
}

// padding_fits in the size check builds the same sentence itself, so a change of wording has to be
// made in both places.
std::string padding_notice(int32_t padding) {
  return "notice: the data holds its image and then " + std::to_string(padding) + " zero byte" +
         (padding == 1 ? "" : "s") + " of padding";
}

std::string find_size(std::span<const uint8_t> data, int32_t width, bool grey, double effort,
                      abic_size& found, int32_t& padding, std::string& report) {
  // A given width skips this check, which is what the refusal's hint about --width promises.
  if (width == 0) {
    if (std::string e = image_file_refusal(data); !e.empty()) return e;
  }
  SizeSearchResult search;
  // Rejected fits are not asked for: with them in the list, it could be non-empty without holding
  // a single proven size.
  if (std::string e = probe_sizes(data, width, grey, ABIC_PROBE_DEFAULT_MAX_WIDTH,
                                  ABIC_PROBE_DEFAULT_MAX_HEIGHT, false, effort, false, search);
      !e.empty()) {
    return e;
  }
  const std::vector<abic_candidate>& c = search.candidates;
  if (c.empty()) {
    return nothing_found(search, width, grey, ABIC_PROBE_DEFAULT_MAX_WIDTH,
                         ABIC_PROBE_DEFAULT_MAX_HEIGHT) +
           "; nothing was written";
  }
  const auto size_of = [](const abic_candidate& k) { return abic_size{k.width, k.height, k.kind}; };
  // A tie is refused rather than guessed at, and the message lists every candidate for the user to
  // choose from.
  if (search.result.tie != 0) {
    std::string sizes;
    for (size_t i = 0; i < c.size(); ++i) sizes += (i ? ", " : "") + size_text(size_of(c[i]));
    return "the data fits " + sizes +
           " and the first is not clearly the image's: give the size with --width and --height "
           "(and --grey); nothing was written";
  }
  // The outputs are written only from here on, so a refusal leaves the caller's found, padding and
  // report as they were.
  found = size_of(c[0]);
  padding = c[0].padding;
  // The other readings of the data are far behind the first (else it is a tie, refused above):
  // they are not worth a word here; 'abic probe --all' lists them.
  report = "size found: " + size_text(found) + ", proven by re-encoding";
  return {};
}

}  // namespace abic::decoding
