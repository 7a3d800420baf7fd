#include "whole_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "tiff.h"

namespace abic::imageio {

namespace {

// Reads up to n bytes at offset; returns the count read (short only at the file's end or on error).
size_t read_at(int fd, int64_t offset, void* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r =
        ::pread(fd, static_cast<char*>(out) + got, n - got, static_cast<off_t>(offset) + got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

int tiff_error(TIFF*, void* user, const char*, const char*, va_list) {
  ++*static_cast<int*>(user);
  return 1;
}

int tiff_warning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

uint64_t tiff_value(const uint8_t* p, int bytes, bool big_endian) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    v |= uint64_t{p[big_endian ? i : bytes - 1 - i]} << (8 * (bytes - 1 - i));
  }
  return v;
}

// The directory at `offset`, its entries and the values they hold outside it lie inside the
// file. libtiff accepts a value cut short at the file's end, so this is checked by hand.
bool tiff_directory_inside(int fd, int64_t size, uint64_t offset, bool big_endian, bool big) {
  const int count_bytes = big ? 8 : 2, entry = big ? 20 : 12, inline_bytes = big ? 8 : 4;
  uint8_t head[8];
  if (offset >= static_cast<uint64_t>(size) ||
      read_at(fd, static_cast<int64_t>(offset), head, count_bytes) !=
          static_cast<size_t>(count_bytes))
    return false;
  const uint64_t entries = tiff_value(head, count_bytes, big_endian);
  if (entries == 0 || entries > 0xffff) return false;
  const uint64_t end = offset + count_bytes + entries * entry + inline_bytes;
  if (end > static_cast<uint64_t>(size)) return false;
  std::string table(static_cast<size_t>(entries * entry), '\0');
  if (read_at(fd, static_cast<int64_t>(offset) + count_bytes, table.data(), table.size()) !=
      table.size())
    return false;
  for (uint64_t i = 0; i < entries; ++i) {
    const uint8_t* e = reinterpret_cast<const uint8_t*>(table.data()) + i * entry;
    static constexpr uint8_t kTypeSize[19] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4,
                                              8, 4, 8, 4, 0, 0, 8, 8, 8};
    const uint64_t type = tiff_value(e + 2, 2, big_endian);
    const uint64_t n = tiff_value(e + 4, big ? 8 : 4, big_endian);
    const uint64_t unit = type < 19 ? kTypeSize[type] : 0;
    if (unit == 0 || n == 0) continue;
    if (n > static_cast<uint64_t>(size) / unit) return false;
    const uint64_t bytes = n * unit;
    if (bytes <= static_cast<uint64_t>(inline_bytes)) continue;
    const uint64_t at = tiff_value(e + (big ? 12 : 8), inline_bytes, big_endian);
    if (at > static_cast<uint64_t>(size) || bytes > static_cast<uint64_t>(size) - at) return false;
  }
  return true;
}

// Every directory reads, lies inside the file with its values, and every strip or tile does too.
bool tiff_whole(int fd, int64_t size) {
  uint8_t magic[4];
  if (read_at(fd, 0, magic, 4) != 4) return false;
  const bool big_endian = magic[0] == 'M';
  const bool big = tiff_value(magic + 2, 2, big_endian) == 43;
  const int copy = ::dup(fd);  // libtiff closes the descriptor it is given
  if (copy < 0) return false;
  int errors = 0;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) {
    ::close(copy);
    return false;
  }
  TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_error, &errors);
  TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_warning, nullptr);
  TIFF* tif = TIFFFdOpenExt(copy, "output", "rm", options);
  TIFFOpenOptionsFree(options);
  if (tif == nullptr) return false;
  bool whole = errors == 0;
  while (whole) {
    whole = tiff_directory_inside(fd, size, TIFFCurrentDirOffset(tif), big_endian, big);
    if (!whole) break;
    const uint32_t strips = TIFFNumberOfStrips(tif);
    if (strips == 0) whole = false;
    for (uint32_t i = 0; whole && i < strips; ++i) {
      int err = 0;
      const uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &err);
      const uint64_t count = err == 0 ? TIFFGetStrileByteCountWithErr(tif, i, &err) : 0;
      whole = err == 0 && count > 0 && offset <= static_cast<uint64_t>(size) &&
              count <= static_cast<uint64_t>(size) - offset;
    }
    if (!whole || TIFFLastDirectory(tif)) break;
    whole = TIFFReadDirectory(tif) == 1 && errors == 0;
  }
  TIFFClose(tif);
  return whole && errors == 0;
}

