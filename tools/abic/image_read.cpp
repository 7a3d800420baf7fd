// Image readers: PBM, PGM and PPM (plain and raw) and PAM by hand, PNG through libpng, TIFF
// through libtiff (tiff_read.cpp), and the reader of every image of a file. Every reader
// checks the header's sizes against the codec's limits, and where the input's length is known,
// against the bytes the pixels need, before asking for the rows' memory, so that a short header
// claiming a huge image costs nothing.
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "image.h"
#include "io.h"
#include "tiff.h"

namespace abic::tool {

namespace {

bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string with_number(const char* text, uint64_t n) {
  return text + std::to_string(n);
}

// Grey value of an RGB pixel by the ITU-R BT.601 luma weights, rounded, in the samples' range.
inline uint32_t luma(uint32_t r, uint32_t g, uint32_t b) {
  return (299 * r + 587 * g + 114 * b + 500) / 1000;
}

// Table of the 4-bit grey value (v * 15 + maxval / 2) / maxval of each sample value v.
std::vector<uint8_t> grey_table(uint32_t maxval) {
  std::vector<uint8_t> table(maxval + 1);
  for (uint32_t v = 0; v <= maxval; ++v) {
    table[v] = static_cast<uint8_t>((v * 15 + maxval / 2) / maxval);
  }
  return table;
}

inline void put_nibble(uint8_t* row, int32_t x, uint8_t value) {
  row[x >> 1] |= static_cast<uint8_t>((x & 1) ? value : value << 4);
}

// Asks the storage for the rows once every check has passed.
std::string allocate_rows(const RowStorage& storage, const ImageHeader& header,
                          const ReadLimits& limits, uint8_t*& rows) {
  if (std::string e = check_pixel_limit(header.width, header.height, limits); !e.empty()) return e;
  const uint64_t bytes = static_cast<uint64_t>(row_pitch(header)) * header.height;
  if (bytes > limits.max_raster_bytes) return "the image is larger than this reader allows";
  try {
    rows = storage(header, static_cast<size_t>(bytes));
  } catch (const std::bad_alloc&) {
    rows = nullptr;
  }
  if (rows == nullptr)
    return "out of memory for a " + std::to_string(header.width) + " x " +
           std::to_string(header.height) + " image";
  return {};
}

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

  ByteSource& src_;
  const RowStorage& storage_;
  ReadInfo& info_;
  const ReadLimits& limits_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t pitch_ = 0;
  uint32_t maxval_ = 1;
};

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

std::string PnmReader::number(const char* what, uint64_t& value) {
  if (std::string e = skip_to_number(what); !e.empty()) return e;
  value = 0;
  bool huge = false;
  for (int c = src_.peek(); c >= '0' && c <= '9'; c = src_.peek()) {
    src_.get();
    if (value > (uint64_t{1} << 40)) {
      huge = true;
    } else {
      value = value * 10 + static_cast<uint64_t>(c - '0');
    }
  }
  if (huge) value = UINT64_MAX;
  const int next = src_.peek();
  if (next != -1 && !is_space(next) && next != '#') {
    return std::string("bad header: the ") + what + " is not a number";
  }
  return {};
}

std::string PnmReader::truncated(const char* what, int32_t row) const {
  return std::string("truncated ") + what + ": the pixel data ends at row " + std::to_string(row) +
         " of " + std::to_string(height_);
}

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

  if (channels == 3) {
    info_.reduced = true;
  } else if (!bilevel && maxval > 15) {
    info_.reduced = true;
    info_.levels = static_cast<int>(maxval + 1);
  }
  const PixelKind kind = bilevel ? PixelKind::bilevel : PixelKind::grey4;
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
  if (left >= 0) {
    const uint64_t samples = static_cast<uint64_t>(w) * h * static_cast<uint64_t>(channels);
    uint64_t need;
    if (bilevel && !plain) {
      need = (w + 7) / 8 * h;
    } else if (bilevel) {
      need = samples;
    } else if (plain) {
      need = 2 * samples - 1;
    } else {
      need = samples * (maxval < 256 ? 1 : 2);
    }
    if (static_cast<uint64_t>(left) < need) {
      return std::string("truncated ") + format_name(info_.format) + ": " + std::to_string(left) +
             " bytes of pixel data where the header's " + std::to_string(w) + " x " +
             std::to_string(h) + " needs " + std::to_string(need);
    }
  }

