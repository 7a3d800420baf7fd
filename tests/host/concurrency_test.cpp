// Coding on many threads at once. The library keeps no state between calls, so separate calls on
// separate buffers must give, all at the same time, exactly what they give one after another. Built
// under ThreadSanitizer in CI, this also shows that no call touches shared memory without
// synchronisation, the process-wide flag of the exhaustion notice included.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <latch>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <abic/bytestring.h>
#include <abic/coder.h>
#include <abic/common.h>
#include <abic/convert.h>
#include <abic/global_memory.h>
#include <abic/global_memory_testing.h>
#include <abic/probe.h>
#include <abic/raw.h>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kThreads = 12;
constexpr char kNotice[] = "bytestring_get: buffer exhausted, assuming 0";

Bytes take_block(uint8_t* address, size_t size) {
  Bytes bytes(address, address + size);
  const HGLOBAL handle = GlobalHandle(address);
  GlobalUnlock(handle);
  GlobalFree(handle);
  return bytes;
}

// One image with the results that each way of coding it gives when run alone.
struct Job {
  int32_t width = 0, height = 0, align = 1;
  bool bilevel = true;
  Bytes raster;  // the caller's raster
  Bytes coded;   // what the image coder sees: the raster, or its plane stack
  int32_t coded_rows = 0;
  Bytes code;           // its code string
  Bytes image;          // the raw decode's result block
  Bytes short_image;    // the raw decode's result from the first half of the code string only
  Bytes coded_decoded;  // abic_decode of the code string
  int32_t probed = 0;   // abic_probe_height of the code string at the width
};

Job make_job(std::mt19937& rng, int32_t width, int32_t height, int32_t align, bool bilevel) {
  Job j;
  j.width = width;
  j.height = height;
  j.align = align;
  j.bilevel = bilevel;
  const int32_t pitch = byte_pitch(bilevel ? width : 4 * width, align);
  j.raster.resize(static_cast<size_t>(pitch) * static_cast<size_t>(height));
  for (uint8_t& b : j.raster) b = static_cast<uint8_t>(rng() & rng());
  j.coded_rows = bilevel ? height : 4 * height;
  const size_t coded_size =
      static_cast<size_t>(byte_pitch(width, align)) * static_cast<size_t>(j.coded_rows);
  if (bilevel) {
    j.coded = j.raster;
  } else {
    j.coded.resize(coded_size);
    gray4_to_bilevel(j.raster.data(), j.coded.data(), align, width, height);
  }
  const size_t result_size = j.raster.size();

  uint8_t* out = nullptr;
  int32_t length = 0;
  EXPECT_EQ(CV_EncodeABIC(j.raster.data(), align, width, height, &out, &length, bilevel), 1);
  j.code = take_block(out, static_cast<size_t>(length));
  EXPECT_EQ(CV_DecodeABIC(j.code.data(), length, &out, align, width, height, bilevel), 1);
  j.image = take_block(out, result_size);
  EXPECT_EQ(CV_DecodeABIC(j.code.data(), length / 2, &out, align, width, height, bilevel), 1);
  j.short_image = take_block(out, result_size);
  j.coded_decoded.assign(coded_size, 0);
  EXPECT_EQ(abic_decode(j.code.data(), length, j.coded_decoded.data(), align, width, j.coded_rows),
            0);
  EXPECT_EQ(abic_probe_height(j.code.data(), length, width, &j.probed), 0);
  return j;
}

