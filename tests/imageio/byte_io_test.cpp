// The tool's bulk reads and writes: raw PBM rows read in one go and moved to their pitch, rows
// written from where they lie in many-piece system calls, and both agreeing byte for byte with
// the buffered forms of memory sources and sinks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "imageio/byte_io.h"
#include "imageio/image.h"

namespace {

using abic::imageio::ByteSink;
using abic::imageio::ByteSource;
using abic::imageio::Image;
using abic::imageio::ImageView;
using abic::imageio::OutputFormat;
using abic::imageio::PixelKind;
using Bytes = std::vector<uint8_t>;

// A file in the test's temporary folder, removed when the test ends.
class TempFile {
 public:
  TempFile() {
    char name[] = "/tmp/abic_bulk_XXXXXX";
    fd_ = mkstemp(name);
    path_ = name;
  }
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  Bytes contents() const {
    Bytes out;
    std::FILE* f = std::fopen(path_.c_str(), "rb");
    if (f == nullptr) return out;
    int c;
    while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return out;
  }
  void write(const Bytes& data) const {
    ASSERT_EQ(abic::imageio::write_all(fd_, data.data(), data.size()), "");
    ASSERT_EQ(lseek(fd_, 0, SEEK_SET), 0);
  }

 private:
  int fd_ = -1;
  std::string path_;
};

// Pieces in place (some following one another in memory, many more than one system call takes)
// and buffered bytes between them reach the file in order.
TEST(BulkIo, InPlacePiecesAndBufferedBytesKeepTheirOrder) {
  std::mt19937 rng(1);
  Bytes store(300000);
  for (uint8_t& b : store) b = static_cast<uint8_t>(rng());
  TempFile file;
  ByteSink sink(file.fd());
  Bytes want;
  size_t at = 0;
  for (int i = 0; i < 3000 && at + 200 < store.size(); ++i) {
    const size_t n = 1 + rng() % 90;
    sink.write_in_place(store.data() + at, n);
    want.insert(want.end(), store.begin() + static_cast<ptrdiff_t>(at),
                store.begin() + static_cast<ptrdiff_t>(at + n));
    // Every few pieces a gap, so that not all of them merge, and some buffered bytes.
    at += n + (i % 3 == 0 ? 7 : 0);
    if (i % 5 == 0) {
      std::string text(1, '#');
      text += std::to_string(i);
      sink.write(text);
      want.insert(want.end(), text.begin(), text.end());
    }
  }
  ASSERT_TRUE(sink.flush());
  EXPECT_EQ(file.contents(), want);
}

Image page(int32_t width, int32_t height, uint32_t seed) {
  std::mt19937 rng(seed);
  Image image;
  image.header = {width, height, PixelKind::bilevel};
  image.pitch = abic::imageio::row_pitch(image.header);
  image.pixels.resize(static_cast<size_t>(image.pitch) * static_cast<size_t>(height));
  for (uint8_t& b : image.pixels) b = static_cast<uint8_t>(rng());
  return image;
}

// The PBM writer sends rows from the bitmap itself when they need no change; rows with bits set
// after the last pixel, and inverted images, still come out right, in a file as in memory.
TEST(BulkIo, PbmRowsComeOutCleanFromWhereverTheyAreWritten) {
  for (const int32_t width : {1728, 37, 64, 5100}) {
    for (const bool zero_is_black : {false, true}) {
      SCOPED_TRACE(std::to_string(width) + (zero_is_black ? " inverted" : ""));
      Image image = page(width, 120, static_cast<uint32_t>(width));
      image.zero_is_black = zero_is_black;
      // Half the rows with clean pad bits, half with set ones.
      const size_t n = (static_cast<size_t>(width) + 7) / 8;
      if (width % 8 != 0) {
        for (int32_t y = 0; y < 120; y += 2)
          image.row(y)[n - 1] &= static_cast<uint8_t>(0xFF00 >> (width % 8));
      }
      // The PBM as it must be: the header, then each row's bytes, turned over for an inverted
      // image, with the bits after the last pixel 0.
      const std::string head = "P4\n" + std::to_string(width) + " 120\n";
      Bytes want(head.begin(), head.end());
      for (int32_t y = 0; y < 120; ++y) {
        for (size_t i = 0; i < n; ++i) {
          uint8_t b = image.row(y)[i];
          if (zero_is_black) b = static_cast<uint8_t>(~b);
          if (i == n - 1 && width % 8 != 0) b &= static_cast<uint8_t>(0xFF00 >> (width % 8));
          want.push_back(b);
        }
      }
      ByteSink memory;
      ASSERT_EQ(
          abic::imageio::write_image(memory, abic::imageio::view_of(image), OutputFormat::pbm), "");
      EXPECT_EQ(memory.bytes(), want);
      TempFile file;
      ByteSink sink(file.fd());
      ASSERT_EQ(abic::imageio::write_image(sink, abic::imageio::view_of(image), OutputFormat::pbm),
                "");
      EXPECT_EQ(file.contents(), want);
    }
  }
}

// Reads an image from a source over `fd` into an Image, the way the tool reads into a bitmap.
std::string read_from(int fd, Image& image) {
  ByteSource src(fd, "page");
  abic::imageio::ReadInfo info;
  const abic::imageio::RowStorage storage = [&image](const abic::imageio::ImageHeader& h,
                                                     size_t bytes) -> uint8_t* {
    image.header = h;
    image.pitch = abic::imageio::row_pitch(h);
    image.pixels.assign(bytes, 0xEE);
    return image.pixels.data();
  };
  return abic::imageio::read_image(src, storage, info);
}

// A raw PBM, read from memory or from a file (where most rows come straight from the file into
// the rows' memory), lands with every row at its pitch. From a pipe, whose length is not known
// beforehand, a cut file names its first incomplete row.
TEST(BulkIo, RawPbmRowsLandAtTheirPitch) {
  for (const int32_t width : {37, 1000, 1728}) {
    SCOPED_TRACE(width);
    const int32_t height = 700;
    const Image source = page(width, height, 7);
    ByteSink memory;
    ASSERT_EQ(abic::imageio::write_image(memory, abic::imageio::view_of(source), OutputFormat::pbm),
              "");
    const Bytes pbm = memory.bytes();
    // What the rows must hold: the pixels, with the bits and bytes after the last pixel 0.
    const size_t row_bytes = (static_cast<size_t>(width) + 7) / 8;
    Bytes want = source.pixels;
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* row = want.data() + static_cast<size_t>(y) * static_cast<size_t>(source.pitch);
      if (width % 8 != 0) row[row_bytes - 1] &= static_cast<uint8_t>(0xFF00 >> (width % 8));
      std::memset(row + row_bytes, 0, static_cast<size_t>(source.pitch) - row_bytes);
    }
    Image from_memory;
    ASSERT_EQ(abic::imageio::read_image(pbm.data(), pbm.size(), from_memory), "");
    EXPECT_EQ(from_memory.pixels, want);
    TempFile file;
    file.write(pbm);
    Image from_file;
    ASSERT_EQ(read_from(file.fd(), from_file), "");
    EXPECT_EQ(from_file.pixels, want);

    const size_t header = pbm.size() - row_bytes * static_cast<size_t>(height);
    for (const size_t rows : {size_t{0}, size_t{1}, size_t{450}}) {
      const size_t length = header + rows * row_bytes + 1;
      int ends[2];
      ASSERT_EQ(pipe(ends), 0);
      std::thread writer([&] {
        abic::imageio::write_all(ends[1], pbm.data(), length);
        close(ends[1]);
      });
      Image image;
      EXPECT_EQ(read_from(ends[0], image),
                "truncated PBM: the pixel data ends at row " + std::to_string(rows) + " of 700");
      writer.join();
      close(ends[0]);
    }
  }
}

}  // namespace
