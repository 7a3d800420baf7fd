// The decode road on the library's decoder: which data it lets through to the sink and which it
// refuses, in what words, and what its sinks keep of a refused image (nothing).
#include <gtest/gtest.h>

#include <abic/abic.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "../support/tool_images.h"
#include "decoding/decode_abic.h"
#include "decoding/row_sinks.h"
#include "imageio/image.h"

namespace {

namespace fs = std::filesystem;
using abic::decoding::DecodeRequest;
using abic::decoding::DecodeResult;
using abic::decoding::HeldRows;
using abic::decoding::library_pass;
using abic::decoding::OutputFileSink;
using abic::decoding::RowSink;
using abic::imageio::Image;
using abic::imageio::ImageHeader;
using abic::imageio::OutputFormat;
using abic::imageio::PixelKind;
using Fault = DecodeResult::Fault;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A 64 x 40 page of random strokes whose code string ends in zero bytes, and that code string.
struct Page {
  std::vector<uint8_t> raster;  // 8 bytes a row
  std::vector<uint8_t> code;
};

const Page& page() {
  static const Page made = [] {
    std::mt19937 rng(7);
    for (;;) {
      Page p;
      p.raster.resize(8 * 40);
      for (uint8_t& b : p.raster) b = static_cast<uint8_t>(rng() % 7 == 0 ? rng() : 0);
      p.code.resize(static_cast<size_t>(abic_encode_bound(64, 40)));
      int32_t length = static_cast<int32_t>(p.code.size());
      EXPECT_EQ(abic_encode(p.raster.data(), 1, 64, 40, p.code.data(), &length), 0);
      p.code.resize(static_cast<size_t>(length));
      if (p.code.back() == 0 && p.code.front() != 0) return p;
    }
  }();
  return made;
}

std::vector<uint8_t> without_trailing_zeros(std::vector<uint8_t> code) {
  while (!code.empty() && code.back() == 0) code.pop_back();
  return code;
}

DecodeResult decode(const std::vector<uint8_t>& data, int32_t height, bool check, RowSink& sink) {
  DecodeRequest request;
  request.header = {64, height, PixelKind::bilevel};
  request.size_check = check;
  return abic::decoding::decode_abic(data, request, library_pass, sink);
}

struct Ending {
  const char* name;
  std::vector<uint8_t> (*data)();
  int32_t height;
  bool check;
  Fault fault;
  const char* words;  // in the error, or the notice when it went through
};

const Ending kEndings[] = {
    {"exact", [] { return page().code; }, 40, true, Fault::none, ""},
    {"cut by a nonzero byte",
     [] {
       std::vector<uint8_t> c = without_trailing_zeros(page().code);
       c.pop_back();
       return c;
     },
     40, true, Fault::refused,
     "the ABIC data ends before the image is complete (64 x 40 bi-level)"},
    {"without its trailing zero bytes", [] { return without_trailing_zeros(page().code); }, 40,
     true, Fault::refused, "the ABIC data ends before the image is complete (64 x 40 bi-level)"},
    {"a row too many", [] { return page().code; }, 41, true, Fault::refused,
     "the size is larger than at encoding. It fits 64 x 40 bi-level."},
    {"a row too few", [] { return page().code; }, 39, true, Fault::refused,
     "the data holds more than a 64 x 39 bi-level image"},
    {"cut, unchecked", [] { return without_trailing_zeros(page().code); }, 40, false, Fault::none,
     abic::decoding::kUncheckedNotice},
    {"exact, unchecked", [] { return page().code; }, 40, false, Fault::none, ""},
};

// A row shows as its name in the test's listing.
void PrintTo(const Ending& e, std::ostream* os) {
  *os << e.name;
}

class Endings : public testing::TestWithParam<Ending> {};

TEST_P(Endings, GoThroughOrAreRefusedInTheirWords) {
  const Ending& e = GetParam();
  HeldRows held;
  const DecodeResult r = decode(e.data(), e.height, e.check, held);
  EXPECT_EQ(r.fault, e.fault) << r.error;
  if (e.fault == Fault::none) {
    EXPECT_EQ(r.notice, e.words);
    ASSERT_NE(held.rows(), nullptr);
  } else {
    EXPECT_NE(r.error.find(e.words), std::string::npos) << r.error;
    EXPECT_EQ(r.notice, "");
  }
  if (r.ok() && r.notice.empty()) {
    // Data that fits decodes to the page itself.
    EXPECT_EQ(std::vector<uint8_t>(held.rows(), held.rows() + held.bytes()), page().raster);
  }
  if (e.fault == Fault::refused) {
    // The reason is the error's words after its opening ones, for a face to end its own with.
    ASSERT_FALSE(r.reason.empty());
    EXPECT_EQ(r.error.substr(r.error.size() - r.reason.size()), r.reason);
  }
}

// A row's name as a test name: its letters and digits, the rest as underscores.
std::string ending_name(const testing::TestParamInfo<Ending>& row) {
  std::string name;
  for (const char* p = row.param.name; *p != '\0'; ++p) {
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Data, Endings, testing::ValuesIn(kEndings), ending_name);

// Fails at row `fail_at`, counting the rows it was given.
class FailingSink : public RowSink {
 public:
  explicit FailingSink(int fail_at) : fail_at_(fail_at) {}
  std::string begin(const ImageHeader&) override { return {}; }
  std::string put(const uint8_t*) override { return ++rows_ == fail_at_ ? "disk full" : ""; }
  std::string finish() override {
    finished_ = true;
    return {};
  }
  int rows_ = 0;
  bool finished_ = false;

 private:
  int fail_at_;
};

TEST(DecodeRoad, ASinkThatFailsStopsTheDecoderAndIsNamedAsTheFault) {
  FailingSink sink(5);
  const DecodeResult r = decode(page().code, 40, true, sink);
  EXPECT_EQ(r.fault, Fault::sink);
  EXPECT_EQ(r.error, "disk full");
  EXPECT_EQ(sink.rows_, 5);
  EXPECT_FALSE(sink.finished_);
}

TEST(DecodeRoad, ARefusedImageIsNotFinished) {
  FailingSink sink(0);
  const DecodeResult r = decode(page().code, 39, true, sink);
  EXPECT_EQ(r.fault, Fault::refused);
  EXPECT_EQ(sink.rows_, 39);  // the rows came, and the check came after them
  EXPECT_FALSE(sink.finished_);
}

class OutputFiles : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) / ("abic_road_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(OutputFiles, AFileAppearsOnlyForDataThatFitsAndHoldsTheWritersBytes) {
  const std::string out = (dir_ / "page.pbm").string();
  { std::ofstream(out) << "keep"; }
  OutputFileSink refused(out, OutputFormat::pbm);
  EXPECT_EQ(decode(without_trailing_zeros(page().code), 40, true, refused).fault, Fault::refused);
  EXPECT_EQ(slurp(out), "keep");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  OutputFileSink written(out, OutputFormat::pbm);
  ASSERT_TRUE(decode(page().code, 40, true, written).ok());
  Image image;
  image.header = {64, 40, PixelKind::bilevel};
  image.pitch = abic::imageio::row_pitch(image.header);
  image.pixels.assign(static_cast<size_t>(image.pitch) * 40, 0);
  for (int32_t y = 0; y < 40; ++y) std::copy_n(&page().raster[8 * y], 8, image.row(y));
  EXPECT_EQ(slurp(out), abic::test::encoded(image, OutputFormat::pbm));
  EXPECT_EQ(written.bytes_written(), static_cast<int64_t>(fs::file_size(out)));
}

}  // namespace
