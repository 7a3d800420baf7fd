// The progress bar of a batch, on standard error, drawn only when that is a terminal.
#ifndef ABIC_TOOLS_PROGRESS_H
#define ABIC_TOOLS_PROGRESS_H

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>

namespace abic::tool {

// `total` 0 with files still to come: the count alone is shown.
class Progress {
 public:
  Progress(size_t total, bool enabled) : total_(total), enabled_(enabled && isatty(2)) { draw(); }
  // Prints a finished file's lines above the bar and advances it.
  void done(const std::string& lines) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
    if (enabled_) std::fputs("\r\033[K", stderr);
    if (!lines.empty()) std::fputs(lines.c_str(), stderr);
    draw();
  }
  void finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (enabled_) std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
  }

 private:
  void draw() {
    if (!enabled_) return;
    if (total_ == 0 && done_ != 0) {  // a total not known beforehand
      std::fprintf(stderr, "\r%zu files", done_);
      std::fflush(stderr);
      return;
    }
    constexpr size_t kWidth = 40;
    const size_t filled = total_ == 0 ? kWidth : std::min(done_, total_) * kWidth / total_;
    std::string bar(filled, '#');
    bar.append(kWidth - filled, '.');
    std::fprintf(stderr, "\r[%s] %zu/%zu files", bar.c_str(), done_, total_);
    std::fflush(stderr);
  }

  std::mutex mutex_;
  size_t total_;
  size_t done_ = 0;
  bool enabled_;
};

}  // namespace abic::tool

#endif
