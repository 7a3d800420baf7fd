// TIFF reader through libtiff. Pages whose samples the tool understands (min-is-white,
// min-is-black, palette and RGB, 1 to 16 bits, chunky or planar, in strips or tiles) are read in
// their own layout, a scanline, a band of strips or a row of tiles at a time; any other colour
// space libtiff knows (YCbCr, CMYK, CIE L*a*b*, ...) goes through its RGBA interface, in bands.
// Every buffer is sized from the page's tags after the codec's limits have been checked: the
// rows once the stored data is known to be long enough for them (where the compression's greatest
// ratio is known: none, PackBits, Deflate, CCITT), and the band buffers within a small multiple of
// the rows. Bi-level CCITT Group 4 pages in strips are decoded by the project's own Group 4
// decoder (g4/) straight from the strips' bytes; a page it does not take (see read_g4) goes
// through libtiff as every other page does.
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "../g4/decoder.h"
#include "byte_io.h"
#include "format_libraries.h"
#include "image.h"
#include "tiff.h"

namespace abic::imageio {

namespace libs {
struct TiffFile;
}  // namespace libs

namespace {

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

inline void put_nibble(uint8_t* row, uint32_t x, uint8_t value) {
  row[x >> 1] |= static_cast<uint8_t>((x & 1) ? value : value << 4);
}

// Sample i of a packed row of `bits`-bit samples (1 to 16; 16-bit samples in the machine's byte
// order, as libtiff hands them out, others packed from the most significant bit on). Reads up to
// two bytes past the sample's own, which the band buffers leave room for.
inline uint32_t sample_at(const uint8_t* row, size_t i, int bits) {
  switch (bits) {
    case 8:
      return row[i];
    case 16: {
      uint16_t v;
      std::memcpy(&v, row + 2 * i, 2);
      return v;
    }
    default: {
      const size_t bit = i * static_cast<size_t>(bits);
      const uint8_t* p = row + bit / 8;
      const uint32_t window = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
      return (window >> (24 - bits - static_cast<int>(bit % 8))) & ((1u << bits) - 1);
    }
  }
}

// Where the bytes come from: memory, or a file read with pread. Reads from a file go through a
// window of the file kept in memory, so that the many small reads of a directory chain (a few
// bytes a tag) cost one system call a window rather than one each.
struct Handle {
  ByteSource::Whole whole;
  uint64_t pos = 0;
  std::string read_error;
  std::vector<uint8_t> window;
  uint64_t window_at = 0;  // file position of window[0]
};

constexpr size_t kWindowBytes = 64 * 1024;

// Reads `size` bytes at `at` with pread, whole unless the file ends; -1 on an error.
int64_t pread_all(Handle& handle, uint8_t* buffer, uint64_t size, uint64_t at) {
  uint64_t done = 0;
  while (done < size) {
    const ssize_t n =
        ::pread(handle.whole.fd, buffer + done, static_cast<size_t>(size - done),
                static_cast<off_t>(handle.whole.base + static_cast<int64_t>(at + done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      handle.read_error = std::strerror(errno);
      return -1;
    }
    if (n == 0) break;
    done += static_cast<uint64_t>(n);
  }
  return static_cast<int64_t>(done);
}

tmsize_t proc_read(thandle_t h, void* buffer, tmsize_t size) {
  auto* handle = static_cast<Handle*>(h);
  if (size <= 0 || handle->pos >= handle->whole.size) return 0;
  const uint64_t take =
      std::min<uint64_t>(static_cast<uint64_t>(size), handle->whole.size - handle->pos);
  if (handle->whole.data != nullptr) {
    std::memcpy(buffer, handle->whole.data + handle->pos, static_cast<size_t>(take));
    handle->pos += take;
    return static_cast<tmsize_t>(take);
  }
  auto* out = static_cast<uint8_t*>(buffer);
  if (take >= kWindowBytes / 4) {
    // Strips and tiles are read straight into libtiff's buffer.
    const int64_t n = pread_all(*handle, out, take, handle->pos);
    if (n < 0) return -1;
    handle->pos += static_cast<uint64_t>(n);
    return static_cast<tmsize_t>(n);
  }
  const uint64_t at = handle->pos;
  if (at < handle->window_at || at + take > handle->window_at + handle->window.size()) {
    handle->window.resize(kWindowBytes);
    const int64_t n = pread_all(*handle, handle->window.data(), kWindowBytes, at);
    if (n < 0) return -1;
    handle->window.resize(static_cast<size_t>(n));
    handle->window_at = at;
  }
  const uint64_t have = std::min<uint64_t>(take, handle->window_at + handle->window.size() - at);
  std::memcpy(out, handle->window.data() + (at - handle->window_at), static_cast<size_t>(have));
  handle->pos += have;
  return static_cast<tmsize_t>(have);
}

tmsize_t proc_write(thandle_t, void*, tmsize_t) {
  return 0;
}

toff_t proc_seek(thandle_t h, toff_t offset, int whence) {
  auto* handle = static_cast<Handle*>(h);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = handle->pos;
  if (whence == SEEK_END) base = handle->whole.size;
  const uint64_t to = base + offset;
  if (to < base) return static_cast<toff_t>(-1);
  handle->pos = to;
  return to;
}

int proc_close(thandle_t) {
  return 0;
}

toff_t proc_size(thandle_t h) {
  return static_cast<Handle*>(h)->whole.size;
}

int proc_map(thandle_t h, void** base, toff_t* size) {
  auto* handle = static_cast<Handle*>(h);
  if (handle->whole.data == nullptr) return 0;
  *base = const_cast<uint8_t*>(handle->whole.data);
  *size = handle->whole.size;
  return 1;
}

void proc_unmap(thandle_t, void*, toff_t) {}

// libtiff's first error message of a call, kept per file so that parallel reads do not mix.
struct Messages {
  std::string first;
};

int on_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* messages = static_cast<Messages*>(user);
  if (messages->first.empty()) {
    char text[300];
    std::vsnprintf(text, sizeof text, format, args);
    std::string line = text;
    for (char& c : line) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    messages->first =
        (module != nullptr && *module != '\0' ? std::string(module) + ": " : "") + line;
  }
  return 1;
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

// Buffers beyond this many bytes for one band of strips or tiles are refused: the tool's own
// 4-bit raster grows with the image, and the samples of a band of it cannot need more than a
// small multiple of it (16-bit RGBA is 16 times a grey row) plus what tile padding adds.
uint64_t band_limit(uint64_t raster_bytes) {
  return 64 * raster_bytes + (uint64_t{4} << 20);
}

// What the samples of a grey page held: a value other than the exact black or white of the
// samples' range (after transparency is laid over white), and colour (a pixel whose red, green
// and blue differ).
struct Sampled {
  bool other = false;
  bool colour = false;
  ColourPair colours;  // up to two
};

}  // namespace

struct libs::TiffFile final : TiffPages {
  Handle handle;
  std::vector<uint8_t> owned;
  Messages messages;
  TIFF* tif = nullptr;
  int page_count = 0;

  ~TiffFile() override {
    if (tif != nullptr) TIFFClose(tif);
  }

  std::string failure(const char* what) {
    if (!handle.read_error.empty()) return "cannot read the TIFF: " + handle.read_error;
    if (!messages.first.empty()) return std::string("bad TIFF: ") + messages.first;
    return std::string("bad TIFF: ") + what;
  }

  std::string open(ByteSource& source) override;
  int pages() const override { return page_count; }
  std::string read_page(int index, const RowStorage& storage, ReadInfo& info,
                        const ReadLimits& limits) override;

  std::string read(const RowStorage& storage, ReadInfo& info, const ReadLimits& limits);
  std::string read_direct(uint8_t* rows, const ImageHeader& header, uint64_t limit,
                          Sampled& sampled);
  std::string read_rgba(uint8_t* rows, const ImageHeader& header, uint64_t limit, Sampled& sampled);
};

std::unique_ptr<TiffPages> libs::tiff_pages() {
  return std::make_unique<TiffFile>();
}

std::string libs::TiffFile::open(ByteSource& source) {
  TiffFile& m = *this;
  if (std::string e = source.whole(m.handle.whole, m.owned); !e.empty()) return e;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return "out of memory";
  TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, &m.messages);
  TIFFOpenOptionsSetWarningHandlerExtR(options, on_warning, &m.messages);
  m.tif = TIFFClientOpenExt(source.name().c_str(), "r", &m.handle, proc_read, proc_write, proc_seek,
                            proc_close, proc_size, proc_map, proc_unmap, options);
  TIFFOpenOptionsFree(options);
  if (m.tif == nullptr) return m.failure("it cannot be opened");
  const tdir_t count = TIFFNumberOfDirectories(m.tif);
  m.page_count = static_cast<int>(std::min<tdir_t>(count, 1u << 20));
  if (m.page_count == 0) return m.failure("it holds no image");
  return {};
}

std::string libs::TiffFile::read_page(int index, const RowStorage& storage, ReadInfo& info,
                                      const ReadLimits& limits) {
  TiffFile& m = *this;
  info = ReadInfo{};
  info.format = FileFormat::tiff;
  m.messages.first.clear();
  if (index < 0 || index >= m.page_count) return "no such page";
  // Pages read in order step to the next directory, so a file of many pages is read in one pass;
  // any other page is found from the first.
  const auto current = static_cast<int>(TIFFCurrentDirectory(m.tif));
  const bool ok = index == current       ? true
                  : index == current + 1 ? TIFFReadDirectory(m.tif) != 0
                                         : TIFFSetDirectory(m.tif, static_cast<tdir_t>(index)) != 0;
  if (!ok) return m.failure("the page cannot be read");
  try {
    return m.read(storage, info, limits);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
}

namespace {

// How a page's samples are laid out, and how to read a band of its rows.
struct Page {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t bits = 1;
  uint16_t samples = 1;
  uint16_t photometric = PHOTOMETRIC_MINISWHITE;
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint16_t sample_format = SAMPLEFORMAT_UINT;
  uint16_t channels = 1;  // colour samples: 3 for RGB, 4 for CMYK, else 1
  uint16_t inkset = INKSET_CMYK;
  int alpha = 0;  // 0 none, else EXTRASAMPLE_ASSOCALPHA or EXTRASAMPLE_UNASSALPHA
  bool tiled = false;
};

// Reads the current page's layout tags.
std::string page_of(TIFF* tif, Page& p) {
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width) ||
      !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height)) {
    return "bad TIFF: the page has no width or length";
  }
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &p.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &p.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &p.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &p.sample_format);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &p.photometric)) {
    return "bad TIFF: the page has no photometric interpretation";
  }
  p.tiled = TIFFIsTiled(tif) != 0;
  p.channels = p.photometric == PHOTOMETRIC_RGB         ? 3
               : p.photometric == PHOTOMETRIC_SEPARATED ? 4
                                                        : 1;
  if (p.photometric == PHOTOMETRIC_SEPARATED) {
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &p.inkset);
  }
  uint16_t extra_count = 0;
  uint16_t* extra = nullptr;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) && extra_count > 0 &&
      p.samples > p.channels && p.photometric != PHOTOMETRIC_PALETTE &&
      (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA)) {
    p.alpha = extra[0];
  }
  return {};
}

