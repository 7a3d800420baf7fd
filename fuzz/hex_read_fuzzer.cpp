// bytestring_readfile on arbitrary text files. The input is written to a temporary file and read
// into a byte string with room for every byte the file could hold, so that the fatal
// "Buffer full!" cannot happen.
//
// Checked on every run: the bytes read are those of a model of the reader. The file is read in
// pieces that end after a line feed or after 1023 characters; a piece is a terminated text, so
// its characters after a NUL byte are not seen; every hex digit seen pairs up with the next one,
// across pieces, high digit first, and an odd last digit is dropped.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <abic/bytestring.h>
#include <abic/diag.h>
#include "fuzz/fuzz_support.h"

namespace {

std::string temp_path;

void remove_temp_file() {
  if (!temp_path.empty()) std::remove(temp_path.c_str());
}

const std::string& temp_file() {
  if (temp_path.empty()) {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/abic_hex_fuzz_XXXXXX";
    const int fd = mkstemp(pattern.data());
    FUZZ_CHECK(fd >= 0, "cannot create a temporary file from %s", pattern.c_str());
    close(fd);
    temp_path = pattern;
    std::atexit(remove_temp_file);
  }
  return temp_path;
}

int hex_digit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<uint8_t> model(const uint8_t* data, size_t size) {
  constexpr size_t kPiece = 1023;
  std::vector<uint8_t> bytes;
  int pending = -1;
  size_t i = 0;
  while (i < size) {
    size_t end = i;
    while (end < size && end - i < kPiece) {
      if (data[end++] == '\n') break;
    }
    for (size_t k = i; k < end && data[k] != '\0'; ++k) {
      const int d = hex_digit(data[k]);
      if (d < 0) continue;
      if (pending < 0) {
        pending = d;
      } else {
        bytes.push_back(static_cast<uint8_t>(pending * 16 + d));
        pending = -1;
      }
    }
    i = end;
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = temp_file();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr, "cannot write %s", path.c_str());
  FUZZ_CHECK(std::fwrite(data, 1, size, f) == size, "cannot write %s", path.c_str());
  std::fclose(f);

  // Two digits per byte: the file holds at most size / 2 bytes. The buffer has one byte more, and
  // every byte after those read must keep its sentinel value.
  std::vector<uint8_t> buffer(size / 2 + 1, 0xEE);
  bytestring b;
  bytestring_init(&b, buffer.data(), static_cast<int32_t>(size / 2), 17);
  b.bufpos = 5;
  bytestring_readfile(&b, path.c_str());

  const std::vector<uint8_t> want = model(data, size);
  FUZZ_CHECK(b.bufpos == 0, "bufpos %d after reading", static_cast<int>(b.bufpos));
  FUZZ_CHECK(b.bufcount == static_cast<int32_t>(want.size()), "%d bytes read, %zu expected",
             static_cast<int>(b.bufcount), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    FUZZ_CHECK(buffer[i] == want[i], "byte %zu is %02X, %02X expected", i, buffer[i], want[i]);
  }
  for (size_t i = want.size(); i < buffer.size(); ++i) {
    FUZZ_CHECK(buffer[i] == 0xEE, "byte %zu after those read was written", i);
  }
  return 0;
}
