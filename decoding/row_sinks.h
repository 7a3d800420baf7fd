// Sinks for the rows of decode_abic: rows held until the image is judged, rows written through
// imageio's writers to a descriptor, and rows written to an output file that appears only when
// complete.
#ifndef ABIC_DECODING_ROW_SINKS_H
#define ABIC_DECODING_ROW_SINKS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "../imageio/byte_io.h"
#include "../imageio/image.h"
#include "../imageio/output_file.h"
#include "decode_abic.h"

namespace abic::decoding {

// Holds every row of the image, (width * bits + 7) / 8 bytes a row, and hands them to `then` (if
// given) only at finish(): nothing goes on before the data has proved whole. The memory is taken
// at the first row, so data refused before any row costs none.
class HeldRows : public RowSink {
 public:
  explicit HeldRows(RowSink* then = nullptr) : then_(then) {}

  std::string begin(const ImageHeader& header) override;
  std::string put(const uint8_t* row) override;
  std::string finish() override;

  // The rows held, one after another (empty before the first row).
  const uint8_t* rows() const { return rows_.get(); }
  size_t pitch() const { return pitch_; }
  size_t bytes() const { return pitch_ * static_cast<size_t>(header_.height); }

 private:
  RowSink* then_;
  ImageHeader header_;
  size_t pitch_ = 0;
  int32_t count_ = 0;
  std::unique_ptr<uint8_t[]> rows_;
};

// Writes the rows to the open descriptor `fd` as `format`, through imageio's row writers, as they
// come: put it behind HeldRows where a refused image must write nothing. Begun once.
class WriterSink : public RowSink {
 public:
  WriterSink(int fd, imageio::OutputFormat format) : sink_(fd), format_(format) {}

  std::string begin(const ImageHeader& header) override;
  std::string put(const uint8_t* row) override { return writer_.put(row); }
  std::string finish() override { return writer_.finish(); }

  // The resolution the file is to carry where its format holds one (TIFF); call before begin().
  void set_resolution(const imageio::Resolution& resolution) { resolution_ = resolution; }

 private:
  imageio::ByteSink sink_;
  imageio::OutputFormat format_;
  imageio::Resolution resolution_;
  imageio::RowWriter writer_;
  bool begun_ = false;
};

// Writes the rows to the file `path` as `format` (imageio::OutputFile): into a temporary file as
// they come, put in place by finish(); an output not finished leaves none.
// A target written directly (standard output, a device, a FIFO) gets nothing before the data has
// proved whole: the rows are held until then. A writer's failure names the output. With
// Placement::in_folder (the outputs a batch names in its folder) an existing link, FIFO or
// device under the name is refused instead (see imageio::OutputFile).
class OutputFileSink : public RowSink {
 public:
  OutputFileSink(std::string path, imageio::OutputFormat format,
                 imageio::Placement placement = imageio::Placement::follow)
      : path_(std::move(path)), format_(format), placement_(placement) {}

  std::string begin(const ImageHeader& header) override;
  std::string put(const uint8_t* row) override;
  std::string finish() override;

  // The size of the file written, when it is a regular file; else -1.
  int64_t bytes_written() const { return bytes_; }

  // The resolution the file is to carry where its format holds one (TIFF); call before begin().
  void set_resolution(const imageio::Resolution& resolution) { resolution_ = resolution; }

 private:
  std::string writer_failure(const std::string& e) const;

  std::string path_;
  imageio::OutputFormat format_;
  imageio::Placement placement_;
  imageio::Resolution resolution_;
  std::unique_ptr<imageio::OutputFile> out_;
  std::unique_ptr<WriterSink> writer_;
  std::unique_ptr<HeldRows> held_;  // before a direct target's writer
  int64_t bytes_ = -1;
};

}  // namespace abic::decoding

#endif