// Refuses, before any memory is given to the rows, a page whose stored data is too short to
// decode to its size under its compression's greatest ratio: none 1:1, PackBits 64:1, Deflate
// 1032:1, JPEG 1024:1 (two bits an 8 x 8 block at least), LZW 4096:1 (a code of 9 bits or more
// for at most 4096 bytes), ZSTD and LZMA 65536:1. The data counted is what the file really
// holds: each strip's or tile's byte count cut at the file's end (a piece at offset 0 holds
// none), since libtiff puts its own estimate in place of a missing or bogus count, and all of
// them together no more than the file, with a slack of 16 bytes for each piece that
// holds data (not for each piece the page's size implies, which a header may make a million).
// Other schemes are left to their decoders, and the rows are filled as they are decoded.
// CCITT data has no greatest ratio, since a fax row costs one bit at the very least however wide
// it is (a Group 4 row that repeats the row above is a single vertical code). Its pages get no
// slack: one bit a row, and at most 2^19 pixels a byte of data, which is blank rows of 65536
// pixels; a blank A0 page at 1200 dpi is 8 x 39732 pixels a byte. Fax coding holds one sample a
// pixel: a page that claims more (libtiff would decode a row of its width into a scanline
// several times as wide, or code each plane apart) is refused, as no fax producer writes one.
std::string check_data_size(TIFF* tif, const Page& p, uint16_t compression, uint64_t file_size) {
  uint64_t ratio = 0;
  bool per_row = false;
  switch (compression) {
    case COMPRESSION_NONE:
      ratio = 1;
      break;
    case COMPRESSION_PACKBITS:
      ratio = 64;
      break;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      ratio = 1032;
      break;
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG:
      ratio = 1024;
      break;
    case COMPRESSION_LZW:
      ratio = 4096;
      break;
    case COMPRESSION_ZSTD:
    case COMPRESSION_LZMA:
      ratio = 65536;
      break;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
      per_row = true;
      break;
    default:
      return {};
  }
  if (per_row && p.samples != 1) {
    return "the TIFF page is fax-coded with " + std::to_string(p.samples) +
           " samples a pixel, where fax coding holds one";
  }
  const uint32_t pieces = p.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  uint64_t stored = 0;
  uint64_t holding = 0;
  for (uint32_t i = 0; i < pieces; ++i) {
    const uint64_t at = TIFFGetStrileOffset(tif, i);
    if (at == 0 || at >= file_size) continue;
    const uint64_t bytes = std::min<uint64_t>(TIFFGetStrileByteCount(tif, i), file_size - at);
    stored += bytes;
    holding += bytes != 0 ? 1 : 0;
  }
  // Pieces may share their bytes, but a file holds no more data than its own size.
  stored = std::min(stored, file_size);
  const uint64_t planes = p.planar == PLANARCONFIG_SEPARATE ? p.samples : 1;
  const uint64_t slack = 1024 + 16 * holding;
  bool short_data;
  if (per_row) {
    const uint64_t pixels = uint64_t{p.width} * p.height;
    short_data = stored * 8 < p.height || (stored << 19) < pixels;
  } else {
    const uint64_t need = static_cast<uint64_t>(TIFFScanlineSize64(tif)) * p.height * planes;
    short_data = (stored + slack) * ratio < need;
  }
  if (!short_data) return {};
  return "the TIFF page's " + std::to_string(stored) + " bytes of data cannot hold its " +
         std::to_string(p.width) + " x " + std::to_string(p.height) + " pixels (a cut file?)";
}

