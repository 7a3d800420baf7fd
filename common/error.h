// The library's failure routine for contract violations and the diagnostics' own failures.
#ifndef ABIC_COMMON_ERROR_H
#define ABIC_COMMON_ERROR_H

#include <cstdint>

namespace abic {

// Writes the formatted message and a line feed to standard error, then ends the process with
// `code` as its exit status through the normal exit. Never returns.
[[noreturn]] void error(int32_t code, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace abic

#endif
