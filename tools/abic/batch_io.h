// What the commands that work through many files share besides the archive's tables: standard
// output kept aside while the decoders run.
#ifndef ABIC_TOOLS_BATCH_IO_H
#define ABIC_TOOLS_BATCH_IO_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "../../archive/names.h"

namespace abic::tool {

using namespace abic::archive;

// Keeps standard output on /dev/null while the decoders run, so that the decoder's notice about
// data that ran out never lands among the --json lines; the lines go to the descriptor that was
// standard output. Every change of descriptor 1 made meanwhile, by any thread, is then between
// copies of /dev/null.
class StdoutAside {
 public:
  StdoutAside() {
    std::fflush(stdout);
    saved_ = ::dup(1);
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null_fd >= 0) ::dup2(null_fd, 1);
    if (null_fd >= 0) ::close(null_fd);
  }
  ~StdoutAside() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      ::dup2(saved_, 1);
      ::close(saved_);
    }
  }
  StdoutAside(const StdoutAside&) = delete;
  StdoutAside& operator=(const StdoutAside&) = delete;
  int fd() const { return saved_ >= 0 ? saved_ : 1; }

 private:
  int saved_ = -1;
};

}  // namespace abic::tool

#endif
