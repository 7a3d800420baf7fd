#include "host_codec.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include <abic/coder.h>
#include <abic/common.h>
#include <abic/global_memory.h>
#include <abic/raw.h>
#include <corvane/codecs_abi.h>
#include "../../common/pitch.h"
#include "../../imageio/byte_io.h"
#include "../../imageio/output_file.h"

namespace abic::tool {

using namespace abic::imageio;

using Corvane::RasterBuffer;
using Corvane::Kernel::RgbQuad;
using namespace Corvane::Kernel::Codecs;

// ---- streams ----

StreamHandle ToolRedirects::Open(const char* name, int32_t mode, int32_t access, int32_t share) {
  if (mode != OPEN_EXISTING && output_fd >= 0) return kOutput;
  if (name != nullptr && mode == OPEN_EXISTING && access == ACCESS_READ) {
    if (preloaded.has_value()) {
      stdin_data_.assign(preloaded->begin(), preloaded->end());
      stdin_pos_ = 0;
      return kStdin;
    }
    struct stat st;
    const bool is_stdin = std::strcmp(name, "-") == 0;
    if (is_stdin || (::stat(name, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
      open_error = read_whole_file(name, stdin_data_, max_read);
      if (!open_error.empty()) return INVALID_STREAM;
      stdin_pos_ = 0;
      return kStdin;
    }
  }
  errno = 0;
  const StreamHandle s = KernelCodecsRedirects::Open(name, mode, access, share);
  if (s == INVALID_STREAM) {
    open_error = errno != 0 ? std::strerror(errno) : "cannot be opened";
  }
  return s;
}

int64_t ToolRedirects::Seek(StreamHandle stream, int64_t offset, int32_t origin) {
  if (stream == kStdin) {
    const int64_t size = static_cast<int64_t>(stdin_data_.size());
    const int64_t base = origin == SEEK_FROM_START ? 0
                         : origin == SEEK_FROM_END ? size
                                                   : static_cast<int64_t>(stdin_pos_);
    const int64_t to = base + offset;
    if (to < 0 || to > size) return -1;
    stdin_pos_ = static_cast<size_t>(to);
    return to;
  }
  if (stream == kOutput) return (origin == SEEK_FROM_START && offset == 0) ? 0 : -1;
  return KernelCodecsRedirects::Seek(stream, offset, origin);
}

int32_t ToolRedirects::Read(StreamHandle stream, void* buffer, int32_t count) {
  int32_t n;
  if (stream == kStdin) {
    if (count < 0) return -1;
    const size_t take = std::min(static_cast<size_t>(count), stdin_data_.size() - stdin_pos_);
    std::memcpy(buffer, stdin_data_.data() + stdin_pos_, take);
    stdin_pos_ += take;
    n = static_cast<int32_t>(take);
  } else if (stream == kOutput) {
    return -1;
  } else {
    n = KernelCodecsRedirects::Read(stream, buffer, count);
  }
  if (n > 0) bytes_read += n;
  return n;
}

int32_t ToolRedirects::Write(StreamHandle stream, const void* buffer, int32_t count) {
  int32_t n;
  if (stream == kOutput) {
    if (count < 0) return -1;
    write_error = write_all(output_fd, buffer, static_cast<size_t>(count));
    if (!write_error.empty()) return -1;
    n = count;
  } else if (stream == kStdin) {
    return -1;
  } else {
    n = KernelCodecsRedirects::Write(stream, buffer, count);
  }
  if (n > 0) bytes_written += n;
  return n;
}

int32_t ToolRedirects::Close(StreamHandle stream) {
  if (stream == kStdin) {
    stdin_data_.clear();
    stdin_data_.shrink_to_fit();
    return 1;
  }
  if (stream == kOutput) return 1;
  return KernelCodecsRedirects::Close(stream);
}

// ---- bitmaps ----

namespace {

// Bitmaps smaller than this are not given back a page at a time: too few pages to pay.
constexpr size_t kReleaseFrom = size_t{1} << 20;

const RgbQuad kWhiteBlack[2] = {RgbQuad(255, 255, 255), RgbQuad(0, 0, 0)};
const RgbQuad kBlackWhite[2] = {RgbQuad(0, 0, 0), RgbQuad(255, 255, 255)};

std::string code_text(int32_t rc) {
  return std::string(Corvane::Kernel::ErrorText(rc)) + " (code " + std::to_string(rc) + ")";
}

}  // namespace

namespace {

// The reader fills the bitmap's own pixel store: the image is never held twice.
RowStorage bitmap_storage(BitmapHandle& bitmap) {
  return [&bitmap](const ImageHeader& header, size_t bytes) -> uint8_t* {
    bitmap = BitmapHandle(header.width, header.height, bits_per_pixel(header.kind));
    if (bitmap.Pixels.size() != bytes) return nullptr;
    return bitmap.Pixels.data();
  };
}

// Gives a freshly read bitmap the palette that tells the save filter which bits are black.
std::string set_palette(BitmapHandle& bitmap, const ReadInfo& info) {
  const int32_t rc = info.header.kind == PixelKind::bilevel
                         ? Corvane::Kernel::CV_SetBitmapNewPalette(
                               &bitmap, info.zero_is_black ? kBlackWhite : kWhiteBlack, 2)
                         : Corvane::Kernel::CV_CreateBitmapGrayPalette(&bitmap);
  if (rc != 1) return "cannot set the bitmap's palette: " + code_text(rc);
  return {};
}

}  // namespace

std::string read_bitmap(const std::string& path, BitmapHandle& bitmap, ReadInfo& info) {
  const bool is_stdin = path == "-";
  int fd = -1;
  if (std::string e = open_input(path, fd); !e.empty()) return e;
  std::string error;
  {
    ByteSource source(fd, input_name(path));
    error = read_image(source, bitmap_storage(bitmap), info);
  }
  if (!is_stdin) ::close(fd);
  if (!error.empty()) {
    bitmap = BitmapHandle();
    return error;
  }
  return set_palette(bitmap, info);
}

std::string BitmapFile::next(BitmapHandle& bitmap, ReadInfo& info, const ReadLimits& limits) {
  if (std::string e = file_.next(bitmap_storage(bitmap), info, limits); !e.empty()) {
    bitmap = BitmapHandle();
    return e;
  }
  return set_palette(bitmap, info);
}

ImageView view_of(const BitmapHandle& bitmap) {
  ImageView view;
  view.header = {bitmap.Width, bitmap.Height,
                 bitmap.BitsPerPixel == 1 ? PixelKind::bilevel : PixelKind::grey4};
  view.pitch = static_cast<int32_t>(bitmap.BytesPerLine);
  view.zero_is_black =
      bitmap.BitsPerPixel == 1 && !bitmap.Palette.empty() && bitmap.Palette[0].rgbRed < 127;
  view.pixels = bitmap.Pixels.data();
  return view;
}

// ---- saving and loading ----

namespace {

// Gives back to the system the memory of `pixels` below byte `end` (at most its size) that was not
// given back yet (that below byte `released`, which follows), in whole steps of 2 MiB on 2 MiB
// boundaries: a huge page is given back whole, and a raster in a few system calls. Its content
// becomes 0.
void release_pages_below(Corvane::Kernel::PixelStore& pixels, size_t end, size_t& released) {
  constexpr uintptr_t kStep = uintptr_t{2} << 20;
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto base = reinterpret_cast<uintptr_t>(pixels.data());
  const uintptr_t from = (base + released + page - 1) / page * page;
  const uintptr_t to = (base + end) / kStep * kStep;
  if (to <= from) return;
  if (::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED) == 0) {
    released = to - base;
  }
}

}  // namespace

std::string save_abic(BitmapHandle& bitmap, int fd, const std::string& name, int64_t& bytes) {
  ToolRedirects files;
  files.output_fd = fd;
  SAVEDISPATCH save;
  save.nBits = bitmap.BitsPerPixel;
  save.pBitmap = &bitmap;
  // The filter gathers the rows into a raster of its own, each once and from the top: the
  // bitmap's pages are given back as their rows are taken, so that the image is not held twice.
  // A row asked for again below what was given back is refused rather than given as zeros.
  size_t released = 0;
  size_t taken = 0;  // rows taken, all of them in order from the top
  const bool in_order =
      bitmap.ViewPerspective == Corvane::Kernel::TOP_LEFT && bitmap.Pixels.size() >= kReleaseFrom;
  save.SaveFileGetRows = [&](BitmapHandle* source, BitmapHandle* out, uint8_t* buffer, uint32_t row,
                             int32_t lines, uint32_t flags, const FILEREADCALLBACK& callback,
                             void* user, SAVEFILESTRUCT* file) -> int32_t {
    if (in_order && row < taken) return Corvane::Kernel::ERROR_INVALID_DISPATCH;
    const int32_t rc = Corvane::Kernel::Codecs::SaveFileGetRows(source, out, buffer, row, lines,
                                                                flags, callback, user, file);
    if (rc != Corvane::Kernel::SUCCESS || !in_order || source != &bitmap || row != taken ||
        lines < 1) {
      return rc;
    }
    taken = row + static_cast<size_t>(lines);
    release_pages_below(bitmap.Pixels, taken * bitmap.BytesPerLine, released);
    return rc;
  };
  save.pszFile = "output";
  save.pRedirects = &files;
  Codec codec;
  int32_t rc;
  try {
    rc = codec.fltSave(&save);
  } catch (const std::bad_alloc&) {
    rc = Corvane::Kernel::ERROR_NO_MEMORY;
  }
  bytes = files.bytes_written;
  if (rc == 1) return {};
  switch (rc) {
    case Corvane::Kernel::FAILURE:
      // The encode's block grows as far as a length can go; only a longer code string fails.
      return "the image is too large for the codec: its ABIC data would pass 2147483647 bytes";
    case Corvane::Kernel::ERROR_NO_MEMORY:
      return "out of memory";
    case Corvane::Kernel::ERROR_FILE_CREATE:
      return "cannot create " + name + ": " + files.open_error;
    case Corvane::Kernel::ERROR_FILE_WRITE:
      return "cannot write " + name + ": " +
             (files.write_error.empty() ? std::string("short write") : files.write_error);
    default:
      return "the save failed: " + code_text(rc);
  }
}

namespace {

// The decoder's notice about data that ran out goes to standard output, where it would corrupt
// an image written there; the tool reports the condition itself, so the notice is dropped.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = ::dup(1);
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null_fd >= 0) ::dup2(null_fd, 1);
    if (null_fd >= 0) ::close(null_fd);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      ::dup2(saved_, 1);
      ::close(saved_);
    }
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace

namespace {

// The reason a file cannot hold ABIC data for the decoder, found before anything is read: a
// folder, a device (such as /dev/zero, which never ends), or a file too long to read whole.
std::string abic_input_problem(const std::string& file) {
  struct stat st;
  const bool is_stdin = file == "-";
  if ((is_stdin ? ::fstat(0, &st) : ::stat(file.c_str(), &st)) != 0) return {};
  if (S_ISDIR(st.st_mode)) return "this is a folder, not a file";
  // A terminal on standard input ends where its user says.
  if ((S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) && !(is_stdin && ::isatty(0))) {
    return "this is a device, not a file: its data may never end; give the ABIC data in a file "
           "or on standard input";
  }
  if (S_ISREG(st.st_mode) && st.st_size > INT32_MAX) {
    return "the file holds " + std::to_string(static_cast<long long>(st.st_size)) +
           " bytes; ABIC data is read whole, and at most 2147483647 bytes of it";
  }
  return {};
}

}  // namespace

namespace {

std::string no_memory_for(int32_t width, int32_t height) {
  return "out of memory for a " + std::to_string(width) + " x " + std::to_string(height) + " image";
}

// The reason a failed load gives, from the filter's result code.
std::string load_failure(int32_t rc, const ToolRedirects& files) {
  switch (rc) {
    case Corvane::Kernel::ERROR_FILE_OPEN:
      return "cannot open: " + files.open_error;
    case Corvane::Kernel::ERROR_NO_MEMORY:
      return decoding::kOutOfMemory;
    case Corvane::Kernel::ERROR_FILE_READ:
      return "cannot read the file";
    default:
      return "the load failed: " + code_text(rc);
  }
}

}  // namespace

std::string load_pass(std::span<const uint8_t> data, const ImageHeader& header, bool checked,
                      const decoding::RowCallback& row, int32_t& status) {
  // The shape alone: the filter reads the bitmap's size and depth and sets its palette, and the
  // rows go on as they come, so the bitmap needs no pixels of its own.
  BitmapHandle shape;
  try {
    shape = BitmapHandle(header.width, 0, bits_per_pixel(header.kind));
  } catch (const std::exception&) {
    return no_memory_for(header.width, header.height);
  }
  shape.Height = header.height;
  bool stopped = false;
  const FILEREADCALLBACK to_row = [&](FILEINFO*, BitmapHandle*, uint8_t* rows, uint32_t, int32_t,
                                      int32_t lines, void*) -> int32_t {
    for (int32_t i = 0; i < lines; ++i) {
      if (!row(rows + static_cast<size_t>(i) * shape.BytesPerLine)) {
        stopped = true;
        return Corvane::Kernel::ERROR_FILE_WRITE;
      }
    }
    return Corvane::Kernel::SUCCESS;
  };
  ToolRedirects files;
  files.preloaded = data;
  FILEINFO info;
  info.Format = FILE_ABIC;
  LOADFILEOPTION option;
  option.Flags = LOADFILE_CHECKED;
  LOADDISPATCH load;
  if (checked) load.pLoadFileOption = &option;
  load.pFileInfo = &info;
  load.pszFile = "-";
  load.pRedirects = &files;
  load.pBitmap = &shape;
  load.pfnCallback = to_row;
  Codec codec;
  int32_t rc;
  {
    QuietStdout quiet;
    try {
      rc = codec.fltLoad(&load);
    } catch (const std::bad_alloc&) {
      rc = Corvane::Kernel::ERROR_NO_MEMORY;
    }
  }
  // The decode's own status, kept per thread, so that decodes on other threads do not count.
  status = abic_last_decode_status();
  if (stopped) return {};
  if (files.bytes_read == 0) return "the file is empty";
  // The checked load stops at the first read past the data's end; the status tells it.
  if (rc == Corvane::Kernel::FAILURE) return {};
  if (rc != 1) return load_failure(rc, files);
  return {};
}

int64_t abic_read_limit(int64_t width, int64_t height, bool grey) {
  const int64_t coded_rows = grey ? 4 * height : height;
  if (width <= 0 || height <= 0 || width > INT32_MAX || coded_rows > INT32_MAX) return INT64_MAX;
  return abic_encode_bound(static_cast<int32_t>(width), static_cast<int32_t>(coded_rows)) + 16;
}

std::string read_abic_data(const std::string& file, std::vector<uint8_t>& data, int64_t max_read,
                           bool regular_only) {
  if (regular_only) {
    int fd = -1;
    if (std::string e = open_regular_input(file, fd); !e.empty()) return e;
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_size > INT32_MAX) {
      ::close(fd);
      return abic_input_problem(file);
    }
    const std::string e = read_whole_descriptor(fd, file, data, max_read);
    ::close(fd);
    if (!e.empty()) return e;
  } else if (std::string problem = abic_input_problem(file); !problem.empty()) {
    return problem;
  } else if (std::string e = read_whole_file(file, data, max_read); !e.empty()) {
    // The file is named by the caller's message already.
    const std::string prefix = "cannot open " + quoted_name(file) + ": ";
    return e.rfind(prefix, 0) == 0 ? "cannot open: " + e.substr(prefix.size()) : e;
  }
  if (data.empty()) return "the file is empty";
  if (data.size() > INT32_MAX) return "the data holds more than 2147483647 bytes";
  return {};
}

