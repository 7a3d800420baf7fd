#include <cstdio>
#include <cstring>

#include <abic/diag.h>
#include "../common/error.h"

namespace {

// Line pieces are read into a buffer of this size, so a longer line arrives in several pieces.
constexpr int kLineBuffer = 1024;

bool is_blank(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

// Value of a hexadecimal digit of either case, or -1 for any other character. Done by hand so that
// the locale cannot widen what counts as a digit.
int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

}  // namespace

extern "C" {

char* trim_blanks(char* s1) {
  char* end = std::strchr(s1, '\n');
  if (end == nullptr) end = s1 + std::strlen(s1);
  while (end > s1 && is_blank(end[-1])) --end;
  *end = '\0';
  return s1;
}

void bytestring_readfile(bytestring* b, const char* filename) {
  bytestring_clear(b);
  std::FILE* f = std::fopen(filename, "r");
  if (f == nullptr) abic::error(1, "Could not open %s", filename);

  char line[kLineBuffer];
  int pending = -1;  // the high digit of a byte whose low digit has not been seen yet
  while (std::fgets(line, sizeof line, f) != nullptr) {
    trim_blanks(line);
    for (const char* p = line; *p != '\0'; ++p) {
      const int digit = hex_value(*p);
      if (digit < 0) continue;
      if (pending < 0) {
        pending = digit;
        continue;
      }
      if (b->bufcount >= b->buflen) {
        std::fclose(f);
        abic::error(1, "Buffer full!");
      }
      b->buffer[b->bufcount++] = static_cast<uint8_t>(pending * 16 + digit);
      pending = -1;
    }
  }
  // A digit still pending at the end of the file has no partner and is dropped.
  std::fclose(f);
}

void bytestring_print(const bytestring* b, const char* prefix) {
  std::printf("%s", prefix != nullptr ? prefix : "");
  for (int32_t i = 0; i < b->bufcount; ++i) {
    std::printf("%02X", b->buffer[i]);
    if (i % 32 == 31) {
      std::printf("\n");
    } else if (i % 4 == 3) {
      std::printf(" ");
    }
  }
  std::printf("\n");
}

int32_t bytestring_compare(bytestring* b, bytestring* c) {
  bytestring_reset(b);
  bytestring_reset(c);
  while (!bytestring_eof(b) && !bytestring_eof(c)) {
    if (bytestring_get(b) != bytestring_get(c)) return 0;
  }
  return bytestring_eof(b) && bytestring_eof(c) ? 1 : 0;
}

}  // extern "C"