  uint8_t* rows = nullptr;
  if (std::string e = allocate_rows(storage_, info_.header, limits_, rows); !e.empty()) return e;
  if (bilevel) return plain ? read_pbm_plain(rows) : read_pbm_raw(rows);
  return read_grey(rows, plain, channels);
}

std::string PnmReader::read_pbm_raw(uint8_t* rows) {
  const size_t row_bytes = (static_cast<size_t>(width_) + 7) / 8;
  const int rest = width_ % 8;
  const uint8_t last_mask = rest == 0 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - rest));
  const size_t pitch = static_cast<size_t>(pitch_);
  // The rows come back to back: they are read in one go to the start of the storage, straight
  // from the file for the most part, and then moved to their pitch from the last one up, so that
  // no row is overwritten before it has moved.
  const size_t total = row_bytes * static_cast<size_t>(height_);
  const size_t got = src_.read(rows, total);
  if (got != total) {
    if (!src_.error().empty()) return src_.error();
    return truncated("PBM", static_cast<int32_t>(got / row_bytes));
  }
  for (int32_t y = height_ - 1; y >= 0; --y) {
    uint8_t* row = rows + static_cast<size_t>(y) * pitch;
    if (pitch != row_bytes) std::memmove(row, rows + static_cast<size_t>(y) * row_bytes, row_bytes);
    row[row_bytes - 1] &= last_mask;
    std::memset(row + row_bytes, 0, pitch - row_bytes);
  }
  return {};
}

std::string PnmReader::read_pbm_plain(uint8_t* rows) {
  for (int32_t y = 0; y < height_; ++y) {
    uint8_t* row = rows + static_cast<size_t>(y) * pitch_;
    std::memset(row, 0, static_cast<size_t>(pitch_));
    for (int32_t x = 0; x < width_; ++x) {
      int c = src_.get();
      while (is_space(c)) c = src_.get();
      if (c == '1') {
        row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      } else if (c != '0') {
        if (c == -1) {
          if (!src_.error().empty()) return src_.error();
          return truncated("plain PBM", y);
        }
        char shown[32];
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
    if (v <= 65535) v = v * 10 + static_cast<uint32_t>(c - '0');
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
        } else {
          const uint32_t* p = &values[static_cast<size_t>(i) * 3];
          if (p[0] > maxval_ || p[1] > maxval_ || p[2] > maxval_) return too_big;
          v = luma(p[0], p[1], p[2]);
        }
        put_nibble(row, x0 + i, table[v]);
      }
    }
  }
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
  std::string rows(uint8_t* rows, bool bilevel, bool alpha);

  ByteSource& src_;
  const RowStorage& storage_;
  ReadInfo& info_;
  const ReadLimits& limits_;
  uint64_t width_ = 0, height_ = 0, depth_ = 0, maxval_ = 0;
};

bool PamReader::line(std::string& text) {
  text.clear();
  for (int c = src_.get();; c = src_.get()) {
    if (c == -1) return !text.empty();
    if (c == '\n') return true;
    // A header line is short; a long one is cut, so that its bytes cost no memory.
    if (text.size() < 256) text += static_cast<char>(c);
  }
}