// The file ends in %%EOF after a startxref whose offset holds a cross-reference table or stream.
bool pdf_whole(int fd, int64_t size) {
  constexpr int64_t kTail = 1024;
  const int64_t from = size > kTail ? size - kTail : 0;
  std::string tail(static_cast<size_t>(size - from), '\0');
  if (read_at(fd, from, tail.data(), tail.size()) != tail.size()) return false;
  while (!tail.empty() && std::isspace(static_cast<unsigned char>(tail.back()))) tail.pop_back();
  constexpr std::string_view kEof = "%%EOF";
  if (tail.size() < kEof.size() || tail.compare(tail.size() - kEof.size(), kEof.size(), kEof) != 0)
    return false;
  const size_t at = tail.rfind("startxref");
  if (at == std::string::npos) return false;
  size_t p = at + 9;
  while (p < tail.size() && std::isspace(static_cast<unsigned char>(tail[p]))) ++p;
  int64_t offset = 0;
  size_t digits = 0;
  for (; p < tail.size() && std::isdigit(static_cast<unsigned char>(tail[p])) && digits < 19;
       ++p, ++digits) {
    offset = offset * 10 + (tail[p] - '0');
  }
  if (digits == 0 || offset <= 0 || offset >= from + static_cast<int64_t>(at)) return false;
  std::string head(512, '\0');
  head.resize(read_at(fd, offset, head.data(), head.size()));
  if (head.rfind("xref", 0) == 0) return true;
  // An object "N G obj" whose dictionary is of /Type /XRef.
  size_t q = 0;
  for (int field = 0; field < 2; ++field) {
    const size_t start = q;
    while (q < head.size() && std::isdigit(static_cast<unsigned char>(head[q]))) ++q;
    if (q == start || q >= head.size() || !std::isspace(static_cast<unsigned char>(head[q])))
      return false;
    while (q < head.size() && std::isspace(static_cast<unsigned char>(head[q]))) ++q;
  }
  if (head.compare(q, 3, "obj") != 0) return false;
  const size_t stream = head.find("stream", q);
  const size_t type = head.find("/XRef", q);
  return type != std::string::npos && stream != std::string::npos && type < stream;
}

// A header token: skips whitespace and comments, then reads a run of non-space bytes.
bool pnm_token(const std::string& h, size_t& p, std::string& token) {
  for (;;) {
    while (p < h.size() && std::isspace(static_cast<unsigned char>(h[p]))) ++p;
    if (p < h.size() && h[p] == '#') {
      while (p < h.size() && h[p] != '\n') ++p;
      continue;
    }
    break;
  }
  const size_t start = p;
  while (p < h.size() && !std::isspace(static_cast<unsigned char>(h[p]))) ++p;
  token = h.substr(start, p - start);
  return !token.empty() && p < h.size();
}

bool pnm_number(const std::string& h, size_t& p, uint64_t& value) {
  std::string token;
  if (!pnm_token(h, p, token) || token.size() > 9) return false;
  value = 0;
  for (char c : token) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value > 0;
}

// A binary PBM, PGM, PPM or PAM whose header's size of data ends the file.
bool pnm_whole(int fd, int64_t size) {
  std::string h(4096, '\0');
  h.resize(read_at(fd, 0, h.data(), h.size()));
  const char kind = h[1];
  size_t p = 2;
  uint64_t width = 0, height = 0, depth = 1, maxval = 1;
  if (kind == '7') {
    std::string token;
    for (;;) {
      if (!pnm_token(h, p, token)) return false;
      if (token == "ENDHDR") break;
      if (token == "WIDTH" || token == "HEIGHT" || token == "DEPTH" || token == "MAXVAL") {
        uint64_t v = 0;
        if (!pnm_number(h, p, v)) return false;
        (token == "WIDTH"    ? width
         : token == "HEIGHT" ? height
         : token == "DEPTH"  ? depth
                             : maxval) = v;
      } else if (token == "TUPLTYPE") {
        while (p < h.size() && h[p] != '\n') ++p;
      } else {
        return false;
      }
    }
    if (p >= h.size() || h[p] != '\n') return false;
  } else {
    if (!pnm_number(h, p, width) || !pnm_number(h, p, height)) return false;
    if (kind != '4' && !pnm_number(h, p, maxval)) return false;
    depth = kind == '6' ? 3 : 1;
  }
  if (width == 0 || height == 0 || depth == 0 || depth > 4 || maxval > 65535) return false;
  ++p;  // the one whitespace byte after the header
  const uint64_t row = kind == '4' ? (width + 7) / 8 : width * depth * (maxval > 255 ? 2 : 1);
  return static_cast<uint64_t>(size) >= p && row * height == static_cast<uint64_t>(size) - p;
}

// A PNG whose chunks, by their lengths, run from the signature to IEND at the file's end.
bool png_whole(int fd, int64_t size) {
  int64_t at = 8;
  while (at + 12 <= size) {
    uint8_t chunk[8];
    if (read_at(fd, at, chunk, 8) != 8) return false;
    const uint64_t length = (uint64_t{chunk[0]} << 24) | (uint64_t{chunk[1]} << 16) |
                            (uint64_t{chunk[2]} << 8) | chunk[3];
    if (length > 0x7fffffffu) return false;
    at += 12 + static_cast<int64_t>(length);
    if (std::memcmp(chunk + 4, "IEND", 4) == 0) return at == size;
  }
  return false;
}

}  // namespace

bool output_is_whole(const std::string& path) {
  struct stat st;
  if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened;
  bool whole = false;
  uint8_t magic[8] = {};
  // The file opened is the one looked at (not one put in its place meanwhile).
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_ino == st.st_ino &&
      opened.st_dev == st.st_dev && opened.st_size >= 8 && read_at(fd, 0, magic, 8) == 8) {
    const int64_t size = opened.st_size;
    if (is_tiff_signature(magic, 8)) {
      whole = tiff_whole(fd, size);
    } else if (std::memcmp(magic, "%PDF-", 5) == 0) {
      whole = pdf_whole(fd, size);
    } else if (std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0) {
      whole = png_whole(fd, size);
    } else if (magic[0] == 'P' && (magic[1] >= '4' && magic[1] <= '7') && std::isspace(magic[2])) {
      whole = pnm_whole(fd, size);
    }
  }
  ::close(fd);
  return whole;
}

}  // namespace abic::imageio