uint64_t raw_raster_bytes(const ImageHeader& header) {
  const int64_t pitch = abic::row_pitch(int64_t{header.width} * bits_per_pixel(header.kind), 1);
  return static_cast<uint64_t>(pitch) * static_cast<uint64_t>(header.height);
}

std::string ratio_number(uint64_t raw, int64_t code) {
  char text[32];
  if (code <= 0) return "";
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(raw) / static_cast<double>(code));
  return text;
}

std::string ratio_text(uint64_t raw, int64_t code) {
  const std::string number = ratio_number(raw, code);
  return number.empty() ? "-" : number + ":1";
}

// ---- verify ----

namespace {

void release_block(uint8_t* block) {
  if (block == nullptr) return;
  HGLOBAL handle = GlobalHandle(block);
  GlobalUnlock(handle);
  GlobalFree(handle);
}

struct Block {
  uint8_t* p = nullptr;
  ~Block() { release_block(p); }
};

// Inverts every byte of a pixel store while it lives, when asked to.
class Inverted {
 public:
  Inverted(Corvane::Kernel::PixelStore& pixels, bool on) : pixels_(pixels), on_(on) { flip(); }
  ~Inverted() { flip(); }
  Inverted(const Inverted&) = delete;
  Inverted& operator=(const Inverted&) = delete;

