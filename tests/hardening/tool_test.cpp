// Hostile inputs given to the built abic tool, one row each: the command and its input, the exit
// status and words of the one-line refusal it must get, and bounds on what it may take: the peak
// resident size of the run (all its processes) and, where the input is a stream, the bytes it
// took from it before it stopped.
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "memory_probe.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kMiB = int64_t{1} << 20;
const std::string kTool = ABIC_TOOL;

struct ToolRun {
  int code = -1;
  std::string err;
  int64_t peak = 0;  // peak resident size in bytes
  int64_t fed = 0;   // bytes written to its standard input before it stopped taking them
};

// What goes to the tool's standard input: a file, bytes through a pipe (of unknown length to
// the tool), or zeros through a pipe without end (up to `kEndless` bytes, far beyond any need).
struct Input {
  std::string file = "/dev/null";
  std::string piped;
  bool endless = false;
};
constexpr int64_t kEndless = 512 * kMiB;

// What AddressSanitizer's allocator adds to a run's peak beyond the shadow: the red zones around
// every block and the blocks it keeps aside, which a run of many small blocks (a TIFF of 10000
// pages, each page's buffers and outputs) turns into tens of MiB. Other builds bound the tool
// itself.
#if defined(ABIC_ADDRESS_SHADOW)
constexpr int64_t kSanitizerHeap = 64 * kMiB;
#else
constexpr int64_t kSanitizerHeap = 0;
#endif

