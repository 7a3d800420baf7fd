// PBM, PGM and PPM (plain and raw) and PAM, read by hand. Each header's sizes are checked
// against the codec's limits, and where the input's length is known against the bytes the pixels
// need, before the rows' memory is asked for, so that a short header claiming a huge image costs
// nothing.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "byte_io.h"
#include "format_readers.h"
#include "image.h"

namespace abic::imageio {

namespace {

// Serves for a single image: read() parses the header into info_, gets the rows' memory and hands
// it to the pixel reader for the kind. Each method that can fail returns an empty string for
// success or a one-line reason, which its caller passes straight up.
class PnmReader {
 public:
  PnmReader(ByteSource& source, const RowStorage& storage, ReadInfo& info, const ReadLimits& limits)
      : src_(source), storage_(storage), info_(info), limits_(limits) {}

  std::string read(int kind_char);

 private:
  std::string skip_to_number(const char* what);
  std::string number(const char* what, uint64_t& value);
  std::string truncated(const char* what, int32_t row) const;
  std::string read_pbm_raw(uint8_t* rows);
  std::string read_pbm_plain(uint8_t* rows);
  std::string read_grey(uint8_t* rows, bool plain, int channels);
  std::string plain_sample(uint32_t& value, int32_t row);

  // The references are borrowed, so the four objects must outlive the reader.
  ByteSource& src_;
  const RowStorage& storage_;
  ReadInfo& info_;
  const ReadLimits& limits_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t pitch_ = 0;
  // Stays 1 for PBM, whose header has no maxval.
  uint32_t maxval_ = 1;
};

// Skips white space and comments but only peeks at the digit it stops on, which number() then
// reads. A comment that runs into the end of the data is reported as a missing number on the next
// turn of the loop.
std::string PnmReader::skip_to_number(const char* what) {
  for (;;) {
    const int c = src_.peek();
    if (c == '#') {
      int d;
      do d = src_.get();
      while (d != -1 && d != '\n' && d != '\r');
      continue;
    }
    if (is_space(c)) {
      src_.get();
      continue;
    }
    if (c >= '0' && c <= '9') return {};
    if (c == -1) return std::string("truncated header: the ") + what + " is missing";
    return std::string("bad header: the ") + what + " is not a number";
  }
}

// Reads one decimal number and leaves the character after it unread. read() depends on this: after
// "255" in a raw file, the one separator must still be there to be taken, or the first pixel byte
// would be lost in its place.
std::string PnmReader::number(const char* what, uint64_t& value) {
  if (std::string e = skip_to_number(what); !e.empty()) return e;
  value = 0;
  bool huge = false;
  for (int c = src_.peek(); c >= '0' && c <= '9'; c = src_.peek()) {
    src_.get();
    // Growth stops once the value passes 2^40, so it stays below about 1.1e13 and cannot wrap
    // round to a small, plausible size. The remaining digits are still consumed.
    if (value > (uint64_t{1} << 40)) {
      huge = true;
    } else {
      value = value * 10 + static_cast<uint64_t>(c - '0');
    }
  }
  if (huge) value = UINT64_MAX;
  const int next = src_.peek();
  // A comment may touch the number, as in "12#", but "12a" is refused.
  if (next != -1 && !is_space(next) && next != '#') {
    return std::string("bad header: the ") + what + " is not a number";
  }
  return {};
}

// `row` counts from 0, so it is also the number of rows that arrived whole.
std::string PnmReader::truncated(const char* what, int32_t row) const {
  return std::string("truncated ") + what + ": the pixel data ends at row " + std::to_string(row) +
         " of " + std::to_string(height_);
}

// Expects the "P" and the kind digit to be consumed already, with kind_char from '1' to '6'; the
// choice of format below takes whatever is not '1' to '5' as raw PPM.
std::string PnmReader::read(int kind_char) {
  const bool plain = kind_char == '1' || kind_char == '2' || kind_char == '3';
  const bool bilevel = kind_char == '1' || kind_char == '4';
  const int channels = (kind_char == '3' || kind_char == '6') ? 3 : 1;
  info_.format = kind_char == '1'   ? FileFormat::pbm_plain
                 : kind_char == '4' ? FileFormat::pbm_raw
                 : kind_char == '2' ? FileFormat::pgm_plain
                 : kind_char == '5' ? FileFormat::pgm_raw
                 : kind_char == '3' ? FileFormat::ppm_plain
                                    : FileFormat::ppm_raw;
  uint64_t w = 0, h = 0, maxval = 1;
  if (std::string e = number("width", w); !e.empty()) return e;
  if (std::string e = number("height", h); !e.empty()) return e;
  if (!bilevel) {
    if (std::string e = number("maxval", maxval); !e.empty()) return e;
    if (maxval == 0) return "bad header: maxval 0 (it must be 1 to 65535)";
    if (maxval > 65535) return with_number("bad header: maxval above 65535: ", maxval);
  }
  // Exactly one white-space character separates the header from raw pixel data.
  if (!plain && !is_space(src_.get())) return "truncated header: no pixel data follows it";

  // Up to 16 grey levels fit in the 4 bits of a stored pixel; more levels, or colour, mark the
  // image as reduced. The level count is given for grey only: maxval 255 makes it 256.
  if (channels == 3) {
    info_.reduced = true;
  } else if (!bilevel && maxval > 15) {
    info_.reduced = true;
    info_.levels = static_cast<int>(maxval + 1);
  }
  const PixelKind kind = bilevel ? PixelKind::bilevel : PixelKind::grey4;
  // Caps a size at 2^31, one above what int32_t holds. Without the cap, the UINT64_MAX that
  // number() gives for an endless number would turn into -1 in the cast. The narrowing to int32_t
  // further down relies on the size check having refused whatever was too large.
  const auto clamp = [](uint64_t v) {
    return static_cast<int64_t>(std::min<uint64_t>(v, 1u << 31));
  };
  if (std::string e = check_codec_size(clamp(w), clamp(h), kind); !e.empty()) {
    return "header says " + std::to_string(w) + " x " + std::to_string(h) + ": " + e;
  }
  width_ = static_cast<int32_t>(w);
  height_ = static_cast<int32_t>(h);
  maxval_ = static_cast<uint32_t>(maxval);
  info_.header = {width_, height_, kind};
  pitch_ = row_pitch(info_.header);

  // With the input's length known, data too short for the header's size is refused now.
  const int64_t left = src_.remaining();
  // A negative length means it is unknown; missing data then shows up only while the pixels are
  // read.
  if (left >= 0) {
    const uint64_t samples = static_cast<uint64_t>(w) * h * static_cast<uint64_t>(channels);
    uint64_t need;
    if (bilevel && !plain) {
      // Each row is padded to a whole byte: 10 x 3 pixels need 2 * 3 = 6 bytes.
      need = (w + 7) / 8 * h;
    } else if (bilevel) {
      // Plain PBM digits may stand without anything between them, so one byte a pixel is the least
      // possible.
      need = samples;
    } else if (plain) {
      // The least is one digit a sample and one separator between neighbours: 4 samples need 7
      // bytes. This needs at least one sample, as the subtraction would wrap at zero.
      need = 2 * samples - 1;
    } else {
      need = samples * (maxval < 256 ? 1 : 2);
    }
    // Only a shortage is an error. Plain data may well be longer than the minimum, and bytes after
    // the image are left unread.
    if (static_cast<uint64_t>(left) < need) {
      return std::string("truncated ") + format_name(info_.format) + ": " + std::to_string(left) +
             " bytes of pixel data where the header's " + std::to_string(w) + " x " +
             std::to_string(h) + " needs " + std::to_string(need);
    }
  }

  uint8_t* rows = nullptr;
  // info_.header must be complete by here, since the amount of memory is worked out from it.
  if (std::string e = allocate_rows(storage_, info_.header, limits_, rows); !e.empty()) return e;
  if (bilevel) return plain ? read_pbm_plain(rows) : read_pbm_raw(rows);
  return read_grey(rows, plain, channels);
}

// Raw PBM already has the layout of a bi-level row, 1 for black with the leftmost pixel in the
// high bit, so the bytes are only moved and never converted.
std::string PnmReader::read_pbm_raw(uint8_t* rows) {
  const size_t row_bytes = (static_cast<size_t>(width_) + 7) / 8;
  const int rest = width_ % 8;
  // Keeps the pixels of the last byte and drops its padding bits: a width of 10 leaves 2 pixels,
  // giving 0xC0. A full last byte needs its own case, because a shift by 8 would leave a mask of 0
  // and wipe eight pixels.
  const uint8_t last_mask = rest == 0 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - rest));
  const size_t pitch = static_cast<size_t>(pitch_);
  // The rows come back to back: they are read in one go to the start of the storage, straight
  // from the file for the most part, and then moved to their pitch from the last one up, so that
  // no row is overwritten before it has moved.
  const size_t total = row_bytes * static_cast<size_t>(height_);
  // The packed rows fit because the pitch is at least row_bytes.
  const size_t got = src_.read(rows, total);
  if (got != total) {
    if (!src_.error().empty()) return src_.error();
    // The division counts whole rows: 5 bytes of 2-byte rows end in row 2.
    return truncated("PBM", static_cast<int32_t>(got / row_bytes));
  }
  for (int32_t y = height_ - 1; y >= 0; --y) {
    uint8_t* row = rows + static_cast<size_t>(y) * pitch;
    // With 2-byte rows and a pitch of 4, row 2 moves from byte 4 to 8, then row 1 from 2 to 4. It
    // has to be memmove, since a row's old and new places can overlap: at 100 bytes and a pitch of
    // 104, row 1 goes from 100 to 104.
    if (pitch != row_bytes) std::memmove(row, rows + static_cast<size_t>(y) * row_bytes, row_bytes);
    row[row_bytes - 1] &= last_mask;
    // The pad bytes may still hold pieces of the packed rows, so they are cleared even if the
    // storage came zeroed.
    std::memset(row + row_bytes, 0, pitch - row_bytes);
  }
  return {};
}

