// The choice of image coder: abic_encode and abic_decode run the fast coders, in the build for
// processors with BMI1, BMI2, LZCNT and MOVBE where this processor has them and in the baseline
// build otherwise. Every form gives the same bytes as the plain per-pixel coders. The checked
// decode and the height probe take the same choice.
#include <abic/coder.h>
#include <abic/common.h>

#include <cstdint>
#include <cstdlib>

// The C library's header declares its inline queries with the C type _Bool, which g++ takes in
// C++ and clang++ does not. Clang builds (the fuzzers) have no BMI forms and need no query.
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#include <sys/platform/x86.h>
#define ABIC_LIBC_CPU_FEATURES 1
#else
#define ABIC_LIBC_CPU_FEATURES 0
#endif

#include "args.h"
#include "image_coders.h"

namespace abic {

#if ABIC_FAST_BMI && ABIC_LIBC_CPU_FEATURES
// The C library has read the processor's feature bits at start-up already; asking it costs no
// CPUID (slow where a hypervisor traps it), and leaves out the compiler runtime's own feature
// probe, which would otherwise run before main in every process the library is linked into.
bool fast_bmi_in_use() {
  static const bool in_use = CPU_FEATURE_PRESENT(BMI1) && CPU_FEATURE_PRESENT(BMI2) &&
                             CPU_FEATURE_PRESENT(LZCNT) && CPU_FEATURE_PRESENT(MOVBE);
  return in_use;
}
#elif ABIC_FAST_BMI
bool fast_bmi_in_use() {
  static const bool in_use = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("lzcnt") && __builtin_cpu_supports("movbe");
  }();
  return in_use;
}
#else
bool fast_bmi_in_use() {
  return false;
}
#endif

int32_t encode_fast(const uint8_t* raster_image, int32_t align, int32_t width, int32_t height,
                    uint8_t* compressed_output, int32_t* compressed_length) {
  if (fast_bmi_in_use()) {
    return encode_fast_bmi(raster_image, align, width, height, compressed_output,
                           compressed_length);
  }
  return encode_fast_baseline(raster_image, align, width, height, compressed_output,
                              compressed_length);
}

int32_t decode_fast(const uint8_t* compressed_input, int32_t compressed_length,
                    uint8_t* raster_output, int32_t align, int32_t width, int32_t height) {
  if (fast_bmi_in_use()) {
    return decode_fast_bmi(compressed_input, compressed_length, raster_output, align, width,
                           height);
  }
  return decode_fast_baseline(compressed_input, compressed_length, raster_output, align, width,
                              height);
}

}  // namespace abic

extern "C" {

int32_t abic_encode(const uint8_t* raster_image, int32_t align, int32_t width, int32_t height,
                    uint8_t* compressed_output, int32_t* compressed_length) {
  if (!abic::raster_args_ok(raster_image, align, width, height) || compressed_length == nullptr ||
      !abic::byte_string_args_ok(compressed_output, *compressed_length)) {
    return ABIC_ERR_ARGUMENT;
  }
  // A negative capacity has room for no byte, as a capacity of 0: the first byte is refused, and
  // the count of bytes written is 0.
  if (*compressed_length < 0) *compressed_length = 0;
  return abic::encode_fast(raster_image, align, width, height, compressed_output,
                           compressed_length);
}

int32_t abic_decode(const uint8_t* compressed_input, int32_t compressed_length,
                    uint8_t* raster_output, int32_t align, int32_t width, int32_t height) {
  if (!abic::byte_string_args_ok(compressed_input, compressed_length) ||
      !abic::raster_args_ok(raster_output, align, width, height)) {
    return ABIC_ERR_ARGUMENT;
  }
  // A negative length holds no byte, as a length of 0: every read is past the end.
  if (compressed_length < 0) compressed_length = 0;
  // An image without pixels still runs the decoder's set-up, which reads the first bytes of the
  // data (with the exhaustion notice when they are not there); no row is walked.
  if (width <= 0 || height <= 0) width = height = 0;
  // The fast decoder also tells how the code string ended; abic_decode does not report it.
  (void)abic::decode_fast(compressed_input, compressed_length, raster_output, align, width, height);
  return 0;
}

int32_t abic_decode_checked(const uint8_t* compressed_input, int32_t compressed_length,
                            uint8_t* raster_output, int32_t align, int32_t width, int32_t height) {
  if (!abic::data_args_ok(compressed_input, compressed_length) ||
      !abic::raster_args_ok(raster_output, align, width, height)) {
    return ABIC_ERR_ARGUMENT;
  }
  if (width <= 0 || height <= 0) return 0;
  return abic::decode_checked_fast(abic::fast_bmi_in_use(), compressed_input, compressed_length,
                                   raster_output, align, width, height);
}

int32_t abic_probe_height(const uint8_t* compressed_input, int32_t compressed_length, int32_t width,
                          int32_t* height) {
  if (height != nullptr) *height = 0;
  if (height == nullptr || width < 1 || width > INT32_MAX - 7 ||
      !abic::data_args_ok(compressed_input, compressed_length)) {
    return ABIC_ERR_ARGUMENT;
  }
  if (width < 3) {
    return abic::probe_height_plain(compressed_input, compressed_length, width, ABIC_PROBE_MAX_ROWS,
                                    height);
  }
  // In 64 bits: width + 7 overflows int32_t for the largest widths.
  const size_t row_bytes = static_cast<size_t>((static_cast<int64_t>(width) + 7) / 8);
  auto* rows = static_cast<uint8_t*>(std::malloc(2 * row_bytes));
  if (rows == nullptr) return ABIC_ERR_NO_MEMORY;
  const int32_t rc =
      abic::probe_height_fast(abic::fast_bmi_in_use(), compressed_input, compressed_length, width,
                              ABIC_PROBE_MAX_ROWS, rows, height);
  std::free(rows);
  return rc;
}

}  // extern "C"
