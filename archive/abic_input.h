// The one way ABIC data is read for a decode, by every command and face: the whole file (ABIC
// data carries no length), refused with the same sentences wherever it is read.
#ifndef ABIC_ARCHIVE_ABIC_INPUT_H
#define ABIC_ARCHIVE_ABIC_INPUT_H

#include <cstdint>
#include <string>
#include <vector>

namespace abic::archive {

// Where the data may come from.
enum class AbicSource {
  // A file named on a command line: also standard input ("-") and a FIFO, read no further than
  // `max_read` bytes; a folder or a device (which may never end) is refused before it is read.
  named,
  // A row of a plan (a manifest's row, a file of a list, a document's page), read unattended: a
  // regular file alone; a FIFO, device, socket or folder is refused without being opened for
  // reading, so that it never blocks.
  regular,
};

// Reads the ABIC file `file` whole into `data`. Refuses empty data and data of 2 GiB or more
// (a regular file's from its size, before it is read). Returns an empty string or a one-line
// reason that does not name the file (the caller's message does).
std::string read_abic_input(const std::string& file, std::vector<uint8_t>& data, AbicSource source,
                            int64_t max_read = INT64_MAX);

// The most bytes read_abic_input takes from standard input or a FIFO for an image of this size:
// its encode bound and 16 bytes (more only tells that some are left over); no limit when the size
// is not known (0) or too large for the bound.
int64_t abic_read_limit(int64_t width, int64_t height, bool grey);

}  // namespace abic::archive

#endif