 private:
  void flip() {
    if (!on_) return;
    for (uint8_t& b : pixels_) b = static_cast<uint8_t>(~b);
  }
  Corvane::Kernel::PixelStore& pixels_;
  bool on_;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Compares each decoded row with the bitmap's row of the same number, and notes the first pixel
// that differs; the bits after the last pixel of a row carry none.
class ComparedRows : public decoding::RowSink {
 public:
  ComparedRows(const BitmapHandle& bitmap, VerifyResult& result)
      : bitmap_(bitmap), result_(result) {}

  std::string begin(const ImageHeader&) override {
    y_ = 0;
    result_.bad_row = -1;
    result_.bad_column = -1;
    return {};
  }
  std::string put(const uint8_t* row) override;
  std::string finish() override {
    result_.identical = result_.bad_row < 0;
    return {};
  }

 private:
  const BitmapHandle& bitmap_;
  VerifyResult& result_;
  int32_t y_ = 0;
};

std::string ComparedRows::put(const uint8_t* row) {
  const int32_t y = y_++;
  if (result_.bad_row >= 0) return {};
  const int bits = bitmap_.BitsPerPixel;
  const uint64_t row_bits = static_cast<uint64_t>(bitmap_.Width) * static_cast<uint64_t>(bits);
  const size_t full = static_cast<size_t>(row_bits / 8);
  const int rest = static_cast<int>(row_bits % 8);
  const uint8_t* a = bitmap_.Pixels.data() + bitmap_.BytesPerLine * static_cast<size_t>(y);
  for (size_t i = 0; i < full + (rest != 0 ? 1 : 0); ++i) {
    const uint8_t mask = i < full ? 0xFF : static_cast<uint8_t>(0xFF00 >> rest);
    const uint8_t diff = static_cast<uint8_t>((a[i] ^ row[i]) & mask);
    if (diff != 0) {
      int first = 0;
      while (!(diff & (0x80 >> first))) ++first;
      result_.bad_row = y;
      result_.bad_column =
          static_cast<int32_t>((i * 8 + static_cast<size_t>(first)) / static_cast<size_t>(bits));
      return {};
    }
  }
  return {};
}

}  // namespace

std::string verify_bitmap(BitmapHandle& bitmap, VerifyResult& result) {
  const ImageView view = view_of(bitmap);
  result = VerifyResult{};
  result.header = view.header;
  const bool bilevel = view.header.kind == PixelKind::bilevel;
  // The codec's bits mean black when set: a bitmap whose palette says otherwise is turned for
  // the length of the check, as the save filter turns its rows, so that the figures are those of
  // `abic encode`.
  const Inverted inverted(bitmap.Pixels, view.zero_is_black);
  const auto size = static_cast<int32_t>(bitmap.Pixels.size());
  Codec codec;
  Block code;
  // The decoder of the round trip: the codec class's buffer operation, timed alone.
  const decoding::DecodePass buffer_pass =
      [&](std::span<const uint8_t> data, const ImageHeader& header, bool,
          const decoding::RowCallback& row, int32_t& status) -> std::string {
    const auto start = std::chrono::steady_clock::now();
    const RasterBuffer raster =
        codec.CV_DecodeABIC(RasterBuffer::FromPointer(const_cast<uint8_t*>(data.data()),
                                                      static_cast<int32_t>(data.size())),
                            4, header.width, header.height, bilevel);
    result.decode_seconds = seconds_since(start);
    Block decoded;
    decoded.p = raster.PointerBuffer;
    status = abic_last_decode_status();
    for (int32_t y = 0; y < header.height; ++y) {
      if (!row(decoded.p + static_cast<size_t>(view.pitch) * static_cast<size_t>(y))) break;
    }
    return {};
  };
  ComparedRows compared(bitmap, result);
  decoding::DecodeResult decoded;
  try {
    const auto start = std::chrono::steady_clock::now();
    RasterBuffer coded = codec.CV_EncodeABIC(RasterBuffer::FromPointer(bitmap.Pixels.data(), size),
                                             4, view.header.width, view.header.height, bilevel);
    result.encode_seconds = seconds_since(start);
    code.p = coded.PointerBuffer;
    result.code_bytes = coded.Length;
    // The same size check as abic decode, on the status of this very decode.
    decoding::DecodeRequest request;
    request.header = view.header;
    decoded = decoding::decode_abic({code.p, static_cast<size_t>(coded.Length)}, request,
                                    buffer_pass, compared);
  } catch (const Corvane::RasterException& e) {
    return std::string("the codec failed: ") + e.what();
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
  if (decoded.fault == decoding::DecodeResult::Fault::refused) {
    return "the code string does not fit its own size: " + decoded.error;
  }
  if (!decoded.ok()) return decoded.error;
  return {};
}

}  // namespace abic::tool

namespace abic::tool {

std::string encode_rows(const uint8_t* rows, size_t pitch, const ImageHeader& header,
                        std::vector<uint8_t>& code) {
  code.clear();
  // The buffer operation takes rows padded to 4 bytes, as a bitmap holds them.
  const size_t aligned = (pitch + 3) / 4 * 4;
  const size_t height = static_cast<size_t>(header.height);
  std::vector<uint8_t> raster(aligned * height, 0);
  for (size_t y = 0; y < height; ++y) std::memcpy(&raster[y * aligned], rows + y * pitch, pitch);
  Codec codec;
  Block block;
  try {
    RasterBuffer coded = codec.CV_EncodeABIC(
        RasterBuffer::FromPointer(raster.data(), static_cast<int32_t>(raster.size())), 4,
        header.width, header.height, header.kind == PixelKind::bilevel);
    block.p = coded.PointerBuffer;
    if (coded.Length > 0) code.assign(block.p, block.p + coded.Length);
  } catch (const Corvane::RasterException& e) {
    return std::string("the codec failed: ") + e.what();
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
  return {};
}

}  // namespace abic::tool
