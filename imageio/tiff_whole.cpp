// Whether a TIFF output is a whole one (see output_is_whole): libtiff walks its directories, and
// each directory's entries and values, and each strip, are checked to lie inside the file.
#include <tiffio.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <string>

#include "format_libraries.h"

namespace abic::imageio {

namespace {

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
}  // namespace

bool libs::tiff_whole(int fd, int64_t size) {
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

}  // namespace abic::imageio
