// The progress bar of a batch, on standard error, drawn only when that is a terminal.
#ifndef ABIC_TOOLS_PROGRESS_H
#define ABIC_TOOLS_PROGRESS_H

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace abic::tool {

// `total` 0 with files still to come: the count alone is shown. `noun` is what is counted.
// Work in progress that takes long, such as a document whose pages are recognised, names its
// stage after the count until it ends; the bar is cut to the terminal's width, so that it stays
// on one line.
class Progress {
 public:
  Progress(size_t total, bool enabled, const char* noun = "files")
      : total_(total), enabled_(enabled && isatty(2)), noun_(noun) {
    draw();
  }
  // Prints a finished file's lines above the bar and advances it.
  void done(const std::string& lines) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
    if (enabled_) std::fputs("\r\033[K", stderr);
    if (!lines.empty()) std::fputs(lines.c_str(), stderr);
    draw();
  }
  // Sets the words of the work `key` ("report: recognising 3/10 pages"); the stages are
  // shown in the order of their keys.
  void stage(size_t key, const std::string& words) {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    stages_[key] = words;
    draw();
  }
  void end_stage(size_t key) {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    stages_.erase(key);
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
    std::string text;
    if (total_ == 0 && done_ != 0) {  // a total not known beforehand
      text = std::to_string(done_) + " " + noun_;
    } else {
      // A shorter bar leaves room for the stages.
      const size_t width = stages_.empty() ? 40 : 20;
      const size_t filled = total_ == 0 ? width : std::min(done_, total_) * width / total_;
      text = "[" + std::string(filled, '#') + std::string(width - filled, '.') + "] " +
             std::to_string(done_) + "/" + std::to_string(total_) + " " + noun_;
    }
    for (const auto& [key, words] : stages_) text += "; " + words;
    // One column short of the terminal's width (a full line would wrap at its last column), cut
    // where a character starts.
    winsize size{};
    const size_t columns = ::ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col : 80;
    if (text.size() > columns - 1) {
      size_t cut = columns - 1;
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
      text.resize(cut);
    }
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
    std::fflush(stderr);
  }

  std::mutex mutex_;
  size_t total_;
  size_t done_ = 0;
  bool enabled_;
  const char* noun_;
  std::map<size_t, std::string> stages_;
};

}  // namespace abic::tool

#endif