// Takes one character a pixel, with or without white space between. Rows are cleared first, so
// only the black pixels need writing.
std::string PnmReader::read_pbm_plain(uint8_t* rows) {
  for (int32_t y = 0; y < height_; ++y) {
    uint8_t* row = rows + static_cast<size_t>(y) * pitch_;
    std::memset(row, 0, static_cast<size_t>(pitch_));
    for (int32_t x = 0; x < width_; ++x) {
      int c = src_.get();
      while (is_space(c)) c = src_.get();
      if (c == '1') {
        // Pixel 10 is bit 0x20 of byte 1.
        row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      } else if (c != '0') {
        // A read failure and the end of the data both arrive as -1; the source's error text tells
        // them apart and takes precedence.
        if (c == -1) {
          if (!src_.error().empty()) return src_.error();
          return truncated("plain PBM", y);
        }
        char shown[32];
        // Bytes outside printable ASCII are shown in hex, so that the message stays on one
        // readable line.
        if (c >= 0x21 && c < 0x7F) {
          std::snprintf(shown, sizeof shown, "'%c'", c);
        } else {
          std::snprintf(shown, sizeof shown, "byte 0x%02X", c);
        }
        return std::string("bad plain PBM: ") + shown + " in the pixel data (only 0, 1 and " +
               "white space may appear)";
      }
    }
  }
  return {};
}

