// imageio's functions and classes for PNG and TIFF, through the image libraries' table
// (format_libraries.h), and the TIFF signature, which needs no library.
#include <memory>
#include <string>

#include "format_libraries.h"
#include "format_readers.h"
#include "tiff.h"

namespace abic::imageio {

// The first two bytes give the byte order, and the version number follows in that order: 42 for
// classic TIFF, 43 for BigTIFF. So 49 49 2A 00 and 4D 4D 00 2A both match, while 49 49 00 2A does
// not. Input shorter than four bytes never matches.
bool is_tiff_signature(const uint8_t* p, size_t n) {
  if (n < 4) return false;
  const bool intel = p[0] == 'I' && p[1] == 'I' && (p[2] == 42 || p[2] == 43) && p[3] == 0;
  const bool motorola = p[0] == 'M' && p[1] == 'M' && p[2] == 0 && (p[3] == 42 || p[3] == 43);
  return intel || motorola;
}

std::string read_png(ByteSource& source, const RowStorage& storage, ReadInfo& info,
                     const ReadLimits& limits) {
  std::string e;
  const FormatLibraries* libraries = format_libraries(e);
  return libraries != nullptr ? libraries->read_png(source, storage, info, limits) : e;
}

std::string write_tiff_document(const std::vector<CodedPage>& pages, const DocumentOutput& output) {
  std::string e;
  const FormatLibraries* libraries = format_libraries(e);
  return libraries != nullptr ? libraries->write_tiff_document(pages, output) : e;
}

// The pointer stays null until open() obtains the table; until then pages() answers 0 and
// read_page() returns an error.
struct TiffReader::Impl {
  std::unique_ptr<TiffPages> pages;
};

TiffReader::TiffReader() : impl_(new Impl) {}
TiffReader::~TiffReader() = default;

std::string TiffReader::open(ByteSource& source) {
  std::string e;
  const FormatLibraries* libraries = format_libraries(e);
  if (libraries == nullptr) return e;
  // Opening again replaces the earlier pages object. The new one is kept even if its open() fails,
  // so later calls still reach it.
  impl_->pages = libraries->tiff_pages();
  return impl_->pages->open(source);
}

int TiffReader::pages() const {
  return impl_->pages != nullptr ? impl_->pages->pages() : 0;
}

std::string TiffReader::read_page(int index, const RowStorage& storage, ReadInfo& info,
                                  const ReadLimits& limits) {
  if (impl_->pages == nullptr) return "no such page";
  return impl_->pages->read_page(index, storage, info, limits);
}

struct TiffRowWriter::State {
  std::unique_ptr<TiffRows> rows;
};

TiffRowWriter::TiffRowWriter() = default;
TiffRowWriter::~TiffRowWriter() = default;

// Must get the table before put() or finish() is called, since both use state_ without a null
// check. Each successful lookup starts a new state and drops any rows begun before.
std::string TiffRowWriter::begin(const ImageView& shape) {
  std::string e;
  const FormatLibraries* libraries = format_libraries(e);
  if (libraries == nullptr) return e;
  state_ = std::make_unique<State>();
  state_->rows = libraries->tiff_rows();
  return state_->rows->begin(shape);
}

std::string TiffRowWriter::put(const uint8_t* row) {
  return state_->rows->put(row);
}

std::string TiffRowWriter::finish(ByteSink& sink) {
  return state_->rows->finish(sink);
}

// The sink is handed over only in finish(), so an error from begin() or from a row returns with
// nothing written to it.
std::string write_tiff(ByteSink& sink, const ImageView& image) {
  TiffRowWriter writer;
  if (std::string e = writer.begin(image); !e.empty()) return e;
  for (int32_t y = 0; y < image.header.height; ++y) {
    if (std::string e = writer.put(image.row(y)); !e.empty()) return e;
  }
  return writer.finish(sink);
}

}  // namespace abic::imageio