std::string PamReader::read() {
  info_.format = FileFormat::pam;
  if (!is_space(src_.get())) return "bad PAM header: no line feed after P7";
  std::string tuple_type;
  bool ended = false;
  bool seen[4] = {false, false, false, false};
  for (std::string text; !ended;) {
    if (!line(text)) {
      return src_.error().empty() ? "truncated PAM header: no ENDHDR line" : src_.error();
    }
    size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    if (i == text.size() || text[i] == '#') continue;
    size_t j = i;
    while (j < text.size() && !is_space(text[j])) ++j;
    const std::string key = text.substr(i, j - i);
    while (j < text.size() && is_space(text[j])) ++j;
    std::string value = text.substr(j);
    while (!value.empty() && is_space(value.back())) value.pop_back();
    if (key == "ENDHDR") {
      ended = true;
      continue;
    }
    if (key == "TUPLTYPE") {
      tuple_type += (tuple_type.empty() ? "" : " ") + value;
      continue;
    }
    static const char* const kNumbers[4] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};
    uint64_t* const fields[4] = {&width_, &height_, &depth_, &maxval_};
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
    static const char* const kNames[4] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};
    if (!seen[k]) return std::string("bad PAM header: no ") + kNames[k] + " line";
  }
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
          put_nibble(row, x, table[v]);
        }
      }
    }
  }
  return {};
}

// ---- PNG ----

// What the libpng callbacks share with the reader. Plain data only: libpng leaves through
// longjmp, which must not cross anything with a destructor.
struct PngContext {
  ByteSource* source;
  bool cut;
  char message[200];
};

void png_read_bytes(png_structp png, png_bytep data, size_t length) {
  auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
  if (ctx->source->read(data, length) != length) {
    ctx->cut = ctx->source->error().empty();
    png_error(png, "read error");
  }
}

void png_fail(png_structp png, png_const_charp message) {
  auto* ctx = static_cast<PngContext*>(png_get_error_ptr(png));
  std::snprintf(ctx->message, sizeof ctx->message, "%s", message);
  png_longjmp(png, 1);
}

void png_warn(png_structp, png_const_charp) {}

// The reader's state. It lives outside the frame that calls setjmp, so a longjmp out of libpng
// skips no destructor; png_run's own locals are all plain values.
struct PngJob {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngContext ctx{};
  const RowStorage* storage = nullptr;
  const ReadLimits* limits = nullptr;
  ReadInfo* out = nullptr;
  std::string error;
  std::vector<png_bytep> pointers;
  std::vector<uint8_t> scratch;
  std::vector<uint8_t> pass_row;
  std::vector<uint8_t> table;
};

// Converts one row of 8- or 16-bit samples (grey, grey+alpha, RGB or RGBA) to 4-bit grey.
// Transparent pixels are laid over white.
void convert_png_row(const uint8_t* in, uint8_t* out, int32_t width, int channels, int depth,
                     const std::vector<uint8_t>& table, size_t pitch) {
  const uint32_t maxval = depth == 16 ? 65535 : 255;
  std::memset(out, 0, pitch);
  for (int32_t x = 0; x < width; ++x) {
    uint32_t s[4] = {0, 0, 0, 0};
    for (int c = 0; c < channels; ++c) {
      s[c] = depth == 16 ? static_cast<uint32_t>(in[0] << 8 | in[1]) : in[0];
      in += depth == 16 ? 2 : 1;
    }
    uint32_t v = channels >= 3 ? luma(s[0], s[1], s[2]) : s[0];
    if (channels == 2 || channels == 4) {
      const uint64_t a = s[channels - 1];
      v = static_cast<uint32_t>((v * a + uint64_t{maxval} * (maxval - a) + maxval / 2) / maxval);
    }
    put_nibble(out, x, table[v]);
  }
}