// Reads one decimal sample for read_grey(), which does the check against maxval. The character
// after the number is looked at but left for the next call.
std::string PnmReader::plain_sample(uint32_t& value, int32_t row) {
  int c = src_.get();
  while (is_space(c)) c = src_.get();
  if (c == -1) {
    if (!src_.error().empty()) return src_.error();
    return truncated(format_name(info_.format), row);
  }
  if (c < '0' || c > '9') {
    return std::string("bad ") + format_name(info_.format) +
           ": a pixel value is not a decimal number";
  }
  uint32_t v = 0;
  while (c >= '0' && c <= '9') {
    // The value stops growing once above 65535, so it reaches 655359 at most. That cannot overflow
    // and is still above every allowed maxval, so read_grey() refuses it.
    if (v <= 65535) v = v * 10 + static_cast<uint32_t>(c - '0');
    // Only a digit is consumed here; the loop's next turn adds it.
    c = src_.peek();
    if (c >= '0' && c <= '9') src_.get();
  }
  if (c != -1 && !is_space(c)) {
    return std::string("bad ") + format_name(info_.format) +
           ": a pixel value is not a decimal number";
  }
  value = v;
  return {};
}

// Rows of grey and colour samples are read a stretch of this many pixels at a time, so that what
// a reader holds besides the rows stays small however wide a header says the image is.
// A multiple of 8, so that every stretch starts on a byte of the row at 1 and at 4 bits a pixel.
constexpr int32_t kStretch = 4096;

