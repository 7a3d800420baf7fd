#include <abic/bytestring.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace {
// Set once the exhaustion notice has been printed; shared by every byte string of the process.
std::atomic<int32_t> warned{0};
}  // namespace

extern "C" {

void bytestring_init(bytestring* b, uint8_t* buffer, int32_t buflen, int32_t bufcount) {
  b->buffer = buffer;
  b->buflen = buflen;
  b->bufcount = bufcount;
  b->bufpos = 0;
  b->refused = 0;
}

void bytestring_put(bytestring* b, uint8_t c) {
  if (b->bufcount >= b->buflen) {
    // Full: a code string longer than its buffer is valid input, so the byte is counted, not
    // stored, and the coding run reports it to its caller. The count saturates: a huge image
    // coded into a tiny buffer must not overflow it.
    if (b->refused < INT32_MAX) ++b->refused;
    return;
  }
  b->buffer[b->bufcount++] = c;
}

uint8_t bytestring_get(bytestring* b) {
  if (b->bufpos < b->bufcount) return b->buffer[b->bufpos++];
  if (warned.exchange(1, std::memory_order_relaxed) == 0) {
    std::fputs("bytestring_get: buffer exhausted, assuming 0\n", stdout);
  }
  return 0;
}

int32_t bytestring_eof(const bytestring* b) {
  return b->bufpos >= b->bufcount ? 1 : 0;
}

void bytestring_clear(bytestring* b) {
  b->bufcount = 0;
  b->bufpos = 0;
  b->refused = 0;
}

void bytestring_reset(bytestring* b) {
  b->bufpos = 0;
}

int32_t bytestring_warned(void) {
  return warned.load(std::memory_order_relaxed);
}

void bytestring_set_warned(void) {
  warned.store(1, std::memory_order_relaxed);
}

}  // extern "C"