// Whether the page is read by this reader's own sample mapping (grey, RGB, palette and CMYK of
// unsigned samples of 1 to 16 bits), rather than through libtiff's RGBA interface. CMYK is read
// here too: libtiff's RGBA interface takes it only at 8 and 16 bits, and ghostscript writes it at
// 1 bit.
bool read_directly(const Page& p) {
  const bool cmyk = p.photometric == PHOTOMETRIC_SEPARATED && p.inkset == INKSET_CMYK;
  return (p.photometric == PHOTOMETRIC_MINISWHITE || p.photometric == PHOTOMETRIC_MINISBLACK ||
          p.photometric == PHOTOMETRIC_RGB || p.photometric == PHOTOMETRIC_PALETTE || cmyk) &&
         (p.sample_format == SAMPLEFORMAT_UINT || p.sample_format == SAMPLEFORMAT_VOID) &&
         p.bits >= 1 && p.bits <= 16 && p.samples >= p.channels &&
         (p.planar == PLANARCONFIG_CONTIG || p.planar == PLANARCONFIG_SEPARATE);
}

// libtiff's reason, on one line, for a page its RGBA interface cannot read; empty if it can.
std::string rgba_refusal(TIFF* tif) {
  char reason[1024] = "";
  if (TIFFRGBAImageOK(tif, reason)) return {};
  for (char& c : reason) {
    if (c == '\n') c = ' ';
  }
  return std::string("cannot read this TIFF page: ") + reason;
}