// Clears the bytes of pixels x0 .. x0 + n - 1 of a row of `bits` bits a pixel, just before they
// are filled, so that a row's memory is written only as its data arrives.
void clear_stretch(uint8_t* row, int32_t x0, int32_t n, int bits) {
  // Exact because x0 is a multiple of 8, while the end is rounded up. For the last 5 pixels of a
  // 4101-pixel row at 4 bits, bytes 2048 to 2050 are cleared, including the unused half of the
  // last one.
  const size_t from = static_cast<size_t>(x0) * bits / 8;
  const size_t to = (static_cast<size_t>(x0 + n) * bits + 7) / 8;
  std::memset(row + from, 0, to - from);
}

// Clears the pad bytes after the last pixel's byte of a row of `pitch` bytes.
void clear_row_tail(uint8_t* row, int32_t width, int bits, size_t pitch) {
  const size_t used = (static_cast<size_t>(width) * bits + 7) / 8;
  std::memset(row + used, 0, pitch - used);
}

std::string PnmReader::read_grey(uint8_t* rows, bool plain, int channels) {
  const std::vector<uint8_t> table = grey_table(maxval_);
  const size_t bytes_per_sample = maxval_ < 256 ? 1 : 2;
  const auto per_pixel = static_cast<size_t>(channels);
  std::vector<uint8_t> raw(plain ? 0 : kStretch * per_pixel * bytes_per_sample);
  std::vector<uint32_t> values(kStretch * per_pixel);
  uint32_t other = 0;  // a pixel not exactly black or white, or in colour, was read
  const std::string too_big = std::string("bad ") + format_name(info_.format) +
                              ": a pixel value is above maxval " + std::to_string(maxval_);
  for (int32_t y = 0; y < height_; ++y) {
    uint8_t* row = rows + static_cast<size_t>(y) * pitch_;
    clear_row_tail(row, width_, 4, static_cast<size_t>(pitch_));
    for (int32_t x0 = 0; x0 < width_; x0 += kStretch) {
      const int32_t n = std::min(kStretch, width_ - x0);
      clear_stretch(row, x0, n, 4);
      const size_t count = static_cast<size_t>(n) * per_pixel;
      if (plain) {
        for (size_t i = 0; i < count; ++i) {
          if (std::string e = plain_sample(values[i], y); !e.empty()) return e;
        }
      } else {
        if (src_.read(raw.data(), count * bytes_per_sample) != count * bytes_per_sample) {
          if (!src_.error().empty()) return src_.error();
          return truncated(format_name(info_.format), y);
        }
        if (bytes_per_sample == 1) {
          for (size_t i = 0; i < count; ++i) values[i] = raw[i];
        } else {
          for (size_t i = 0; i < count; ++i) {
            values[i] = static_cast<uint32_t>(raw[2 * i] << 8 | raw[2 * i + 1]);
          }
        }
      }
      for (int32_t i = 0; i < n; ++i) {
        uint32_t v;
        if (channels == 1) {
          v = values[static_cast<size_t>(i)];
          if (v > maxval_) return too_big;
          info_.colours.see(v, v, v, maxval_, table[v]);
        } else {
          const uint32_t* p = &values[static_cast<size_t>(i) * 3];
          if (p[0] > maxval_ || p[1] > maxval_ || p[2] > maxval_) return too_big;
          other |= (p[0] ^ p[1]) | (p[1] ^ p[2]);
          v = luma(p[0], p[1], p[2]);
          info_.colours.see(p[0], p[1], p[2], maxval_, table[v]);
        }
        other |= static_cast<uint32_t>(v != 0 && v != maxval_);
        put_nibble(row, x0 + i, table[v]);
      }
    }
  }
  info_.two_level = other == 0;
  return {};
}

// ---- PAM ----

// Reads a PAM (P7) image of tuple type BLACKANDWHITE or GRAYSCALE, with or without an alpha
// channel; transparent pixels are laid over white, as for PNG. The "P7" is consumed.
class PamReader {
 public:
  PamReader(ByteSource& source, const RowStorage& storage, ReadInfo& info, const ReadLimits& limits)
      : src_(source), storage_(storage), info_(info), limits_(limits) {}

  std::string read();

 private:
  // The next header line without its line feed; false at the end of the data.
  bool line(std::string& text);
  // Reads the header's lines up to ENDHDR into the sizes and `tuple_type` (its TUPLTYPE lines
  // joined by spaces), and checks that each size was given.
  std::string header_lines(std::string& tuple_type);
  std::string rows(uint8_t* rows, bool bilevel, bool alpha);

