// The check of every fuzz target: a failed check says where and what failed, and aborts, which
// libFuzzer reports as a crash with the input that caused it. Apart from fuzz_support.h so that
// targets over libraries without the codec's memory blocks (the manifest reader) can use it.
#ifndef ABIC_FUZZ_FUZZ_CHECK_H
#define ABIC_FUZZ_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond, ...)                                                       \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s: ", __FILE__, __LINE__, #cond); \
      std::fprintf(stderr, __VA_ARGS__);                                            \
      std::fputc('\n', stderr);                                                     \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

#endif