// The bytes of a raster of `header`'s shape at its row pitch.
uint64_t raster_bytes(const ImageHeader& header) {
  return static_cast<uint64_t>(row_pitch(header)) * static_cast<uint64_t>(header.height);
}

// Refuses a page whose size the codec, the reader's limits or its stored data cannot take, in
// that order, before any memory is asked for its rows.
std::string check_page_size(TIFF* tif, const Page& p, const ImageHeader& header,
                            uint16_t compression, uint64_t file_size, const ReadLimits& limits) {
  const auto clamp = [](uint32_t v) {
    return static_cast<int64_t>(std::min<uint32_t>(v, 1u << 31));
  };
  if (std::string e = check_codec_size(clamp(p.width), clamp(p.height), header.kind); !e.empty()) {
    return "the TIFF page is " + std::to_string(p.width) + " x " + std::to_string(p.height) + ": " +
           e;
  }
  if (raster_bytes(header) > limits.max_raster_bytes) {
    return "the image is larger than this reader allows";
  }
  if (std::string e = check_pixel_limit(p.width, p.height, limits); !e.empty()) return e;
  return check_data_size(tif, p, compression, file_size);
}

// Takes the page's resolution into `info`, where both of its values are finite and positive.
void read_resolution(TIFF* tif, ReadInfo& info) {
  float xres = 0, yres = 0;
  uint16_t unit = RESUNIT_INCH;
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) &&
      TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres) && std::isfinite(xres) && std::isfinite(yres) &&
      xres > 0 && yres > 0) {
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    info.resolution.x = xres;
    info.resolution.y = yres;
    info.resolution.unit = unit == RESUNIT_CENTIMETER ? Resolution::Unit::centimetre
                           : unit == RESUNIT_NONE     ? Resolution::Unit::none
                                                      : Resolution::Unit::inch;
  }
}

// The page's orientation; one out of the defined range is taken as top-left.
uint16_t orientation_of(TIFF* tif) {
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  if (orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT) {
    orientation = ORIENTATION_TOPLEFT;
  }
  return orientation;
}

