/*
 * Prints a printf-style message to standard error, then leaves through std::exit, so atexit
 * handlers and static destructors still run.
 */
#include "error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace abic {

void error(int32_t code, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::exit(code);
}

}  // namespace abic
