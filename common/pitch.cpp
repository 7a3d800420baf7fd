#include <abic/common.h>

extern "C" int32_t byte_pitch(int32_t width, int32_t align) {
  return ((width + 8 * align - 1) / (8 * align)) * align;
}