  ByteSource& src_;
  const RowStorage& storage_;
  ReadInfo& info_;
  const ReadLimits& limits_;
  // Kept at 64 bits until the header has been checked, so that an oversized number is refused and
  // not cut down to a valid one.
  uint64_t width_ = 0, height_ = 0, depth_ = 0, maxval_ = 0;
};

// A last line without a line feed still counts if it has any text; the next call then returns
// false.
bool PamReader::line(std::string& text) {
  text.clear();
  for (int c = src_.get();; c = src_.get()) {
    if (c == -1) return !text.empty();
    if (c == '\n') return true;
    // A header line is short; a long one is cut, so that its bytes cost no memory.
    if (text.size() < 256) text += static_cast<char>(c);
  }
}

// Splits a header line into its keyword and the rest, with the white space around both taken
// off; false for a blank or comment line.
bool split_header_line(const std::string& text, std::string& key, std::string& value) {
  size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  if (i == text.size() || text[i] == '#') return false;
  size_t j = i;
  while (j < text.size() && !is_space(text[j])) ++j;
  key = text.substr(i, j - i);
  while (j < text.size() && is_space(text[j])) ++j;
  value = text.substr(j);
  while (!value.empty() && is_space(value.back())) value.pop_back();
  return true;
}

std::string PamReader::header_lines(std::string& tuple_type) {
  static const char* const kNumbers[4] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};
  uint64_t* const fields[4] = {&width_, &height_, &depth_, &maxval_};
  bool seen[4] = {false, false, false, false};
  bool ended = false;
  for (std::string text, key, value; !ended;) {
    if (!line(text)) {
      return src_.error().empty() ? "truncated PAM header: no ENDHDR line" : src_.error();
    }
    if (!split_header_line(text, key, value)) continue;
    if (key == "ENDHDR") {
      ended = true;
      continue;
    }
    if (key == "TUPLTYPE") {
      tuple_type += (tuple_type.empty() ? "" : " ") + value;
      continue;
    }
    int k = 0;
    while (k < 4 && key != kNumbers[k]) ++k;
    if (k == 4) return "bad PAM header: unknown line '" + key + "'";
    uint64_t n = 0;
    bool ok = !value.empty();
    for (char c : value) {
      if (c < '0' || c > '9') ok = false;
      if (ok && n <= (uint64_t{1} << 40)) n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (!ok) return std::string("bad PAM header: ") + kNumbers[k] + " is not a number";
    *fields[k] = n;
    seen[k] = true;
  }
  for (int k = 0; k < 4; ++k) {
    if (!seen[k]) return std::string("bad PAM header: no ") + kNumbers[k] + " line";
  }
  return {};
}

std::string PamReader::read() {
  info_.format = FileFormat::pam;
  if (!is_space(src_.get())) return "bad PAM header: no line feed after P7";
  std::string tuple_type;
  if (std::string e = header_lines(tuple_type); !e.empty()) return e;
  if (maxval_ == 0 || maxval_ > 65535) return "bad PAM header: MAXVAL must be 1 to 65535";
  if (tuple_type.empty()) tuple_type = depth_ == 2 ? "GRAYSCALE_ALPHA" : "GRAYSCALE";
  const bool bilevel = tuple_type.rfind("BLACKANDWHITE", 0) == 0;
  const bool alpha =
      tuple_type.size() > 6 && tuple_type.compare(tuple_type.size() - 6, 6, "_ALPHA") == 0;
  if (tuple_type != "BLACKANDWHITE" && tuple_type != "BLACKANDWHITE_ALPHA" &&
      tuple_type != "GRAYSCALE" && tuple_type != "GRAYSCALE_ALPHA") {
    return "PAM of tuple type " + tuple_type +
           " is not read (only BLACKANDWHITE and GRAYSCALE, with or without alpha)";
  }
  if (depth_ != (alpha ? 2u : 1u)) {
    return "bad PAM header: " + tuple_type + " needs DEPTH " + (alpha ? "2" : "1") + ", not " +
           std::to_string(depth_);
  }
  if (bilevel && maxval_ != 1) return "bad PAM header: " + tuple_type + " needs MAXVAL 1";
  if (!bilevel && maxval_ > 15) {
    info_.reduced = true;
    info_.levels = static_cast<int>(maxval_ + 1);
  }
  const PixelKind kind = bilevel ? PixelKind::bilevel : PixelKind::grey4;
  const auto clamp = [](uint64_t v) {
    return static_cast<int64_t>(std::min<uint64_t>(v, 1u << 31));
  };
  if (std::string e = check_codec_size(clamp(width_), clamp(height_), kind); !e.empty()) {
    return "header says " + std::to_string(width_) + " x " + std::to_string(height_) + ": " + e;
  }
  info_.header = {static_cast<int32_t>(width_), static_cast<int32_t>(height_), kind};
  const uint64_t need = width_ * height_ * depth_ * (maxval_ < 256 ? 1 : 2);
  const int64_t left = src_.remaining();
  if (left >= 0 && static_cast<uint64_t>(left) < need) {
    return "truncated PAM: " + std::to_string(left) + " bytes of pixel data where the header's " +
           std::to_string(width_) + " x " + std::to_string(height_) + " needs " +
           std::to_string(need);
  }
  uint8_t* storage = nullptr;
  if (std::string e = allocate_rows(storage_, info_.header, limits_, storage); !e.empty()) return e;
  return rows(storage, bilevel, alpha);
}

