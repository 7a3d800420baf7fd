/*
 * Takes decoded rows through begin(), put() from the top and finish(), and either holds them in
 * one block, streams them to a writer, or holds them in front of the writer. The output file picks
 * its route in begin(), and put() and finish() follow it. An empty string from a step means
 * success.
 */
#include "row_sinks.h"

#include <sys/stat.h>

#include <cstring>
#include <new>

namespace abic::decoding {

std::string HeldRows::begin(const ImageHeader& header) {
  header_ = header;
  // Bits are rounded up to whole bytes: a width of 10 at 1 bit gives 17 / 8 = 2.
  pitch_ = (static_cast<size_t>(header.width) *
                static_cast<size_t>(imageio::bits_per_pixel(header.kind)) +
            7) /
           8;
  count_ = 0;
  rows_.reset();
  return {};
}

std::string HeldRows::put(const uint8_t* row) {
  // The block has room for exactly height rows, so one more would be copied past its end.
  if (count_ >= header_.height) return "more rows than the image has";
  if (rows_ == nullptr) {
    try {
      rows_.reset(new uint8_t[bytes()]);
    } catch (const std::bad_alloc&) {
      return kOutOfMemory;
    }
  }
  std::memcpy(rows_.get() + pitch_ * static_cast<size_t>(count_), row, pitch_);
  ++count_;
  return {};
}

std::string HeldRows::finish() {
  // Checked before anything is passed on, so a short image never reaches then_.
  if (count_ != header_.height) return "the decoder gave fewer rows than the image has";
  if (then_ == nullptr) return {};
  if (std::string e = then_->begin(header_); !e.empty()) return e;
  for (int32_t y = 0; y < header_.height; ++y) {
    if (std::string e = then_->put(rows_.get() + pitch_ * static_cast<size_t>(y)); !e.empty()) {
      return e;
    }
  }
  return then_->finish();
}

std::string WriterSink::begin(const ImageHeader& header) {
  if (begun_) return "the output was begun already";
  begun_ = true;
  imageio::ImageView shape;
  shape.header = header;
  shape.resolution = resolution_;
  return writer_.begin(sink_, shape, format_);
}

std::string OutputFileSink::writer_failure(const std::string& e) const {
  return e.empty() ? e : imageio::output_name(path_) + ": " + e;
}

std::string OutputFileSink::begin(const ImageHeader& header) {
  out_ = std::make_unique<imageio::OutputFile>();
  if (std::string e = out_->open(path_, placement_); !e.empty()) return e;
  writer_ = std::make_unique<WriterSink>(out_->fd(), format_);
  writer_->set_resolution(resolution_);
  // With held_ set, the writer's own begin() waits for HeldRows::finish(), so even a file header
  // is held back.
  if (out_->direct()) {
    held_ = std::make_unique<HeldRows>(writer_.get());
    return held_->begin(header);
  }
  return writer_failure(writer_->begin(header));
}

std::string OutputFileSink::put(const uint8_t* row) {
  if (held_ != nullptr) return writer_failure(held_->put(row));
  return writer_failure(writer_->put(row));
}

std::string OutputFileSink::finish() {
  if (std::string e = held_ != nullptr ? held_->finish() : writer_->finish(); !e.empty()) {
    return writer_failure(e);
  }
  struct stat st;
  // Set before commit() has answered, so the size counts only once finish() returns empty.
  if (::fstat(out_->fd(), &st) == 0 && S_ISREG(st.st_mode)) bytes_ = st.st_size;
  return out_->commit();
}

}  // namespace abic::decoding