// Runs every way of coding the job once and returns what differed from the job's results.
std::string code_every_way(const Job& j) {
  std::string wrong;
  const int32_t length = static_cast<int32_t>(j.code.size());
  const int32_t bl = j.bilevel ? 1 : 0;
  const size_t result_size = j.raster.size();

  // Raw entry points.
  uint8_t* out = nullptr;
  int32_t n = 0;
  if (CV_EncodeABIC(j.raster.data(), j.align, j.width, j.height, &out, &n, bl) != 1 ||
      take_block(out, static_cast<size_t>(n)) != j.code) {
    wrong += " raw-encode";
  }
  if (CV_DecodeABIC(j.code.data(), length, &out, j.align, j.width, j.height, bl) != 1 ||
      take_block(out, result_size) != j.image) {
    wrong += " raw-decode";
  }
  if (abic_last_decode_status() != 0) wrong += " raw-decode-status";
  if (CV_DecodeABIC(j.code.data(), length / 2, &out, j.align, j.width, j.height, bl) != 1 ||
      take_block(out, result_size) != j.short_image) {
    wrong += " raw-decode-of-short-data";
  }
  if (abic_last_decode_status() != ABIC_ERR_TRUNCATED) wrong += " raw-decode-of-short-data-status";

  // The image coders.
  Bytes code(j.code.size() + 64);
  n = static_cast<int32_t>(code.size());
  if (abic_encode(j.coded.data(), j.align, j.width, j.coded_rows, code.data(), &n) != 0 ||
      Bytes(code.begin(), code.begin() + n) != j.code) {
    wrong += " abic_encode";
  }
  Bytes decoded(j.coded_decoded.size(), 0);
  if (abic_decode(j.code.data(), length, decoded.data(), j.align, j.width, j.coded_rows) != 0 ||
      decoded != j.coded_decoded) {
    wrong += " abic_decode";
  }

  // The checked decode, of the whole code string and of its first half, and the height probe.
  Bytes checked(j.coded_decoded.size(), 0);
  if (abic_decode_checked(j.code.data(), length, checked.data(), j.align, j.width, j.coded_rows) !=
          0 ||
      checked != j.coded_decoded) {
    wrong += " abic_decode_checked";
  }
  std::fill(checked.begin(), checked.end(), 0);
  if (abic_decode_checked(j.code.data(), length / 2, checked.data(), j.align, j.width,
                          j.coded_rows) != ABIC_ERR_TRUNCATED) {
    wrong += " abic_decode_checked-of-short-data";
  }
  int32_t probed = 0;
  if (abic_probe_height(j.code.data(), length, j.width, &probed) != 0 || probed != j.probed) {
    wrong += " abic_probe_height";
  }

  // The line coder and line decoder, one row at a time.
  const size_t pitch = static_cast<size_t>(byte_pitch(j.width, j.align));
  auto row = [pitch](const Bytes& raster, int32_t y) { return raster.data() + pitch * y; };
  auto encoder = std::make_unique<sABIC_encoder>();
  std::fill(code.begin(), code.end(), 0);
  abic_encode_init(encoder.get(), code.data(), static_cast<int32_t>(code.size()), j.width);
  for (int32_t y = 0; y < j.coded_rows; ++y) {
    abic_encode_line(encoder.get(), row(j.coded, y), y >= 1 ? row(j.coded, y - 1) : nullptr,
                     y >= 2 ? row(j.coded, y - 2) : nullptr);
  }
  n = static_cast<int32_t>(abic_encode_finish(encoder.get()));
  if (Bytes(code.begin(), code.begin() + n) != j.code) wrong += " line-coder";

  auto decoder = std::make_unique<sABIC_decoder>();
  Bytes lines(j.coded_decoded.size(), 0);
  abic_decode_init(decoder.get(), j.code.data(), length, j.width);
  const size_t used = (static_cast<size_t>(j.width) + 7) / 8;
  for (int32_t y = 0; y < j.coded_rows; ++y) {
    uint8_t* r = lines.data() + pitch * y;
    abic_decode_line(decoder.get(), r, y >= 1 ? r - pitch : nullptr,
                     y >= 2 ? r - 2 * pitch : nullptr);
    if (std::memcmp(r, row(j.coded_decoded, y), used) != 0) {
      wrong += " line-decoder";
      break;
    }
  }
  return wrong;
}