// The storage's raster for `header`, or null where it cannot be had.
uint8_t* ask_storage(const RowStorage& storage, const ImageHeader& header) {
  try {
    return storage(header, static_cast<size_t>(raster_bytes(header)));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Takes into `info` what a grey page's samples held: whether it has two levels, its colours, and
// whether its 4-bit grey reduces it (it has colour, or more than 4 bits of grey).
void note_sampled(const Sampled& sampled, uint16_t bits, ReadInfo& info) {
  info.two_level = !sampled.other;
  info.colours = sampled.colours;
  if (!info.two_level && sampled.colour) {
    info.reduced = true;
  } else if (!info.two_level && bits > 4) {
    info.reduced = true;
    info.levels = 1 << bits;
  }
}

}  // namespace

std::string libs::TiffFile::read(const RowStorage& storage, ReadInfo& info,
                                 const ReadLimits& limits) {
  Page p;
  if (std::string e = page_of(tif, p); !e.empty()) return e;
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (!TIFFIsCODECConfigured(compression)) {
    return "the TIFF's compression (scheme " + std::to_string(compression) +
           ") is not one this libtiff decodes";
  }
  const bool direct = read_directly(p);
  if (!direct) {
    if (std::string e = rgba_refusal(tif); !e.empty()) return e;
  }
  const bool bilevel = direct && p.bits == 1 && p.samples == 1 && p.photometric != PHOTOMETRIC_RGB;
  const PixelKind kind = bilevel ? PixelKind::bilevel : PixelKind::grey4;
  const ImageHeader header{static_cast<int32_t>(p.width), static_cast<int32_t>(p.height), kind};
  if (std::string e = check_page_size(tif, p, header, compression, handle.whole.size, limits);
      !e.empty()) {
    return e;
  }
  read_resolution(tif, info);

  const uint16_t orientation = orientation_of(tif);
  const ImageHeader shown = oriented_header(header, orientation);
  if (raster_bytes(shown) > limits.max_raster_bytes) {
    return "the image is larger than this reader allows";
  }
  const std::string no_memory = "out of memory for a " + std::to_string(p.width) + " x " +
                                std::to_string(p.height) + " image";
  // A page stored in another orientation is read in its stored order into a buffer of its own and
  // turned into the storage afterwards. Neither buffer is written before its rows are decoded, so
  // a page whose data ends early costs only the memory of the rows it really held.
  const uint64_t raster = raster_bytes(header);
  std::unique_ptr<uint8_t[]> stored;
  uint8_t* rows = nullptr;
  if (orientation == ORIENTATION_TOPLEFT) {
    rows = ask_storage(storage, header);
    if (rows == nullptr) return no_memory;
  } else {
    stored.reset(new (std::nothrow) uint8_t[static_cast<size_t>(raster)]);
    if (stored == nullptr) return no_memory;
    rows = stored.get();
  }
  info.header = header;
  info.reduced = false;
  info.levels = 0;
  const uint64_t limit = band_limit(raster);
  Sampled sampled;
  std::string e =
      direct ? read_direct(rows, header, limit, sampled) : read_rgba(rows, header, limit, sampled);
  if (!e.empty()) return e;
  if (kind == PixelKind::grey4) note_sampled(sampled, p.bits, info);
  if (orientation != ORIENTATION_TOPLEFT) {
    uint8_t* out = ask_storage(storage, shown);
    if (out == nullptr) return no_memory;
    orient_raster(rows, header, orientation, out);
    info.header = shown;
    info.orientation = orientation;
  }
  return {};
}

namespace {

// Geometry of a band: `rows` rows of each of `planes` planes, each row made of `segments` pieces of
// `segment_width` pixels and `segment_bytes` bytes (one piece per tile; a whole row in strips).
struct BandLayout {
  bool separate = false;  // planar: a plane for each sample
  uint32_t planes = 1;
  uint32_t per_pixel = 1;  // samples of one pixel in a plane's row
  uint32_t rows = 1;
  uint32_t segment_width = 0;
  uint32_t segments = 1;
  uint64_t segment_bytes = 0;
  uint64_t plane_row = 0;   // bytes of one row of one plane
  uint64_t band_bytes = 0;  // bytes of the whole band
  uint64_t tile_bytes = 0;  // bytes of one tile (0 in strips)

  const uint8_t* row(const uint8_t* band, uint32_t plane, uint32_t r) const {
    return band + (plane * rows + r) * plane_row;
  }
};

// The band layout of the current page, its buffers held within `limit` bytes. Returns an empty
// string, or the reason; `failure` gives libtiff's own reason for a page it cannot describe.
template <typename Failure>
std::string band_layout(TIFF* tif, const Page& p, uint64_t limit, const Failure& failure,
                        BandLayout& b) {
  b.separate = p.planar == PLANARCONFIG_SEPARATE && p.samples > 1;
  b.planes = b.separate ? p.samples : 1;
  b.per_pixel = b.separate ? 1 : p.samples;
  b.segment_width = p.width;
  if (p.tiled) {
    uint32_t tw = 0, th = 0;
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &th) ||
        tw == 0 || th == 0) {
      return "bad TIFF: the page has no tile size";
    }
    b.rows = th;
    b.segment_width = tw;
    b.segments = (p.width + tw - 1) / tw;
    b.segment_bytes = static_cast<uint64_t>(TIFFTileRowSize64(tif));
  } else {
    uint32_t rps = p.height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    // Chunky strips are read a scanline at a time; planar ones a strip of every plane at a time.
    b.rows = b.separate ? std::max<uint32_t>(1, std::min(rps, p.height)) : 1;
    b.segment_bytes = static_cast<uint64_t>(TIFFScanlineSize64(tif));
  }
  if (b.segment_bytes == 0) return failure("the page's rows have no size");
  b.plane_row = b.segment_bytes * b.segments;
  b.band_bytes = b.plane_row * b.rows * b.planes;
  b.tile_bytes = p.tiled ? static_cast<uint64_t>(TIFFTileSize64(tif)) : 0;
  if (b.band_bytes > limit || b.tile_bytes > limit) {
    return "the TIFF page's " + std::string(p.tiled ? "tiles" : "strips") +
           " are too large for its image (" + std::to_string(std::max(b.band_bytes, b.tile_bytes)) +
           " bytes at once)";
  }
  if (p.tiled && b.tile_bytes < b.segment_bytes * b.rows) {
    return failure("the page's tiles have no size");
  }
  return {};
}

// How the samples of a page become the pixels of the image: the 4-bit grey of each sample value
// or palette entry, and which 1-bit values are black.
struct PixelMapping {
  uint32_t max = 1;                   // the largest sample value
  std::vector<uint8_t> table;         // the 4-bit grey of each sample value
  std::vector<uint8_t> palette_grey;  // palette pages: the 4-bit grey of each entry
  std::vector<uint8_t> palette_kind;  // palette pages: 0 exact black or white, 1 grey, 2 colour
  std::vector<uint32_t> palette_rgb;  // palette pages: each entry's 0xRRGGBB at 8 bits a channel
  bool black_of[2] = {true, false};   // min-is-white: 1 is black
};

std::string pixel_mapping(TIFF* tif, const Page& p, PixelMapping& m) {
  m.max = (1u << p.bits) - 1;
  if (p.photometric == PHOTOMETRIC_PALETTE) {
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) {
      return "bad TIFF: a palette page has no colour map";
    }
    const size_t entries = size_t{1} << p.bits;
    // Old writers put 8-bit values in the 16-bit colour map.
    bool eight = true;
    for (size_t i = 0; i < entries; ++i) {
      if (red[i] > 255 || green[i] > 255 || blue[i] > 255) eight = false;
    }
    const uint32_t scale = eight ? 255 : 65535;
    const std::vector<uint8_t> to_grey = grey_table(scale);
    m.palette_grey.resize(entries);
    m.palette_kind.resize(entries);
    m.palette_rgb.resize(entries);
    for (size_t i = 0; i < entries; ++i) {
      m.palette_grey[i] = to_grey[luma(red[i], green[i], blue[i])];
      const bool grey = red[i] == green[i] && green[i] == blue[i];
      m.palette_kind[i] = !grey ? 2 : (red[i] == 0 || red[i] == scale) ? 0 : 1;
      const auto to8 = [&](uint32_t v) { return (v * 255 + scale / 2) / scale; };
      m.palette_rgb[i] = to8(red[i]) << 16 | to8(green[i]) << 8 | to8(blue[i]);
    }
    m.black_of[0] = m.palette_grey[0] < 8;
    m.black_of[1] = entries > 1 && m.palette_grey[1] < 8;
    return {};
  }
  m.table = grey_table(m.max);
  const bool min_is_black = p.photometric == PHOTOMETRIC_MINISBLACK;
  m.black_of[0] = min_is_black;
  m.black_of[1] = !min_is_black;
  return {};
}

