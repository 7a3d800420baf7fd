// What the commands that work through a manifest share: standard output kept aside while the
// decoders run, and the manifest opened so that it can be read twice.
#ifndef ABIC_TOOLS_BATCH_IO_H
#define ABIC_TOOLS_BATCH_IO_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace abic::tool {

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

// Opens the manifest so that it can be read twice: a regular file as it is, anything else (a
// pipe, standard input) kept in a temporary file. Returns the descriptor, or -1 after saying why.
int open_manifest(const std::string& manifest);

}  // namespace abic::tool

#endif