// Runs libpng under setjmp. Returns false when libpng failed (its message in ctx) or when
// job.error was set.
bool png_run(PngJob& job) {
  png_structp png = job.png;
  png_infop info = job.info;
  if (setjmp(png_jmpbuf(png))) return false;

  png_set_read_fn(png, &job.ctx, png_read_bytes);
  // Sizes up to the codec's (checked below, with the pixel limit), and ancillary chunks that
  // cannot make a reader hold more than a few megabytes: none of them is kept.
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_set_chunk_malloc_max(png, 8 << 20);
  png_set_chunk_cache_max(png, 256);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, color = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &color, &interlace, nullptr, nullptr);

  // Bit depth 1 (grey, or a palette of two colours) gives a bi-level image; anything else grey.
  const bool bilevel =
      depth == 1 && (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_PALETTE);
  if (!bilevel && (color & PNG_COLOR_MASK_COLOR) != 0) {
    job.out->reduced = true;
  } else if (!bilevel && depth > 4) {
    job.out->reduced = true;
    job.out->levels = 1 << depth;
  }
  const PixelKind kind = bilevel ? PixelKind::bilevel : PixelKind::grey4;
  job.error = check_codec_size(width, height, kind);
  if (!job.error.empty()) return false;
  const ImageHeader header{static_cast<int32_t>(width), static_cast<int32_t>(height), kind};
  const size_t pitch = static_cast<size_t>(row_pitch(header));

  // Deflate expands at most 1032 times, so a file too short for its rows is refused before any
  // memory is given to them.
  const int64_t left = job.ctx.source->remaining();
  const uint64_t png_row_bytes =
      (uint64_t{width} * png_get_channels(png, info) * static_cast<uint64_t>(depth) + 7) / 8;
  if (left >= 0 && (png_row_bytes + 1) * height > static_cast<uint64_t>(left) * 1032 + 1024) {
    job.ctx.cut = true;
    return false;
  }

  // A two-colour palette is read as its bits, and each entry is black or white by its grey
  // value; when both entries are alike the whole image is that colour.
  bool zero_is_black = false;
  int fill = -1;
  if (bilevel && color == PNG_COLOR_TYPE_PALETTE) {
    png_colorp palette = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &palette, &count);
    png_bytep alpha = nullptr;
    int alpha_count = 0;
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
      png_get_tRNS(png, info, &alpha, &alpha_count, nullptr);
    }
    bool dark[2] = {false, false};
    for (int i = 0; i < 2 && i < count; ++i) {
      uint32_t v = luma(palette[i].red, palette[i].green, palette[i].blue);
      if (i < alpha_count) v = (v * alpha[i] + 255 * (255u - alpha[i]) + 127) / 255;
      dark[i] = v < 128;
    }
    if (count < 2) dark[1] = dark[0];
    if (dark[0] == dark[1]) fill = dark[0] ? 0xFF : 0x00;
    zero_is_black = dark[0] && !dark[1];
  } else if (bilevel) {
    zero_is_black = true;  // a 1-bit grey PNG has 0 black and 1 white
  }

  if (!bilevel) {
    if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  }
  // Grey interlaced images are put together here, a row of a pass at a time; libpng merges the
  // passes of bi-level ones straight in the rows.
  const int passes = interlace != PNG_INTERLACE_NONE ? 7 : 1;
  if (bilevel) png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);
  const int out_depth = png_get_bit_depth(png, info);
  const size_t rowbytes = png_get_rowbytes(png, info);

  uint8_t* rows = nullptr;
  job.error = allocate_rows(*job.storage, header, *job.limits, rows);
  if (!job.error.empty()) return false;

  if (bilevel) {
    // libpng writes the bits straight into the rows; interlaced passes are merged there, in rows
    // cleared before. Rows of a plain file are cleared one at a time as they are read, so that
    // the rows' memory is written only as the data arrives.
    if (passes > 1) {
      std::memset(rows, 0, pitch * height);
      job.pointers.resize(height);
      for (png_uint_32 y = 0; y < height; ++y) job.pointers[y] = rows + pitch * y;
      png_read_image(png, job.pointers.data());
    } else {
      for (png_uint_32 y = 0; y < height; ++y) {
        std::memset(rows + pitch * y, 0, pitch);
        png_read_row(png, rows + pitch * y, nullptr);
      }
    }
    const int rest = static_cast<int>(width % 8);
    const uint8_t last_mask = rest == 0 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - rest));
    const size_t row_bytes = (width + 7) / 8;
    for (png_uint_32 y = 0; y < height; ++y) {
      uint8_t* row = rows + pitch * y;
      if (fill >= 0) std::memset(row, fill, row_bytes);
      row[row_bytes - 1] &= last_mask;
    }
  } else {
    job.table = grey_table(out_depth == 16 ? 65535 : 255);
    if (passes > 1) {
      // Interlaced: each pass's rows arrive as rows of their own, of every n-th pixel, and their
      // grey values go straight to their places in the rows, so that no more than one row is
      // held at the file's depth (the whole image at 16-bit RGBA would take 16 times the
      // rows' memory).
      std::memset(rows, 0, pitch * height);
      job.scratch.resize(rowbytes);
      job.pass_row.resize(pitch);
      for (int pass = 0; pass < 7; ++pass) {
        const png_uint_32 cols = PNG_PASS_COLS(width, pass);
        const png_uint_32 pass_rows = PNG_PASS_ROWS(height, pass);
        if (cols == 0 || pass_rows == 0) continue;
        const ImageHeader pass_header{static_cast<int32_t>(cols), 1, PixelKind::grey4};
        for (png_uint_32 r = 0; r < pass_rows; ++r) {
          png_read_row(png, job.scratch.data(), nullptr);
          convert_png_row(job.scratch.data(), job.pass_row.data(), pass_header.width, channels,
                          out_depth, job.table, job.pass_row.size());
          uint8_t* row = rows + pitch * PNG_ROW_FROM_PASS_ROW(r, pass);
          for (png_uint_32 i = 0; i < cols; ++i) {
            const uint8_t v = (i & 1) ? job.pass_row[i >> 1] & 0x0F : job.pass_row[i >> 1] >> 4;
            put_nibble(row, static_cast<int32_t>(PNG_COL_FROM_PASS_COL(i, pass)), v);
          }
        }
      }
    } else {
      job.scratch.resize(rowbytes);
      for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, job.scratch.data(), nullptr);
        convert_png_row(job.scratch.data(), rows + pitch * y, header.width, channels, out_depth,
                        job.table, pitch);
      }
    }
  }
  png_read_end(png, nullptr);
  job.out->header = header;
  job.out->zero_is_black = zero_is_black;
  return true;
}