// Converts the samples of one row (its planes' rows in `plane_rows`) to a row of the image.
class RowConversion {
 public:
  RowConversion(const Page& p, const BandLayout& b, const PixelMapping& m, PixelKind kind)
      : p_(p), b_(b), m_(m), kind_(kind) {}

  void convert(const std::vector<const uint8_t*>& plane_rows, uint8_t* out) {
    if (kind_ == PixelKind::bilevel && !p_.tiled) return copy_bilevel(plane_rows[0], out);
    if (kind_ == PixelKind::bilevel) return map_bilevel(plane_rows, out);
    map_grey(plane_rows, out);
  }

  // What the grey rows converted so far held.
  const Sampled& sampled() const { return sampled_; }

 private:
  // Sample c of pixel x, wherever its plane and tile put it.
  uint32_t sample(const std::vector<const uint8_t*>& plane_rows, uint32_t x, uint32_t c) const {
    const uint32_t segment = x / b_.segment_width;
    const uint32_t xi = x - segment * b_.segment_width;
    const uint8_t* base = plane_rows[b_.separate ? c : 0] + segment * b_.segment_bytes;
    return sample_at(base, b_.separate ? xi : static_cast<size_t>(xi) * b_.per_pixel + c, p_.bits);
  }
  // A chunky bi-level row in strips, copied a byte at a time: kept, inverted or filled.
  void copy_bilevel(const uint8_t* in, uint8_t* out) const;
  void map_bilevel(const std::vector<const uint8_t*>& plane_rows, uint8_t* out) const {
    for (uint32_t x = 0; x < p_.width; ++x) {
      if (m_.black_of[sample(plane_rows, x, 0)]) {
        out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      }
    }
  }
  void map_grey(const std::vector<const uint8_t*>& plane_rows, uint8_t* out);

  const Page& p_;
  const BandLayout& b_;
  const PixelMapping& m_;
  PixelKind kind_;
  Sampled sampled_;
};

void RowConversion::copy_bilevel(const uint8_t* in, uint8_t* out) const {
  const size_t row_bytes = (static_cast<size_t>(p_.width) + 7) / 8;
  const int rest = static_cast<int>(p_.width % 8);
  const uint8_t last_mask = rest == 0 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - rest));
  if (!m_.black_of[0] && m_.black_of[1]) {
    std::memcpy(out, in, row_bytes);
  } else if (m_.black_of[0] && !m_.black_of[1]) {
    for (size_t i = 0; i < row_bytes; ++i) out[i] = static_cast<uint8_t>(~in[i]);
  } else {
    std::memset(out, m_.black_of[0] && m_.black_of[1] ? 0xFF : 0x00, row_bytes);
  }
  out[row_bytes - 1] &= last_mask;
}

void RowConversion::map_grey(const std::vector<const uint8_t*>& plane_rows, uint8_t* out) {
  const uint32_t max = m_.max;
  uint32_t other = 0;   // a value not black or white was seen
  uint32_t colour = 0;  // a colour was seen
  for (uint32_t x = 0; x < p_.width; ++x) {
    if (p_.photometric == PHOTOMETRIC_PALETTE) {
      const uint32_t entry = sample(plane_rows, x, 0);
      put_nibble(out, x, m_.palette_grey[entry]);
      const uint32_t rgb = m_.palette_rgb[entry];
      sampled_.colours.see(rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF, 255, m_.palette_grey[entry]);
      other |= m_.palette_kind[entry];
      colour |= m_.palette_kind[entry] & 2;
      continue;
    }
    uint32_t v;
    uint32_t rgb[3] = {0, 0, 0};
    if (p_.photometric == PHOTOMETRIC_RGB || p_.photometric == PHOTOMETRIC_SEPARATED) {
      uint32_t r = sample(plane_rows, x, 0);
      uint32_t g = sample(plane_rows, x, 1);
      uint32_t b = sample(plane_rows, x, 2);
      if (p_.photometric == PHOTOMETRIC_SEPARATED) {
        // Inks to light as libtiff's RGBA interface turns them: each colour lessened by its
        // ink and by black.
        const uint32_t k = max - sample(plane_rows, x, 3);
        r = (max - r) * k / max;
        g = (max - g) * k / max;
        b = (max - b) * k / max;
      }
      colour |= (r ^ g) | (g ^ b);
      v = luma(r, g, b);
      rgb[0] = r;
      rgb[1] = g;
      rgb[2] = b;
    } else {
      v = p_.photometric == PHOTOMETRIC_MINISWHITE ? max - sample(plane_rows, x, 0)
                                                   : sample(plane_rows, x, 0);
      rgb[0] = rgb[1] = rgb[2] = v;
    }
    bool blended = false;
    if (p_.alpha != 0) {
      // Transparent pixels are laid over white.
      const uint32_t a = sample(plane_rows, x, p_.channels);
      blended = a != max;
      if (p_.alpha == EXTRASAMPLE_ASSOCALPHA) {
        v = std::min(max, v + (max - a));
      } else {
        v = (v * a + max * (max - a) + max / 2) / max;
      }
    }
    other |= static_cast<uint32_t>(v != 0 && v != max);
    if (blended) {
      sampled_.colours.see_blend();
    } else {
      sampled_.colours.see(rgb[0], rgb[1], rgb[2], max, m_.table[v]);
    }
    put_nibble(out, x, m_.table[v]);
  }
  sampled_.other = sampled_.other || other != 0 || colour != 0;
  sampled_.colour = sampled_.colour || colour != 0;
}