TEST(ConcurrentCoding, EveryEntryPointOnManyThreadsGivesWhatItGivesAlone) {
  std::mt19937 rng(8);
  std::vector<Job> jobs;
  jobs.push_back(make_job(rng, 300, 40, 4, true));
  jobs.push_back(make_job(rng, 97, 30, 1, true));
  jobs.push_back(make_job(rng, 2, 50, 2, true));
  jobs.push_back(make_job(rng, 131, 12, 4, false));
  jobs.push_back(make_job(rng, 33, 9, 3, false));
  jobs.push_back(make_job(rng, 1, 20, 1, false));
  const int64_t blocks_before = abic_live_global_blocks();
  const int64_t scratch_before = abic_live_scratch_buffers();

  std::mutex mutex;
  std::vector<std::string> failures;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < 8; ++round) {
        for (size_t k = 0; k < jobs.size(); ++k) {
          // Each thread walks the jobs from another place, so that different images overlap.
          const size_t i = (k + static_cast<size_t>(t)) % jobs.size();
          const std::string wrong = code_every_way(jobs[i]);
          if (!wrong.empty()) {
            std::lock_guard<std::mutex> guard(mutex);
            failures.push_back("thread " + std::to_string(t) + ", image " + std::to_string(i) +
                               ":" + wrong);
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (const std::string& f : failures) ADD_FAILURE() << f;
  EXPECT_EQ(abic_live_global_blocks(), blocks_before);
  EXPECT_EQ(abic_live_scratch_buffers(), scratch_before);
  EXPECT_EQ(bytestring_warned(), 1);
}

// Runs in a fresh process, whose flag is still clear: many threads run out of data at the same
// moment, and the notice still appears exactly once. Exit status 0 means it did; otherwise the
// status says what went wrong. It ends through exit, so that a sanitizer report in the child
// still fails it.
[[noreturn]] void exhaust_on_many_threads() {
  if (bytestring_warned() != 0) std::exit(3);
  char path[] = "/tmp/abic_notice_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || std::fflush(stdout) != 0 || dup2(fd, STDOUT_FILENO) < 0) std::exit(4);

  std::latch start(kThreads);
  std::atomic<int> zeros{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      bytestring b;
      uint8_t byte = 0x5A;
      bytestring_init(&b, &byte, 1, 0);
      start.arrive_and_wait();
      if (bytestring_get(&b) == 0) ++zeros;
      // And through a decode that reads past the end of its data.
      uint8_t* out = nullptr;
      const uint8_t code[2] = {0x12, 0x34};
      if (CV_DecodeABIC(code, 2, &out, 4, 64, 8, 1) == 1) {
        const HGLOBAL handle = GlobalHandle(out);
        GlobalUnlock(handle);
        GlobalFree(handle);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::fflush(stdout);

  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  std::remove(path);
  const std::string printed = text.str();
  int notices = 0;
  for (size_t at = printed.find(kNotice); at != std::string::npos;
       at = printed.find(kNotice, at + 1)) {
    ++notices;
  }
  if (zeros.load() != kThreads) std::exit(5);
  if (bytestring_warned() != 1) std::exit(6);
  std::exit(notices == 1 ? 0 : 10 + notices);
}

TEST(ConcurrentCoding, ExhaustionNoticeIsPrintedOnceWhenThreadsRunOutTogether) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exhaust_on_many_threads(), testing::ExitedWithCode(0), "");
}

// The width search shares its order, its fits and its stop flags between its threads; several
// searches at once, each on several threads, must each find their own image's size.
TEST(ConcurrentCoding, WidthSearchesOnManyThreadsFindTheirOwnSizes) {
  std::mt19937 rng(7);
  struct Search {
    int32_t width, height;
    Bytes code;
    abic_size found[8] = {};
    int32_t count = 0;
    int32_t rc = -1;
  };
  std::vector<Search> searches;
  for (const auto& [w, h] : {std::pair{37, 23}, {64, 40}, {101, 17}, {150, 30}}) {
    Search s{w, h, {}};
    const int32_t pitch = byte_pitch(w, 1);
    Bytes raster(static_cast<size_t>(pitch) * static_cast<size_t>(h));
    for (uint8_t& b : raster) b = static_cast<uint8_t>(rng() & rng());
    for (int32_t y = 0; y < h; ++y) {
      if (w % 8 != 0) raster[static_cast<size_t>(y * pitch + pitch - 1)] &= 0xFF00 >> (w % 8);
    }
    int32_t length = static_cast<int32_t>(abic_encode_bound(w, h));
    s.code.resize(static_cast<size_t>(length));
    ASSERT_EQ(abic_encode(raster.data(), 1, w, h, s.code.data(), &length), 0);
    s.code.resize(static_cast<size_t>(length));
    searches.push_back(std::move(s));
  }
  std::vector<std::thread> callers;
  for (Search& s : searches) {
    callers.emplace_back([&s] {
      s.rc = abic_probe(s.code.data(), static_cast<int32_t>(s.code.size()), 0, 400, 200,
                        ABIC_PROBE_ALL, 4, s.found, 8, &s.count);
    });
  }
  for (std::thread& t : callers) t.join();
  for (const Search& s : searches) {
    EXPECT_EQ(s.rc, 0);
    bool listed = false;
    for (int32_t i = 0; i < std::min(s.count, 8); ++i) {
      listed |= s.found[i].width == s.width && s.found[i].height == s.height &&
                s.found[i].kind == ABIC_KIND_BILEVEL;
    }
    EXPECT_TRUE(listed) << s.width << " x " << s.height;
  }
}

}  // namespace