std::string read_png(ByteSource& source, const RowStorage& storage, ReadInfo& info,
                     const ReadLimits& limits) {
  info.format = FileFormat::png;
  PngJob job;
  job.ctx.source = &source;
  job.storage = &storage;
  job.limits = &limits;
  job.out = &info;
  job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job.ctx, png_fail, png_warn);
  if (job.png == nullptr) return "out of memory";
  job.info = png_create_info_struct(job.png);
  if (job.info == nullptr) {
    png_destroy_read_struct(&job.png, nullptr, nullptr);
    return "out of memory";
  }
  const bool ok = png_run(job);
  png_destroy_read_struct(&job.png, &job.info, nullptr);
  if (ok) return {};
  if (!job.error.empty()) return job.error;
  if (job.ctx.cut) return "the PNG file is cut short";
  if (!source.error().empty()) return source.error();
  return std::string("bad PNG: ") + job.ctx.message;
}

}  // namespace

std::string read_image(ByteSource& source, const RowStorage& storage, ReadInfo& info,
                       const ReadLimits& limits) {
  info = ReadInfo{};
  const size_t n = source.fill(8);
  if (n == 0) return source.error().empty() ? "the file is empty" : source.error();
  const uint8_t* p = source.data();
  if (n >= 2 && p[0] == 'P' && p[1] >= '1' && p[1] <= '6') {
    const int kind = p[1];
    source.skip(2);
    return PnmReader(source, storage, info, limits).read(kind);
  }
  if (n >= 2 && p[0] == 'P' && p[1] == '7') {
    source.skip(2);
    return PamReader(source, storage, info, limits).read();
  }
  static const uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (n >= 8 && std::memcmp(p, png_signature, 8) == 0) {
    return read_png(source, storage, info, limits);
  }
  if (is_tiff_signature(p, n)) {
    TiffReader tiff;
    if (std::string e = tiff.open(source); !e.empty()) return e;
    return tiff.read_page(0, storage, info, limits);
  }
  if (!source.error().empty()) return source.error();
  return "not an image this tool reads (PBM, PGM, PPM, PAM, PNG or TIFF)";
}

// ---- every image of a file ----

struct ImageFile::State {
  enum class Kind { unknown, pnm, png, tiff };

  ~State() {
    source.reset();
    if (fd > 0) ::close(fd);
  }