// Reads the `n` rows of every plane from row y0 into `band`, from tiles (through `tile`) or
// scanlines.
template <typename Failure>
std::string read_band(TIFF* tif, const Page& p, const BandLayout& b, uint32_t y0, uint32_t n,
                      const Failure& failure, uint8_t* band, uint8_t* tile) {
  for (uint32_t plane = 0; plane < b.planes; ++plane) {
    if (p.tiled) {
      for (uint32_t t = 0; t < b.segments; ++t) {
        if (TIFFReadTile(tif, tile, t * b.segment_width, y0, 0, static_cast<uint16_t>(plane)) < 0) {
          return failure("a tile cannot be read");
        }
        for (uint32_t r = 0; r < n; ++r) {
          std::memcpy(band + (plane * b.rows + r) * b.plane_row + t * b.segment_bytes,
                      tile + r * b.segment_bytes, static_cast<size_t>(b.segment_bytes));
        }
      }
      continue;
    }
    for (uint32_t r = 0; r < n; ++r) {
      if (TIFFReadScanline(tif, band + (plane * b.rows + r) * b.plane_row, y0 + r,
                           static_cast<uint16_t>(plane)) < 0) {
        return failure("a row cannot be read");
      }
    }
  }
  return {};
}

// Decodes a bi-level Group 4 page in strips with the Group 4 decoder, each strip's bytes as the
// file holds them (from the mapped file, or read at once), each strip a block of its rows.
// Returns false, having written rows perhaps but read nothing through libtiff, for a page that
// libtiff is to read instead: tiles, FillOrder 2, T6Options other than 0 (uncompressed mode),
// a strip count that is not the rows' or a strip outside the file, and any strip that is not a
// plain block of its rows (g4::Decoder): libtiff's leniency and messages for damaged data stay
// as they are.
bool read_g4(TIFF* tif, Handle& handle, uint8_t* rows, const ImageHeader& header, const Page& p,
             const PixelMapping& mapping) {
  uint16_t compression = COMPRESSION_NONE;
  uint16_t fill = FILLORDER_MSB2LSB;
  uint32_t options = 0;
  uint32_t rps = p.height;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
  if (compression != COMPRESSION_CCITTFAX4 || p.tiled || header.kind != PixelKind::bilevel ||
      p.samples != 1 || fill != FILLORDER_MSB2LSB || rps == 0) {
    return false;
  }
  if (TIFFGetField(tif, TIFFTAG_GROUP4OPTIONS, &options) && options != 0) return false;
  rps = std::min(rps, p.height);
  const uint32_t strips = TIFFNumberOfStrips(tif);
  if (strips != (p.height + rps - 1) / rps) return false;
  const uint64_t file_size = handle.whole.size;
  BandLayout b;
  b.segment_width = p.width;
  b.segment_bytes = (uint64_t{p.width} + 7) / 8;
  b.plane_row = b.segment_bytes;
  RowConversion conversion(p, b, mapping, header.kind);
  const size_t pitch = static_cast<size_t>(row_pitch(header));
  std::vector<uint8_t> row(static_cast<size_t>(b.segment_bytes));
  std::vector<const uint8_t*> plane_rows{row.data()};
  const bool direct = !mapping.black_of[0] && mapping.black_of[1];
  std::vector<uint8_t> bytes;
  g4::Decoder decoder;
  for (uint32_t strip = 0; strip < strips; ++strip) {
    const uint64_t at = TIFFGetStrileOffset(tif, strip);
    const uint64_t count = TIFFGetStrileByteCount(tif, strip);
    if (at == 0 || at > file_size || count > file_size - at) return false;
    const uint8_t* data = nullptr;
    if (handle.whole.data != nullptr) {
      data = handle.whole.data + at;
    } else {
      bytes.resize(static_cast<size_t>(count));
      if (pread_all(handle, bytes.data(), count, at) != static_cast<int64_t>(count)) {
        handle.read_error.clear();
        return false;
      }
      data = bytes.data();
    }
    decoder.begin(static_cast<int32_t>(p.width), data, static_cast<size_t>(count));
    const uint32_t y0 = strip * rps;
    const uint32_t n = std::min(rps, p.height - y0);
    for (uint32_t r = 0; r < n; ++r) {
      uint8_t* out = rows + pitch * (y0 + r);
      if (direct) {
        // A set bit black as the image's rows have it: decoded in place.
        if (!decoder.row(out)) return false;
        std::memset(out + row.size(), 0, pitch - row.size());
        continue;
      }
      if (!decoder.row(row.data())) return false;
      std::memset(out, 0, pitch);
      conversion.convert(plane_rows, out);
    }
  }
  return true;
}

}  // namespace

