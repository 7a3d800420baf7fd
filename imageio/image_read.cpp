// An image file told by its content and read by the reader of its format (PNM and PAM in
// pnm_read.cpp, PNG in png_read.cpp, TIFF in tiff_read.cpp), and the reader of every image of a
// file. Every reader checks the header's sizes against the codec's limits, and where the input's
// length is known, against the bytes the pixels need, before asking for the rows' memory, so that
// a short header claiming a huge image costs nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "byte_io.h"
#include "format_readers.h"
#include "image.h"
#include "output_file.h"
#include "tiff.h"

namespace abic::imageio {

std::vector<uint8_t> grey_table(uint32_t maxval) {
  std::vector<uint8_t> table(maxval + 1);
  for (uint32_t v = 0; v <= maxval; ++v) {
    table[v] = static_cast<uint8_t>((v * 15 + maxval / 2) / maxval);
  }
  return table;
}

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

namespace {

// Turns the grey raster `rows` bi-level into `out` (pitch of the bi-level shape): a pixel is black
// when its level is below `threshold_percent` of white.
void grey_to_bilevel(const uint8_t* rows, const ImageHeader& header, int threshold_percent,
                     uint8_t* out) {
  const size_t in_pitch = static_cast<size_t>(row_pitch(header));
  const ImageHeader bi{header.width, header.height, PixelKind::bilevel};
  const size_t out_pitch = static_cast<size_t>(row_pitch(bi));
  for (int32_t y = 0; y < header.height; ++y) {
    const uint8_t* in = rows + in_pitch * static_cast<size_t>(y);
    uint8_t* row = out + out_pitch * static_cast<size_t>(y);
    std::memset(row, 0, out_pitch);
    for (int32_t x = 0; x < header.width; ++x) {
      const int level = (x & 1) ? in[x >> 1] & 0x0F : in[x >> 1] >> 4;
      if (100 * level < 15 * threshold_percent) {
        row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      }
    }
  }
}

// Turns the 4-bit grey raster `rows` of two levels into the bi-level `out`: the darker level, and
// anything darker, black.
void grey_to_bilevel_at(const uint8_t* rows, const ImageHeader& header, uint8_t darker,
                        uint8_t* out) {
  const size_t in_pitch = static_cast<size_t>(row_pitch(header));
  const ImageHeader bi{header.width, header.height, PixelKind::bilevel};
  const size_t out_pitch = static_cast<size_t>(row_pitch(bi));
  for (int32_t y = 0; y < header.height; ++y) {
    const uint8_t* in = rows + in_pitch * static_cast<size_t>(y);
    uint8_t* row = out + out_pitch * static_cast<size_t>(y);
    std::memset(row, 0, out_pitch);
    for (int32_t x = 0; x < header.width; ++x) {
      const int level = (x & 1) ? in[x >> 1] & 0x0F : in[x >> 1] >> 4;
      if (level <= darker) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
  }
}

// Turns the bi-level raster `rows` (its set bits black unless `zero_is_black`) into the 4-bit grey
// `out`: black 0, white 15.
void bilevel_to_grey(const uint8_t* rows, const ImageHeader& header, bool zero_is_black,
                     uint8_t* out) {
  const size_t in_pitch = static_cast<size_t>(row_pitch(header));
  const ImageHeader grey{header.width, header.height, PixelKind::grey4};
  const size_t out_pitch = static_cast<size_t>(row_pitch(grey));
  for (int32_t y = 0; y < header.height; ++y) {
    const uint8_t* in = rows + in_pitch * static_cast<size_t>(y);
    uint8_t* row = out + out_pitch * static_cast<size_t>(y);
    std::memset(row, 0, out_pitch);
    for (int32_t x = 0; x < header.width; ++x) {
      const bool set = (in[x >> 3] >> (7 - (x & 7))) & 1;
      if (set == zero_is_black) put_nibble(row, x, 15);
    }
  }
}

// Runs `read` (a reader given a storage) and gives the image the kind that `limits.kind` asks
// for. An image converted is built in a buffer of its own and then given to `storage` in its new
// shape, so the storage is asked twice.
template <typename Read>
std::string read_settled(const RowStorage& storage, ReadInfo& info, const ReadLimits& limits,
                         const Read& read) {
  uint8_t* rows = nullptr;
  const RowStorage kept = [&](const ImageHeader& header, size_t bytes) -> uint8_t* {
    rows = storage(header, bytes);
    return rows;
  };
  if (std::string e = read(kept); !e.empty()) return e;
  // Exact black and white lose nothing on the way to 16 levels, whatever kind they are coded as.
  if (info.two_level) {
    info.reduced = false;
    info.levels = 0;
  }
  const KindChoice choice = limits.kind != nullptr ? *limits.kind : KindChoice{};
  const ImageHeader header = info.header;
  // Exactly two colours (ink on paper, in any container) are a bi-level page too, its darker
  // colour black; --grey keeps them as grey levels.
  const bool two_colours = header.kind == PixelKind::grey4 &&
                           choice.mode == KindChoice::Mode::automatic && !info.two_level &&
                           info.colours.two();
  const bool to_bilevel =
      header.kind == PixelKind::grey4 &&
      (choice.mode == KindChoice::Mode::bilevel ||
       (choice.mode == KindChoice::Mode::automatic && info.two_level) || two_colours);
  const bool to_grey = header.kind == PixelKind::bilevel && choice.mode == KindChoice::Mode::grey;
  if (!to_bilevel && !to_grey) return {};
  const ImageHeader shaped{header.width, header.height,
                           to_bilevel ? PixelKind::bilevel : PixelKind::grey4};
  const size_t bytes = static_cast<size_t>(row_pitch(shaped)) * static_cast<size_t>(shaped.height);
  std::unique_ptr<uint8_t[]> converted(new (std::nothrow) uint8_t[bytes]);
  if (converted == nullptr) return "out of memory";
  if (two_colours) {
    grey_to_bilevel_at(rows, header, info.colours.darker_level(), converted.get());
    info.made_bilevel = true;
    info.two_colours = true;
    info.colour = info.reduced && info.levels == 0;
    info.levels = info.reduced ? info.levels : 0;
    info.reduced = true;
  } else if (to_bilevel) {
    // Exact black and white are levels 0 and 15, on either side of any threshold but 0 and 100.
    grey_to_bilevel(rows, header, info.two_level ? 50 : choice.threshold_percent, converted.get());
    info.made_bilevel = true;
    if (!info.two_level) {
      // Grey of 16 levels or fewer says "grey", more its levels, colour "colour".
      info.colour = info.reduced && info.levels == 0;
      info.levels = info.reduced ? info.levels : 0;
      info.reduced = true;
      info.threshold_percent = choice.threshold_percent;
    }
  } else {
    bilevel_to_grey(rows, header, info.zero_is_black, converted.get());
    info.made_grey = true;
  }
  uint8_t* out = nullptr;
  if (std::string e = allocate_rows(storage, shaped, limits, out); !e.empty()) return e;
  std::memcpy(out, converted.get(), bytes);
  info.header = shaped;
  info.zero_is_black = false;
  return {};
}

}  // namespace

std::string read_image(ByteSource& source, const RowStorage& storage, ReadInfo& info,
                       const ReadLimits& limits) {
  info = ReadInfo{};
  return read_settled(storage, info, limits,
                      [&](const RowStorage& kept) { return read_any(source, kept, info, limits); });
}

std::string read_any(ByteSource& source, const RowStorage& storage, ReadInfo& info,
                     const ReadLimits& limits) {
  const size_t n = source.fill(8);
  if (n == 0) return source.error().empty() ? "the file is empty" : source.error();
  const uint8_t* p = source.data();
  if (n >= 2 && p[0] == 'P' && p[1] >= '1' && p[1] <= '6') {
    const int kind = p[1];
    source.skip(2);
    return read_pnm(source, storage, info, limits, kind);
  }
  if (n >= 2 && p[0] == 'P' && p[1] == '7') {
    source.skip(2);
    return read_pam(source, storage, info, limits);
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

std::string ImageFile::open(const std::string& path, bool regular_only) {
  state_.reset(new State);
  // A device is refused before it is opened: /dev/zero and the like never end, and what a
  // terminal or tape gives is no image file.
  struct stat st;
  if (path != "-" && ::stat(path.c_str(), &st) == 0 &&
      (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) {
    return "this is a device, not a regular file";
  }
  int fd = -1;
  if (std::string e = regular_only ? open_regular_input(path, fd) : open_input(path, fd);
      !e.empty()) {
    return e;
  }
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
      std::string e = read_settled(storage, info, limits, [&](const RowStorage& kept) {
        return s.tiff->read_page(0, kept, info, limits);
      });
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
      std::string e = read_settled(storage, info, limits, [&](const RowStorage& kept) {
        return s.tiff->read_page(index, kept, info, limits);
      });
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
      std::string e = read_settled(storage, info, limits, [&](const RowStorage& kept) {
        return kind == '7' ? read_pam(*s.source, kept, info, limits)
                           : read_pnm(*s.source, kept, info, limits, kind);
      });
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

}  // namespace abic::imageio