  int fd = -1;
  std::unique_ptr<ByteSource> source;
  Kind kind = Kind::unknown;
  int read = 0;  // images asked for so far
  std::unique_ptr<TiffReader> tiff;
  std::vector<uint8_t> scratch;
};

ImageFile::ImageFile() : state_(new State) {}
ImageFile::~ImageFile() = default;

std::string ImageFile::open(const std::string& path) {
  state_.reset(new State);
  int fd = -1;
  if (std::string e = open_input(path, fd); !e.empty()) return e;
  state_->fd = fd;
  state_->source.reset(new ByteSource(fd, input_name(path)));
  return {};
}

void ImageFile::open(const uint8_t* data, size_t size) {
  state_.reset(new State);
  state_->source.reset(new ByteSource(data, size));
}

int ImageFile::count() const {
  return state_->read;
}

bool ImageFile::more() {
  State& s = *state_;
  if (s.source == nullptr) return false;
  if (s.read == 0) return true;
  switch (s.kind) {
    case State::Kind::pnm: {
      // White space may part the images of a stream and end it.
      for (int c = s.source->peek(); is_space(c); c = s.source->peek()) s.source->get();
      return s.source->peek() != -1 || !s.source->error().empty();
    }
    case State::Kind::tiff:
      return s.read < s.tiff->pages();
    default:
      return false;
  }
}

std::string ImageFile::next(const RowStorage& storage, ReadInfo& info, const ReadLimits& limits) {
  State& s = *state_;
  info = ReadInfo{};
  const int index = s.read++;
  const std::string label = "image " + std::to_string(index + 1) + ": ";
  if (s.source == nullptr) return "no file is open";
  if (index == 0) {
    const size_t n = s.source->fill(8);
    if (n > 0 && is_tiff_signature(s.source->data(), n)) {
      s.kind = State::Kind::tiff;
      s.tiff.reset(new TiffReader);
      if (std::string e = s.tiff->open(*s.source); !e.empty()) return e;
      std::string e = s.tiff->read_page(0, storage, info, limits);
      return e.empty() || s.tiff->pages() == 1 ? e : label + e;
    }
    const uint8_t* p = s.source->data();
    if (n >= 2 && p[0] == 'P' && p[1] >= '1' && p[1] <= '7') s.kind = State::Kind::pnm;
    std::string e = read_image(*s.source, storage, info, limits);
    if (e.empty() && info.format == FileFormat::png) s.kind = State::Kind::png;
    return e;
  }
  switch (s.kind) {
    case State::Kind::tiff: {
      std::string e = s.tiff->read_page(index, storage, info, limits);
      return e.empty() ? e : label + e;
    }
    case State::Kind::pnm: {
      const size_t n = s.source->fill(2);
      if (!s.source->error().empty()) return label + s.source->error();
      const uint8_t* p = s.source->data();
      if (n < 2 || p[0] != 'P' || p[1] < '1' || p[1] > '7') {
        return label + "the bytes after image " + std::to_string(index) +
               " are not another PBM, PGM, PPM or PAM image";
      }
      const int kind = p[1];
      s.source->skip(2);
      std::string e = kind == '7' ? PamReader(*s.source, storage, info, limits).read()
                                  : PnmReader(*s.source, storage, info, limits).read(kind);
      return e.empty() ? e : label + e;
    }
    default:
      return label + "the file holds no further image";
  }
}

std::string ImageFile::count_all(int& total, const ReadLimits& limits) {
  State& s = *state_;
  total = s.read;
  if (s.kind == State::Kind::tiff) {
    total = s.tiff->pages();
    return {};
  }
  const RowStorage scratch = [&s](const ImageHeader&, size_t bytes) -> uint8_t* {
    s.scratch.resize(bytes);
    return s.scratch.data();
  };
  while (more()) {
    ReadInfo info;
    if (std::string e = next(scratch, info, limits); !e.empty()) return e;
  }
  s.scratch.clear();
  s.scratch.shrink_to_fit();
  total = s.read;
  return {};
}

}  // namespace abic::tool