std::string libs::TiffFile::read_direct(uint8_t* rows, const ImageHeader& header, uint64_t limit,
                                        Sampled& sampled) {
  Page p;
  if (std::string e = page_of(tif, p); !e.empty()) return e;
  BandLayout b;
  const auto fail = [this](const char* what) { return failure(what); };
  if (std::string e = band_layout(tif, p, limit, fail, b); !e.empty()) return e;
  PixelMapping mapping;
  if (std::string e = pixel_mapping(tif, p, mapping); !e.empty()) return e;
  if (read_g4(tif, handle, rows, header, p, mapping)) return {};
  // The band and tile buffers are written by libtiff before they are read, and are not cleared
  // first: a page that claims huge tiles and holds few bytes costs the memory of what it decodes.
  // The band has room for the two bytes past a row that sample_at reads (and masks away).
  const std::unique_ptr<uint8_t[]> band(new (std::nothrow)
                                            uint8_t[static_cast<size_t>(b.band_bytes) + 2]);
  const std::unique_ptr<uint8_t[]> tile(new (std::nothrow)
                                            uint8_t[static_cast<size_t>(b.tile_bytes) + 1]);
  if (band == nullptr || tile == nullptr) return "out of memory";
  band[b.band_bytes] = band[b.band_bytes + 1] = 0;
  RowConversion conversion(p, b, mapping, header.kind);
  const size_t pitch = static_cast<size_t>(row_pitch(header));
  std::vector<const uint8_t*> plane_rows(b.planes);
  for (uint32_t y0 = 0; y0 < p.height; y0 += b.rows) {
    const uint32_t n = std::min(b.rows, p.height - y0);
    if (std::string e = read_band(tif, p, b, y0, n, fail, band.get(), tile.get()); !e.empty()) {
      return e;
    }
    for (uint32_t r = 0; r < n; ++r) {
      for (uint32_t plane = 0; plane < b.planes; ++plane)
        plane_rows[plane] = b.row(band.get(), plane, r);
      uint8_t* out = rows + pitch * (y0 + r);
      std::memset(out, 0, pitch);
      conversion.convert(plane_rows, out);
    }
  }
  sampled = conversion.sampled();
  return {};
}

std::string libs::TiffFile::read_rgba(uint8_t* rows, const ImageHeader& header, uint64_t limit,
                                      Sampled& sampled) {
  TIFFRGBAImage image;
  char reason[1024] = "";
  if (!TIFFRGBAImageBegin(&image, tif, 1, reason)) {
    for (char& c : reason) {
      if (c == '\n') c = ' ';
    }
    return std::string("cannot read this TIFF page: ") + reason;
  }
  // Rows come in the file's own order, as in the other pages.
  image.req_orientation = image.orientation;
  const uint32_t width = static_cast<uint32_t>(header.width);
  const uint32_t height = static_cast<uint32_t>(header.height);
  uint32_t band = 0;
  if (TIFFIsTiled(tif)) {
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &band);
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &band);
  }
  band = std::clamp<uint32_t>(band, 1, height);
  const uint64_t per_row = uint64_t{width} * 4;
  if (per_row * band > limit) band = static_cast<uint32_t>(std::max<uint64_t>(1, limit / per_row));
  std::string error;
  try {
    std::vector<uint32_t> pixels(static_cast<size_t>(uint64_t{width} * band));
    const std::vector<uint8_t> table = grey_table(255);
    const size_t pitch = static_cast<size_t>(row_pitch(header));
    for (uint32_t y0 = 0; y0 < height && error.empty(); y0 += band) {
      const uint32_t n = std::min(band, height - y0);
      image.row_offset = static_cast<int>(y0);
      image.col_offset = 0;
      if (!TIFFRGBAImageGet(&image, pixels.data(), width, n)) {
        error = failure("the page cannot be decoded");
        break;
      }
      uint32_t other = 0;
      uint32_t colour = 0;
      for (uint32_t r = 0; r < n; ++r) {
        uint8_t* out = rows + pitch * (y0 + r);
        std::memset(out, 0, pitch);
        const uint32_t* in = pixels.data() + static_cast<size_t>(r) * width;
        for (uint32_t x = 0; x < width; ++x) {
          const uint32_t px = in[x];
          const uint32_t red = TIFFGetR(px), green = TIFFGetG(px), blue = TIFFGetB(px);
          // The samples come premultiplied by alpha: transparent pixels are laid over white.
          const uint32_t v = std::min<uint32_t>(255, luma(red, green, blue) + (255 - TIFFGetA(px)));
          colour |= (red ^ green) | (green ^ blue);
          other |= static_cast<uint32_t>(v != 0 && v != 255);
          if (TIFFGetA(px) != 255) {
            sampled.colours.see_blend();
          } else {
            sampled.colours.see(red, green, blue, 255, table[v]);
          }
          put_nibble(out, x, table[v]);
        }
      }
      sampled.other = sampled.other || other != 0 || colour != 0;
      sampled.colour = sampled.colour || colour != 0;
    }
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  }
  TIFFRGBAImageEnd(&image);
  return error;
}

}  // namespace abic::imageio
