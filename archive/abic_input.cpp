#include "abic_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <abic/coder.h>
#include "../imageio/byte_io.h"
#include "../imageio/output_file.h"

namespace abic::archive {

using namespace abic::imageio;

namespace {

// The reason a file cannot hold ABIC data for the decoder, found before anything is read: a
// folder, a device (such as /dev/zero, which never ends), or a file too long to read whole.
std::string abic_input_problem(const std::string& file) {
  struct stat st;
  const bool is_stdin = file == "-";
  if ((is_stdin ? ::fstat(0, &st) : ::stat(file.c_str(), &st)) != 0) return {};
  if (S_ISDIR(st.st_mode)) return "this is a folder, not a file";
  // A terminal on standard input ends where its user says.
  if ((S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) && !(is_stdin && ::isatty(0))) {
    return "this is a device, not a file: its data may never end; give the ABIC data in a file "
           "or on standard input";
  }
  if (S_ISREG(st.st_mode) && st.st_size > INT32_MAX) {
    return "the file holds " + std::to_string(static_cast<long long>(st.st_size)) +
           " bytes; ABIC data is read whole, and at most 2147483647 bytes of it";
  }
  return {};
}

}  // namespace

int64_t abic_read_limit(int64_t width, int64_t height, bool grey) {
  const int64_t coded_rows = grey ? 4 * height : height;
  if (width <= 0 || height <= 0 || width > INT32_MAX || coded_rows > INT32_MAX) return INT64_MAX;
  return abic_encode_bound(static_cast<int32_t>(width), static_cast<int32_t>(coded_rows)) + 16;
}

std::string read_abic_input(const std::string& file, std::vector<uint8_t>& data, AbicSource source,
                            int64_t max_read) {
  if (source == AbicSource::regular) {
    int fd = -1;
    if (std::string e = open_regular_input(file, fd); !e.empty()) return e;
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_size > INT32_MAX) {
      ::close(fd);
      return abic_input_problem(file);
    }
    const std::string e = read_whole_descriptor(fd, file, data, max_read);
    ::close(fd);
    if (!e.empty()) return e;
  } else if (std::string problem = abic_input_problem(file); !problem.empty()) {
    return problem;
  } else if (std::string e = read_whole_file(file, data, max_read); !e.empty()) {
    // The file is named by the caller's message already.
    const std::string prefix = "cannot open " + quoted_name(file) + ": ";
    return e.rfind(prefix, 0) == 0 ? "cannot open: " + e.substr(prefix.size()) : e;
  }
  if (data.empty()) return "the file is empty";
  if (data.size() > INT32_MAX) return "the data holds more than 2147483647 bytes";
  return {};
}

}  // namespace abic::archive
