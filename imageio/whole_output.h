// Whether an existing output is a finished one, for runs that resume by leaving finished outputs
// as they are.
#ifndef ABIC_IMAGEIO_WHOLE_OUTPUT_H
#define ABIC_IMAGEIO_WHOLE_OUTPUT_H

#include <string>

namespace abic::imageio {

// True when `path` names a regular file (not a symbolic link, whatever it leads to) that is a
// whole image or document by its own structure: a TIFF whose directories libtiff reads and whose
// strips or tiles lie inside the file; a PDF that ends in "%%EOF" after a startxref whose offset
// holds its cross-reference table or stream; a PBM, PGM, PPM or PAM (binary) whose header's size
// is the file's length; a PNG whose chunks run to IEND at the file's end. Anything else (absent,
// a link, a folder, a FIFO, a device, cut short, another format) is false, so that the caller
// writes the output again and its writer refuses a name it cannot replace. The file is opened
// only when lstat shows a regular file, without following a link and without blocking; the work
// is bounded by the file's size.
bool output_is_whole(const std::string& path);

}  // namespace abic::imageio

#endif
