#include <cstdarg>
#include <cstdio>

#include <abic/diag.h>
#include "../common/error.h"

extern "C" void trace(const char* format, ...) {
  // Opened and closed on every call so that nothing is held between calls and every line is on
  // disk even when the process ends abruptly afterwards.
  std::FILE* f = std::fopen("trace.txt", "a");
  if (f == nullptr) abic::error(1, "Could not write trace file.");
  std::va_list args;
  va_start(args, format);
  std::vfprintf(f, format, args);
  va_end(args);
  std::fclose(f);
}
