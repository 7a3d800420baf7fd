// The choice of image coder: abic_encode and abic_decode run the fast coders, in the build for
// processors with BMI1, BMI2, LZCNT and MOVBE where this processor has them and in the baseline
// build otherwise. Every form gives the same bytes as the plain per-pixel coders.
#include <abic/coder.h>

#include "image_coders.h"

namespace abic {

#if ABIC_FAST_BMI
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
  return abic::encode_fast(raster_image, align, width, height, compressed_output,
                           compressed_length);
}

int32_t abic_decode(const uint8_t* compressed_input, int32_t compressed_length,
                    uint8_t* raster_output, int32_t align, int32_t width, int32_t height) {
  return abic::decode_fast(compressed_input, compressed_length, raster_output, align, width,
                           height);
}

}  // extern "C"
