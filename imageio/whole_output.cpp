/*
 * Decides whether a path holds a complete output file, judging by structure and length rather than
 * by decoding pixels. output_is_whole opens the file, picks a check from its first eight bytes and
 * passes on the descriptor and the size. The checks here compare what the format declares with
 * that size. They read through read_at, which takes explicit offsets, so none depends on the
 * descriptor's position. A file that cannot be read or recognised counts as not whole.
 */
#include "whole_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "format_libraries.h"
#include "tiff.h"

namespace abic::imageio {

// Loops because pread may return fewer bytes than asked. End of file and an error both end the
// loop, so callers detect either by comparing the count with what they wanted.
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

namespace {

// The file ends in %%EOF after a startxref whose offset holds a cross-reference table or stream.
bool pdf_whole(int fd, int64_t size) {
  constexpr int64_t kTail = 1024;
  // Also the base that turns an index in tail into a file offset.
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
  // The table must start before the startxref keyword itself. In a file of 5000 bytes, from is
  // 3976; with the keyword at index 990, offsets from 4966 up are refused.
  if (digits == 0 || offset <= 0 || offset >= from + static_cast<int64_t>(at)) return false;
  std::string head(512, '\0');
  head.resize(read_at(fd, offset, head.data(), head.size()));
  if (head.rfind("xref", 0) == 0) return true;
  // An object "N G obj" whose dictionary is of /Type /XRef.
  size_t q = 0;
  // Steps over the object and generation numbers: "12 0 obj" leaves q at 5, on "obj".
  for (int field = 0; field < 2; ++field) {
    const size_t start = q;
    while (q < head.size() && std::isdigit(static_cast<unsigned char>(head[q]))) ++q;
    if (q == start || q >= head.size() || !std::isspace(static_cast<unsigned char>(head[q])))
      return false;
    while (q < head.size() && std::isspace(static_cast<unsigned char>(head[q]))) ++q;
  }
  if (head.compare(q, 3, "obj") != 0) return false;
  // The name has to come before the stream keyword, so a match inside the stream's data does not
  // count. Both must lie within the 512 bytes read.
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
  // A token that touches the end of the buffer may be cut short and is refused. On success p rests
  // on the whitespace byte after the token.
  return !token.empty() && p < h.size();
}

bool pnm_number(const std::string& h, size_t& p, uint64_t& value) {
  std::string token;
  // Nine digits at most keeps the value below 1,000,000,000, which the size arithmetic in
  // pnm_whole relies on.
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
  // The whole header, comments included, must fit in these 4096 bytes. The caller has already read
  // eight bytes, so h[1] exists.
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
        // A field that never appears keeps its initial value: a missing WIDTH or HEIGHT stays 0
        // and is refused below, while DEPTH and MAXVAL stay 1.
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
  // PBM packs eight pixels to a byte, so a width of 10 takes 2 bytes a row; a maxval above 255
  // needs two bytes a sample. With the limits above, row times height stays below 8e18 and fits 64
  // bits.
  const uint64_t row = kind == '4' ? (width + 7) / 8 : width * depth * (maxval > 255 ? 2 : 1);
  // Equality refuses trailing bytes as well as missing ones. Testing size against p first keeps
  // the subtraction from wrapping.
  return static_cast<uint64_t>(size) >= p && row * height == static_cast<uint64_t>(size) - p;
}

// A PNG whose chunks, by their lengths, run from the signature to IEND at the file's end.
bool png_whole(int fd, int64_t size) {
  // Starts after the signature, which the caller has matched.
  int64_t at = 8;
  while (at + 12 <= size) {
    uint8_t chunk[8];
    if (read_at(fd, at, chunk, 8) != 8) return false;
    const uint64_t length = (uint64_t{chunk[0]} << 24) | (uint64_t{chunk[1]} << 16) |
                            (uint64_t{chunk[2]} << 8) | chunk[3];
    if (length > 0x7fffffffu) return false;
    // Length, type and CRC take 12 bytes besides the data. An IEND of length 0 at 100 moves at to
    // 112, which must equal the size; a chunk that overruns the file ends the loop and fails.
    at += 12 + static_cast<int64_t>(length);
    if (std::memcmp(chunk + 4, "IEND", 4) == 0) return at == size;
  }
  return false;
}

}  // namespace

bool output_is_whole(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a symbolic link is refused even when its target is a whole
  // file.
  if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // O_NONBLOCK keeps the open from hanging if a FIFO has taken the path since lstat; O_NOFOLLOW
  // does the same job for a link by failing.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened;
  bool whole = false;
  uint8_t magic[8] = {};
  // The file opened is the one looked at (not one put in its place meanwhile).
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_ino == st.st_ino &&
      opened.st_dev == st.st_dev && opened.st_size >= 8 && read_at(fd, 0, magic, 8) == 8) {
    // Taken from the open descriptor, so the size belongs to the file being read.
    const int64_t size = opened.st_size;
    if (is_tiff_signature(magic, 8)) {
      // Without the image libraries no TIFF can be told whole: it is written again, and its
      // writer says why it cannot.
      std::string e;
      const FormatLibraries* libraries = format_libraries(e);
      whole = libraries != nullptr && libraries->tiff_whole(fd, size);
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
