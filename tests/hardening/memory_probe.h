// What a call took from the process: the bytes it asked of the library's allocation gate, and the
// memory it touched, as the growth of the process's peak resident size over the call (the peak is
// reset before it through /proc/self/clear_refs). Pages a call maps but never touches cost
// nothing and are not counted.
#ifndef ABIC_TESTS_HARDENING_MEMORY_PROBE_H
#define ABIC_TESTS_HARDENING_MEMORY_PROBE_H

#include <cstdint>
#include <fstream>
#include <string>

#include <abic/global_memory_testing.h>

namespace abic::test {

// The share of mapped memory that the sanitizer's shadow may add to what a call touches: 1/8
// under AddressSanitizer (counted twice, for the mapping and the unmapping), else none.
#if defined(ABIC_ADDRESS_SHADOW)
inline int64_t shadow_of(int64_t mapped) {
  return mapped / 4;
}
#else
inline int64_t shadow_of(int64_t) {
  return 0;
}
#endif

// A field of /proc/self/status in bytes ("VmHWM", "VmRSS"), or -1 when it cannot be read.
inline int64_t status_bytes(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, field.size() + 1, field + ":") == 0) {
      return std::stoll(line.substr(field.size() + 1)) * 1024;
    }
  }
  return -1;
}

class MemoryProbe {
 public:
  // True when the peak can be reset here (Linux 4.0 and later).
  static bool available() {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    reset.flush();
    return reset.good() && status_bytes("VmHWM") >= 0;
  }

  MemoryProbe() {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    reset.flush();
    resident_ = status_bytes("VmRSS");
    allocated_ = abic_allocated_bytes();
  }
  // Bytes asked of the allocation gate since the probe was made.
  uint64_t allocated() const { return abic_allocated_bytes() - allocated_; }
  // Growth of the peak resident size since the probe was made.
  int64_t touched() const { return status_bytes("VmHWM") - resident_; }

 private:
  int64_t resident_ = 0;
  uint64_t allocated_ = 0;
};

}  // namespace abic::test

#endif