ToolRun run(const std::vector<std::string>& args, const Input& input) {
#if defined(ABIC_ADDRESS_SHADOW)
  // AddressSanitizer keeps up to 256 MiB of freed blocks aside to catch uses after free: the
  // sanitizer's memory, not the tool's, and it would count in the peak of a run that allocates
  // and frees a block a page (a TIFF of 10000 pages). The tool runs keep only a little aside.
  static const bool quarantine_set = [] {
    std::string options = "quarantine_size_mb=4";
    if (const char* given = std::getenv("ASAN_OPTIONS"); given != nullptr && *given != '\0') {
      options = std::string(given) + ":" + options;
    }
    return ::setenv("ASAN_OPTIONS", options.c_str(), 1) == 0;
  }();
  EXPECT_TRUE(quarantine_set);
#endif
  int err_pipe[2];
  int in_pipe[2] = {-1, -1};
  EXPECT_EQ(::pipe(err_pipe), 0);
  const bool piped = input.endless || !input.piped.empty();
  if (piped) {
    EXPECT_EQ(::pipe(in_pipe), 0);
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (piped) ::close(in_pipe[1]);
    ::close(err_pipe[0]);
    const int in = piped ? in_pipe[0] : ::open(input.file.c_str(), O_RDONLY);
    ::dup2(in, 0);
    ::dup2(err_pipe[1], 2);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 1);
    std::vector<char*> argv{const_cast<char*>(kTool.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(kTool.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(err_pipe[1]);
  ToolRun r;
  if (piped) {
    ::close(in_pipe[0]);
    // The tool stops reading when it has what it needs; the write then fails with EPIPE.
    const auto old = ::signal(SIGPIPE, SIG_IGN);
    const std::vector<char> zeros(64 * 1024, 0);
    const char* data = input.endless ? zeros.data() : input.piped.data();
    const int64_t total = input.endless ? kEndless : static_cast<int64_t>(input.piped.size());
    while (r.fed < total) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(64 * 1024, total - r.fed));
      const ssize_t w = ::write(in_pipe[1], input.endless ? data : data + r.fed, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      r.fed += w;
    }
    ::close(in_pipe[1]);
    ::signal(SIGPIPE, old);
  }
  char buffer[4096];
  for (ssize_t n; (n = ::read(err_pipe[0], buffer, sizeof buffer)) > 0;) r.err.append(buffer, n);
  ::close(err_pipe[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.peak = static_cast<int64_t>(usage.ru_maxrss) * 1024;
  return r;
}

void spit(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A PNG of zeros, written a row at a time so that the test never holds the image: `depth` bits
// of `color` samples, interlaced or not.
void zero_png(const fs::path& path, uint32_t width, uint32_t height, int depth, int color,
              bool interlaced) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    FAIL() << "libpng failed";
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, depth, color,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 9);
  png_write_info(png, info);
  const int passes = png_set_interlace_handling(png);
  const std::vector<uint8_t> row(png_get_rowbytes(png, info), 0);
  for (int pass = 0; pass < passes; ++pass) {
    for (uint32_t y = 0; y < height; ++y) png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

struct Row {
  std::string name;
  std::vector<std::string> args;
  Input input;
  int code;  // -1: 0, or 1 with one line (the refusal of a wrong size is not this table's)
  std::string words;
  int64_t max_peak;
  int64_t max_fed = -1;  // -1: not a stream
  int64_t claimed = 0;   // bytes of raster the size claims, mapped (not touched) by the run
  size_t lines = 1;      // lines of its refusal (a batch and verify add a summary)
};

// A row shows as its name in the test's listing.
void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

// The folder of a test's files; each case runs in a process of its own.
fs::path sandbox() {
  static const fs::path dir =
      fs::temp_directory_path() / ("abic_hostile_" + std::to_string(::getpid()));
  return dir;
}

std::string path(const std::string& name) {
  return (sandbox() / name).string();
}

const std::string ppm_row = "P6 100000000 1 65535\n" + std::string(1 << 20, '\0');
const std::string pam_row =
    "P7\nWIDTH 100000000\nHEIGHT 1\nDEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n" +
    std::string(1 << 20, '\0');

// Makes the input file `name` of the table, when it is one.
// A TIFF of one strip of `data` (or, `tiled`, one tile of the page's size) under a size it cannot
// hold: 186 bytes. `count` is the strip's byte count as the file gives it (0: none, which libtiff
// replaces by its own estimate).
std::string claiming_tiff(uint32_t w, uint32_t h, uint16_t bits, uint16_t compression,
                          uint16_t photometric, const std::string& data, uint32_t count,
                          bool tiled = false, uint16_t samples = 1) {
  struct Entry {
    uint16_t tag, type;
    uint32_t value;
  };
  const uint32_t data_at = 8 + 2 + (tiled ? 10 : 9) * 12 + 4;
  std::vector<Entry> entries = {{256, 4, w},           {257, 4, h},           {258, 3, bits},
                                {259, 3, compression}, {262, 3, photometric}, {273, 4, data_at},
                                {277, 3, samples},     {278, 4, h},           {279, 4, count}};
  if (tiled) {
    entries = {{256, 4, w},           {257, 4, h},       {258, 3, bits}, {259, 3, compression},
               {262, 3, photometric}, {277, 3, samples}, {322, 4, w},    {323, 4, h},
               {324, 4, data_at},     {325, 4, count}};
  }
  std::string out("II*\0\x08\0\0\0", 8);
  const auto put16 = [&out](uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8 & 0xFF);
  };
  const auto put32 = [&](uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  put16(static_cast<uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    put16(e.tag);
    put16(e.type);
    put32(1);
    put32(e.value);  // a SHORT sits in the first two bytes, little-endian
  }
  put32(0);
  return out + data;
}

// A TIFF of `pages` pages of 8 x 8 pixels, uncompressed, each page's directory before its data.
std::string many_pages_tiff(int pages) {
  std::string out("II*\0\x08\0\0\0", 8);
  for (int i = 0; i < pages; ++i) {
    std::string page = claiming_tiff(8, 8, 1, 1, 0, std::string(8, static_cast<char>(i * 37)), 8);
    page.erase(0, 8);  // its own header
    const uint32_t at = static_cast<uint32_t>(out.size());
    // The directory's data and next-directory offsets, from the file's start.
    const uint32_t data_at = at + 2 + 9 * 12 + 4;
    const uint32_t next = i + 1 == pages ? 0 : data_at + 8;
    for (int b = 0; b < 4; ++b) {
      page[2 + 5 * 12 + 8 + b] = static_cast<char>(data_at >> (8 * b) & 0xFF);
      page[2 + 9 * 12 + b] = static_cast<char>(next >> (8 * b) & 0xFF);
    }
    out += page;
  }
  return out;
}

void make_input(const std::string& name) {
  // TIFFs that claim a page of 120000 x 120000 bi-level pixels (or 20000 x 20000 grey ones,
  // for the schemes of 8-bit samples) and hold 64 bytes: claim-SCHEME.tif with the byte count
  // 64, zero-SCHEME.tif with none, past-SCHEME.tif with one far past the file's end.
  const std::string data(64, '\x5a');
  const struct {
    const char* scheme;
    uint16_t compression;
    bool grey;
  } schemes[] = {{"none", 1, false},         {"lzw", 5, false},      {"deflate", 8, false},
                 {"packbits", 32773, false}, {"lzma", 34925, false}, {"zstd", 50000, false},
                 {"g3", 3, false},           {"g4", 4, false},       {"jpeg", 7, true},
                 {"webp", 50001, true},      {"lerc", 34887, true},  {"jbig", 34661, false}};
  for (const auto& sc : schemes) {
    const uint32_t side = sc.grey ? 20000 : 120000;
    const uint16_t bits = sc.grey ? 8 : 1;
    const uint16_t photometric = sc.grey ? 1 : 0;
    for (const auto& [prefix, count] :
         {std::pair<std::string, uint32_t>{"claim-", 64}, {"zero-", 0}, {"past-", 0x7FFFFFFF}}) {
      if (name == prefix + sc.scheme + ".tif") {
        spit(path(name), claiming_tiff(side, side, bits, sc.compression, photometric, data, count));
      }
    }
  }
  // Group 4 pages 65506 wide whose data is all vertical codes, so every bit is a whole blank
  // row that decodes: 1000 bytes cannot hold 8459 rows (the page once passed on a slack of a KB
  // and cost its full raster), and a page of 4097 samples a pixel, which fax coding never holds.
  if (name == "blank-rows-g4.tif") {
    spit(path(name), claiming_tiff(65506, 8459, 1, 4, 0, std::string(1000, '\xff'), 1000));
  }
  // The last page that 1000 bytes of fax data may claim, one row a bit, and the first refused.
  if (name == "rows-8000-g4.tif" || name == "rows-8001-g4.tif") {
    const uint32_t rows = name == "rows-8000-g4.tif" ? 8000 : 8001;
    spit(path(name), claiming_tiff(64, rows, 1, 4, 0, std::string(1000, '\xff'), 1000));
  }
  if (name == "samples-g4.tif") {
    spit(path(name),
         claiming_tiff(65506, 8459, 1, 4, 0, std::string(1200, '\xff'), 1200, false, 4097));
  }
  if (name == "pages10000.tif") spit(path(name), many_pages_tiff(10000));
  // One WebP tile of 16000 x 16000 RGB pixels (768 MB of samples) in 64 bytes.
  if (name == "tile-webp.tif") {
    spit(path(name), claiming_tiff(16000, 16000, 8, 50001, 2, data, 64, true, 3));
  }
  if (name == "one.abic") spit(path(name), "\x55");
  if (name == "ten.abic") {
    spit(path(name), std::string("\x13\x57\x9b\xdf\x02\x46\x8a\xce\x11\x22", 10));
  }
  if (name == "huge.abic") {
    // A file of 2 GiB - 1 bytes that takes no disk: all of it a hole.
    const int fd = ::open(path(name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, INT32_MAX), 0);
    ::close(fd);
  }
  // A PNG of 20000 x 20000 grey pixels in about 400 KB, and an interlaced 16-bit RGBA one,
  // whose passes would need 8 bytes a pixel if they were held whole.
  if (name == "bomb.png") {
    zero_png(path(name), 20000, 20000, 8, PNG_COLOR_TYPE_GRAY, false);
    ASSERT_LT(fs::file_size(path(name)), 2 * kMiB);
  }
  if (name == "interlaced.png") {
    zero_png(path(name), 4000, 4000, 16, PNG_COLOR_TYPE_RGB_ALPHA, true);
  }
  // Bytes of no image: 100 KB of random bytes (a fixed sequence), 15 KB of zero bytes, and a
  // BigTIFF header with its first directory.
  if (name == "noise.abic") {
    std::string noise(100000, '\0');
    uint32_t x = 2463534242u;
    for (char& c : noise) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x >> 24);
    }
    spit(path(name), noise);
  }
  if (name == "zeros.abic") spit(path(name), std::string(15000, '\0'));
  if (name == "big.tif") {
    std::string t("II\x2B\x00\x08\x00\x00\x00\x10\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0", 24);
    spit(path(name), t + std::string(28, '\0'));
  }
  // A file of 10 GiB that takes no disk, far past what ABIC data may be.
  if (name == "sparse10g.abic") {
    const int fd = ::open(path(name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, int64_t{10} << 30), 0);
    ::close(fd);
  }
  // Manifests with a line of 1 GiB: a row whose file name is that long, and a header that long.
  // Written a MiB at a time, so that the test never holds the line.
  if (name == "longrow.csv" || name == "longheader.csv") {
    std::ofstream out(path(name), std::ios::binary);
    const bool row = name == "longrow.csv";
    if (row) out << "file,width,height,kind\n";
    const std::string chunk(1 << 20, row ? 'a' : 'b');
    for (int i = 0; i < 1024; ++i) out << chunk;
    out << (row ? ".abic,8,8,bi-level\n" : "\na.abic,8,8,bi-level\n");
    ASSERT_TRUE(out.good());
  }
  // An 8 x 8 page: the last image --max-pixels 64 takes and the first that 63 refuses.
  if (name == "eight.pbm") {
    spit(path(name), "P4\n8 8\n" + std::string("\x81\x42\x24\x18\x18\x24\x42\x81", 8));
  }
}

std::vector<Row> hostile_rows() {
  const std::string out = path("out.pnm");
  return {
      {"decode: 1 byte as 65536 x 262143",
       {"decode", "--width", "65536", "--height", "262143", path("one.abic"), out},
       {},
       1,
       "ends before the image is complete",
       64 * kMiB,
       -1,
       int64_t{65536} / 8 * 262143},
      {"decode: 10 bytes at the widest row taken, 536870904",
       {"decode", "--width", "536870904", "--height", "1", path("ten.abic"), out},
       {},
       1,
       "ends before the image is complete",
       64 * kMiB,
       -1,
       536870904 / 8},
      {"decode: the first width refused, 536870905",
       {"decode", "--width", "536870905", "--height", "1", path("ten.abic"), out},
       {},
       2,
       "too wide for the codec",
       64 * kMiB},
      {"decode: 10 bytes as grey at width 536870904",
       {"decode", "--grey", "--width", "536870904", "--height", "1", path("ten.abic"), out},
       {},
       1,
       "ends before the image is complete",
       64 * kMiB,
       -1,
       536870904 / 2},
      // The rows of a decode into a file go to the writer as they come: a writer of any format,
      // begun before the data is known to be short, holds nothing of the row's size yet.
      // PNG holds no row this wide: refused before the data is read.
      {"decode: 10 bytes at the widest row taken, into PNG",
       {"decode", "--width", "536870904", "--height", "1", path("ten.abic"), path("out.png")},
       {},
       1,
       "cannot write PNG",
       64 * kMiB,
       -1,
       536870904 / 8},
      {"decode: 10 bytes as grey at width 536870904, into TIFF",
       {"decode", "--grey", "--width", "536870904", "--height", "1", path("ten.abic"),
        path("out.tif")},
       {},
       1,
       "ends before the image is complete",
       64 * kMiB,
       -1,
       536870904 / 2},
      {"decode: 10 bytes as 40000 x 40000 on a pipe",
       {"decode", "--width", "40000", "--height", "40000", "-", out},
       {.file = "", .piped = std::string(10, '\x5a'), .endless = false},
       1,
       "ends before the image is complete",
       64 * kMiB,
       10,
       int64_t{40000} / 8 * 40000},
      {"decode: endless standard input as 8 x 8",
       {"decode", "--width", "8", "--height", "8", "-", out},
       {.file = "", .piped = "", .endless = true},
       -1,
       "",
       64 * kMiB,
       4 * kMiB},
      {"decode: a 2 GiB - 1 file as 8 x 8",
       {"decode", "--width", "8", "--height", "8", path("huge.abic"), out},
       {},
       -1,
       "",
       64 * kMiB},
      {"decode: --max-pixels 63 for 8 x 8",
       {"decode", "--max-pixels", "63", "--width", "8", "--height", "8", path("ten.abic"), out},
       {},
       1,
       "more than the 63 that --max-pixels allows",
       64 * kMiB},
      {"encode: --max-pixels 64 for 8 x 8",
       {"encode", "-q", "--max-pixels", "64", path("eight.pbm"), path("out.abic")},
       {},
       0,
       "",
       64 * kMiB},
      {"encode: --max-pixels 63 for 8 x 8",
       {"encode", "--max-pixels", "63", path("eight.pbm"), path("out.abic")},
       {},
       1,
       "more than the 63 that --max-pixels allows",
       64 * kMiB},
      {"encode: a PPM header of a 100000000-pixel row, 1 MiB of it on a pipe",
       {"encode", "-", path("out.abic")},
       {.file = "", .piped = ppm_row, .endless = false},
       1,
       "truncated PPM",
       64 * kMiB,
       static_cast<int64_t>(ppm_row.size())},
      {"encode: a PAM header of a 100000000-pixel row, 1 MiB of it on a pipe",
       {"encode", "-", path("out.abic")},
       {.file = "", .piped = pam_row, .endless = false},
       1,
       "truncated PAM",
       64 * kMiB,
       static_cast<int64_t>(pam_row.size())},
      {"encode: a PNG bomb with --max-pixels",
       {"encode", "--max-pixels", "1000000", path("bomb.png"), path("out.abic")},
       {},
       1,
       "more than the 1000000 that --max-pixels allows",
       64 * kMiB},
      {"encode: a PNG bomb in a batch, whose default limit is 2^28 pixels",
       {"encode", "-q", "-o", path("batch"), path("bomb.png")},
       {},
       1,
       "more than the 268435456 that --max-pixels allows",
       64 * kMiB,
       -1,
       0,
       2},
      {"verify: a PNG bomb with --max-pixels",
       {"verify", "--max-pixels", "399999999", path("bomb.png")},
       {},
       1,
       "more than the 399999999 that --max-pixels allows",
       64 * kMiB,
       -1,
       0,
       2},
      // Libtiff puts its own estimate in place of a missing or bogus strip byte count; the bytes
      // counted are those the file holds, and no row is touched before it is decoded.
      {"encode: a 186-byte TIFF of 120000 x 120000 uncompressed",
       {"encode", path("claim-none.tif"), path("out.abic")},
       {},
       1,
       "cannot hold its",
       64 * kMiB},
      {"encode: a 186-byte TIFF of 120000 x 120000 without a byte count",
       {"encode", path("zero-none.tif"), path("out.abic")},
       {},
       1,
       "cannot hold its",
       64 * kMiB},
      {"encode: a 186-byte TIFF of 120000 x 120000 whose byte count runs past its end",
       {"encode", path("past-none.tif"), path("out.abic")},
       {},
       1,
       "cannot hold its",
       64 * kMiB},
      {"encode: a 186-byte LZW TIFF of 120000 x 120000",
       {"encode", path("claim-lzw.tif"), path("out.abic")},
       {},
       1,
       "cannot hold its",
       64 * kMiB},
      {"encode: a 186-byte LZW TIFF without a byte count",
       {"encode", path("zero-lzw.tif"), path("out.abic")},
       {},
       1,
       "cannot hold its",
       64 * kMiB},
      {"encode: a 186-byte Deflate TIFF of 120000 x 120000",
       {"encode", path("claim-deflate.tif"), path("out.abic")},
       {},
       1,
       "cannot hold its",
       64 * kMiB},
      {"encode: a 186-byte PackBits TIFF of 120000 x 120000",
       {"encode", path("claim-packbits.tif"), path("out.abic")},
       {},
       1,
       "cannot hold its",
       64 * kMiB},
      {"encode: a 186-byte LZMA TIFF of 120000 x 120000",
       {"encode", path("claim-lzma.tif"), path("out.abic")},
       {},
       1,
       "cannot hold its",
       64 * kMiB},
      {"encode: a 186-byte ZSTD TIFF of 120000 x 120000",
       {"encode", path("claim-zstd.tif"), path("out.abic")},
       {},
       1,
       "cannot hold its",
       64 * kMiB},
      {"encode: a 186-byte ZSTD TIFF whose byte count runs past its end",
       {"encode", path("past-zstd.tif"), path("out.abic")},
       {},
       1,
       "cannot hold its",
       64 * kMiB},
      {"encode: a 186-byte Group 3 TIFF of 120000 x 120000",
       {"encode", path("claim-g3.tif"), path("out.abic")},
       {},
       1,
       "cannot hold its",
       64 * kMiB},
      {"encode: a 186-byte Group 4 TIFF of 120000 x 120000",
       {"encode", path("claim-g4.tif"), path("out.abic")},
       {},
       1,
       "cannot hold its",
       64 * kMiB},
      {"info: a Group 4 TIFF of 65506 x 8459 in 1000 bytes of blank rows",
       {"info", path("blank-rows-g4.tif")},
       {},
       1,
       "1000 bytes of data cannot hold its 65506 x 8459 pixels",
       64 * kMiB},
      {"info: a Group 4 TIFF of 64 x 8000 in 1000 bytes, one row a bit",
       {"info", path("rows-8000-g4.tif")},
       {},
       0,
       "",
       64 * kMiB},
      {"info: a Group 4 TIFF of 64 x 8001 in 1000 bytes",
       {"info", path("rows-8001-g4.tif")},
       {},
       1,
       "1000 bytes of data cannot hold its 64 x 8001 pixels",
       64 * kMiB},
      {"info: a Group 4 TIFF of 4097 samples a pixel",
       {"info", path("samples-g4.tif")},
       {},
       1,
       "fax-coded with 4097 samples a pixel",
       64 * kMiB},
      {"encode: a 186-byte JPEG TIFF of 20000 x 20000",
       {"encode", path("claim-jpeg.tif"), path("out.abic")},
       {},
       1,
       "cannot hold its",
       64 * kMiB},
      // Schemes of no known greatest ratio are left to their decoders: the rows' memory is
      // asked for, but only what is decoded is touched.
      {"encode: a 186-byte WebP TIFF of 20000 x 20000",
       {"encode", path("claim-webp.tif"), path("out.abic")},
       {},
       1,
       "bad TIFF",
       64 * kMiB,
       -1,
       int64_t{20000} / 2 * 20000},
      {"encode: a 186-byte LERC TIFF of 20000 x 20000",
       {"encode", path("claim-lerc.tif"), path("out.abic")},
       {},
       1,
       "bad TIFF",
       64 * kMiB,
       -1,
       int64_t{20000} / 2 * 20000},
      {"encode: a 198-byte TIFF of one WebP tile of 16000 x 16000 RGB",
       {"encode", path("tile-webp.tif"), path("out.abic")},
       {},
       1,
       "bad TIFF",
       64 * kMiB,
       -1,
       int64_t{16000} / 2 * 16000},
      {"verify: a 186-byte JBIG TIFF of 120000 x 120000",
       {"verify", path("claim-jbig.tif")},
       {},
       1,
       "TIFF",
       64 * kMiB,
       -1,
       int64_t{120000} / 8 * 120000,
       2},
      // Pages are read in one pass: a file of 10000 pages costs about what 10000 files do (the
      // test's time limit would stop a reading that starts over for every page).
      {"verify: a TIFF of 10000 pages of 8 x 8",
       {"verify", "-q", path("pages10000.tif")},
       {},
       0,
       "",
       64 * kMiB},
      {"encode: a TIFF of 10000 pages of 8 x 8 into numbered files",
       {"encode", "-q", path("pages10000.tif"), path("p-%d.abic")},
       {},
       0,
       "",
       64 * kMiB},
      // The size search's work is bounded by the data's length: random bytes are refused within
      // its budget, at a fifth of it here.
      {"probe: 100 KB of random bytes, within the search's budget",
       {"probe", "--effort", "0.2", path("noise.abic")},
       {},
       1,
       "no size proven within the search's budget (",
       64 * kMiB},
      {"decode: 100 KB of random bytes without a size, within the search's budget",
       {"decode", "--effort", "0.2", path("noise.abic"), out},
       {},
       1,
       "no size proven within the search's budget (",
       64 * kMiB},
      {"probe: 15 KB of zero bytes fit no size",
       {"probe", path("zeros.abic")},
       {},
       1,
       "no size fits this data",
       64 * kMiB},
      {"probe: a BigTIFF handed over as ABIC data",
       {"probe", path("big.tif")},
       {},
       1,
       "a BigTIFF image: an image file, not ABIC data",
       64 * kMiB},
      // Every command keeps the one bounded input rule: a file of 2 GiB or more is refused from
      // its size, before it is read.
      {"info: a sparse file of 10 GiB",
       {"info", path("sparse10g.abic")},
       {},
       1,
       "the file holds 10737418240 bytes; ABIC data is read whole, and at most 2147483647",
       64 * kMiB},
      // A manifest's line of 1 GiB is refused by line and column, in little memory, and its
      // text is never repeated (every row's messages are bounded below).
      {"verify --manifest: a row of 1 GiB",
       {"verify", "--manifest", path("longrow.csv")},
       {},
       1,
       "longrow.csv:2: line 2 is longer than 65536 bytes (column 65537 passes the limit)",
       64 * kMiB,
       -1,
       0,
       2},
      {"decode --manifest --to pdf: a row of 1 GiB",
       {"decode", "--manifest", path("longrow.csv"), "-o", path("docs"), "--to", "pdf"},
       {},
       1,
       "longrow.csv:2: line 2 is longer than 65536 bytes (column 65537 passes the limit)",
       64 * kMiB,
       -1,
       0,
       2},
      {"decode --manifest: a header line of 1 GiB",
       {"decode", "--manifest", path("longheader.csv"), "-o", path("docs")},
       {},
       1,
       "line 1 is longer than 65536 bytes (column 65537 passes the limit), so it is not the header",
       64 * kMiB},
      {"verify --manifest: a header line of 1 GiB",
       {"verify", "--manifest", path("longheader.csv")},
       {},
       1,
       "line 1 is longer than 65536 bytes (column 65537 passes the limit), so it is not the header",
       64 * kMiB},
      {"encode: an interlaced 16-bit RGBA 4000 x 4000 PNG",
       {"encode", "-q", path("interlaced.png"), path("out.abic")},
       {},
       0,
       "",
       96 * kMiB},
  };
}

// One CTest case a row: the inputs it names are made in a folder of its own, the tool is run on
// them, and its status, words and bounds are checked.
class HostileTool : public testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    fs::create_directories(sandbox());
    for (const std::string& arg : GetParam().args) {
      if (arg.rfind(sandbox().string() + "/", 0) == 0) {
        make_input(fs::path(arg).filename().string());
      }
    }
  }
  void TearDown() override { fs::remove_all(sandbox()); }
};

TEST_P(HostileTool, IsRefusedWithinItsBounds) {
  const Row& row = GetParam();
  const std::string out = path("out.pnm");
  const ToolRun r = run(row.args, row.input);
  if (row.code >= 0) {
    EXPECT_EQ(r.code, row.code) << r.err;
  } else {
    EXPECT_TRUE(r.code == 0 || r.code == 1) << r.code << " " << r.err;
  }
  const size_t lines = static_cast<size_t>(std::count(r.err.begin(), r.err.end(), '\n'));
  // A refusal names its input and cause in a sentence or two: no input is ever echoed whole.
  EXPECT_LT(r.err.size(), 4096u) << r.err.substr(0, 512);
  if (row.code == 0) {
    EXPECT_EQ(r.err, "");
  } else if (row.code > 0) {
    EXPECT_EQ(lines, row.lines) << r.err;
    EXPECT_NE(r.err.find(row.words), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
  } else {
    EXPECT_LE(lines, 1u) << r.err;
  }
  EXPECT_LE(r.peak, row.max_peak + abic::test::shadow_of(row.claimed) + kSanitizerHeap);
  if (row.max_fed >= 0) {
    EXPECT_LE(r.fed, row.max_fed);
  }
}

// A row's name as a test name: its letters and digits, the rest as single underscores.
std::string case_name(const testing::TestParamInfo<Row>& info) {
  std::string name;
  for (const char c : info.param.name) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileTool, testing::ValuesIn(hostile_rows()), case_name);

// A PDF document costs its coded pages and a small constant a page, as the writer streams the
// pages rather than holding an object tree: the peak's slope between 10,000 and 100,000 pages of
// 16 x 16 (the manifests made here) is at most 3 KiB a page.
TEST(HostileDocuments, PdfMemoryGrowsByAtMostThreeKiBAPage) {
  fs::create_directories(sandbox());
  std::string pbm = "P4\n16 16\n";
  for (int i = 0; i < 32; ++i) pbm += static_cast<char>(i * 37);
  spit(path("page.pbm"), pbm);
  ASSERT_EQ(run({"encode", "-q", path("page.pbm"), path("page.abic")}, {}).code, 0);
  int64_t peaks[2] = {0, 0};
  const int counts[2] = {10000, 100000};
  for (int k = 0; k < 2; ++k) {
    std::ofstream manifest(path("pages.csv"));
    manifest << "file,width,height,kind,document,page\n";
    for (int i = 1; i <= counts[k]; ++i) manifest << "page.abic,16,16,bi-level,doc," << i << "\n";
    manifest.close();
    fs::remove_all(path("out"));
    const ToolRun r = run(
        {"decode", "-q", "--manifest", path("pages.csv"), "-o", path("out"), "--to", "pdf"}, {});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(fs::exists(path("out/doc.pdf")));
    peaks[k] = r.peak;
  }
  const double slope = static_cast<double>(peaks[1] - peaks[0]) / (counts[1] - counts[0]);
  EXPECT_LE(slope, 3072.0) << "peaks " << peaks[0] << " and " << peaks[1] << " bytes";
  fs::remove_all(sandbox());
}

}  // namespace