std::string PamReader::rows(uint8_t* out, bool bilevel, bool alpha) {
  const auto w = static_cast<int32_t>(width_);
  const auto h = static_cast<int32_t>(height_);
  const size_t pitch = static_cast<size_t>(row_pitch(info_.header));
  const size_t bytes_per_sample = maxval_ < 256 ? 1 : 2;
  std::vector<uint8_t> raw(kStretch * depth_ * bytes_per_sample);
  const std::vector<uint8_t> table = grey_table(static_cast<uint32_t>(maxval_));
  const auto maxval = static_cast<uint32_t>(maxval_);
  uint32_t other = 0;  // a grey pixel not exactly black or white was read
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = out + static_cast<size_t>(y) * pitch;
    clear_row_tail(row, w, bilevel ? 1 : 4, pitch);
    for (int32_t x0 = 0; x0 < w; x0 += kStretch) {
      const int32_t n = std::min(kStretch, w - x0);
      clear_stretch(row, x0, n, bilevel ? 1 : 4);
      const size_t bytes = static_cast<size_t>(n) * depth_ * bytes_per_sample;
      if (src_.read(raw.data(), bytes) != bytes) {
        if (!src_.error().empty()) return src_.error();
        return "truncated PAM: the pixel data ends at row " + std::to_string(y) + " of " +
               std::to_string(h);
      }
      for (int32_t i = 0; i < n; ++i) {
        const int32_t x = x0 + i;
        uint32_t s[2] = {0, maxval};
        for (size_t c = 0; c < depth_; ++c) {
          const size_t at = (static_cast<size_t>(i) * depth_ + c) * bytes_per_sample;
          s[c] =
              bytes_per_sample == 1 ? raw[at] : static_cast<uint32_t>(raw[at] << 8 | raw[at + 1]);
          if (s[c] > maxval) {
            return "bad PAM: a sample is above MAXVAL " + std::to_string(maxval);
          }
        }
        // Laid over white: the sample weighs by its opacity, white by the rest.
        const uint32_t v =
            alpha ? static_cast<uint32_t>(
                        (uint64_t{s[0]} * s[1] + uint64_t{maxval} * (maxval - s[1]) + maxval / 2) /
                        maxval)
                  : s[0];
        if (bilevel) {
          if (v == 0) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));  // 0 is black
        } else {
          other |= static_cast<uint32_t>(v != 0 && v != maxval);
          if (alpha && s[1] != maxval) {
            info_.colours.see_blend();
          } else {
            info_.colours.see(v, v, v, maxval, table[v]);
          }
          put_nibble(row, x, table[v]);
        }
      }
    }
  }
  info_.two_level = !bilevel && other == 0;
  return {};
}

}  // namespace

// On success the source stands just after the last pixel, with whatever follows still unread. On
// failure info and the rows may be partly filled and should not be used.
std::string read_pnm(ByteSource& source, const RowStorage& storage, ReadInfo& info,
                     const ReadLimits& limits, int kind_char) {
  return PnmReader(source, storage, info, limits).read(kind_char);
}

std::string read_pam(ByteSource& source, const RowStorage& storage, ReadInfo& info,
                     const ReadLimits& limits) {
  return PamReader(source, storage, info, limits).read();
}

}  // namespace abic::imageio
