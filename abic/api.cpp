// The library-wide calls of the C interface: version, result-code names and the code string
// bound.
#include <abic/coder.h>
#include <abic/common.h>
#include <abic/version.h>

extern "C" {

const char* abic_version(void) {
  return ABIC_VERSION_STRING;
}

const char* abic_error_name(int32_t code) {
  switch (code) {
    case 0:
      return "success";
    case ABIC_ERR_BUFFER_FULL:
      return "output buffer full";
    case ABIC_ERR_NO_MEMORY:
      return "out of memory";
    case ABIC_ERR_ARGUMENT:
      return "invalid argument";
    case ABIC_ERR_TRUNCATED:
      return "code string truncated";
    case ABIC_ERR_TRAILING_DATA:
      return "data left after the last row";
    default:
      return "unknown result code";
  }
}

// A decision renormalises by at most 12 shifts (the smallest Qe is 1, and the interval must get
// back to 0x1000); a code byte falls due at most once every 7 shifts (right after a stuffed
// 0xFF); termination adds 23 shifts and one last byte. One byte more covers the rounding:
// (12 x decisions + 23) / 7 + 2. Decisions reach 2^62, so 12 x decisions would overflow 64 bits;
// the division is taken in two parts instead, which gives the same value.
int64_t abic_encode_bound(int32_t width, int32_t height) {
  if (width < 0 || height < 0) return -1;
  const int64_t decisions = static_cast<int64_t>(width) * height;
  return 12 * (decisions / 7) + (12 * (decisions % 7) + 23) / 7 + 2;
}

// Between decisions the interval lies in 0x1000..0x1FFF, and a decision that does not
// renormalise narrows it by Qe, at least 1: of any 4096 decisions in a row one shifts at least
// once. Each shift takes one bit of the code string, a byte gives at most 8, and the decoder's
// start takes 12 shifts. So `length` bytes carry at most 4096 x (8 x length + 1) decisions before
// the first read past their end; the bound adds room for a few bytes more.
int64_t abic_decode_pixel_bound(int32_t compressed_length) {
  if (compressed_length < 0) return -1;
  return 4096 * (8 * (static_cast<int64_t>(compressed_length) + 2));
}

}  // extern "C"
