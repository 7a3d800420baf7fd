/*
 * Drives CV_EncodeABIC and CV_DecodeABIC with generated images and checks results, output
 * addresses, block sizes and allocation counts. The expected code strings come from abic_encode,
 * which is given a roomy buffer, so the growing result block is measured against a coder that
 * never has to grow one. A grey image is coded as four bi-level planes stacked in one raster,
 * which is why its capacities are worked out from four times the height. A block that a call hands
 * out belongs to the test, which must release it before it expects the live count to be zero.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <abic/coder.h>
#include <abic/common.h>
#include <abic/convert.h>
#include <abic/global_memory.h>
#include <abic/global_memory_testing.h>
#include <abic/raw.h>
#include "../support/raw_helpers.h"

namespace {

using rawtest::block_size;
using rawtest::Bytes;
using rawtest::expect_same_image;
using rawtest::pitch_of;
using rawtest::random_raster;
using rawtest::release;

class RawTest : public rawtest::MemoryTest {};

// The code string that abic_encode writes for an image when nothing limits its length.
Bytes reference_code(const Bytes& raster, int32_t width, int32_t height, int32_t align,
                     bool bilevel) {
  // A bi-level raster is coded straight from the caller's bytes. A grey one is first split into
  // planes at the bi-level pitch: 100 x 10 at align 4 becomes 40 rows of 16 bytes.
  const uint8_t* coded = raster.data();
  int32_t rows = height;
  Bytes plane_stack;
  if (!bilevel) {
    rows = 4 * height;
    plane_stack.resize(static_cast<size_t>(byte_pitch(width, align)) * static_cast<size_t>(rows));
    gray4_to_bilevel(raster.data(), plane_stack.data(), align, width, height);
    coded = plane_stack.data();
  }
  // Four times the coded raster leaves room for noise, and the 64 extra bytes serve tiny and empty
  // images: a 0 x 0 raster has no bytes, yet its code string is not empty.
  Bytes code(4 * static_cast<size_t>(byte_pitch(width, align)) * static_cast<size_t>(rows) + 64);
  // The length goes in as the room available and comes back as the bytes written, so it has to be
  // set before the call.
  int32_t length = static_cast<int32_t>(code.size());
  EXPECT_EQ(abic_encode(coded, align, width, rows, code.data(), &length), 0);
  code.resize(static_cast<size_t>(length));
  return code;
}

// At align 4 a bi-level row of 100 pixels takes 13 bytes padded to 16, so ten rows make 160 and
// the 40 plane rows 640. A grey row takes 50 bytes padded to 52, which gives 520.
TEST_F(RawTest, SizesOfAHundredByTenImageAtAlignFour) {
  std::mt19937 rng(100);
  for (const bool bilevel : {true, false}) {
    SCOPED_TRACE(bilevel ? "bi-level" : "grey");
    const int32_t capacity = bilevel ? 160 : 640;
    const Bytes raster = random_raster(rng, 100, 10, 4, bilevel, 0);

    // Encode: the capacity is the coded raster, and a code string that fits leaves it that size.
    uint8_t* code = nullptr;
    int32_t length = 0;
    ASSERT_EQ(CV_EncodeABIC(raster.data(), 4, 100, 10, &code, &length, bilevel), 1);
    EXPECT_EQ(live_blocks(), 1);
    EXPECT_GT(length, 0);
    EXPECT_LE(length, capacity);
    EXPECT_EQ(block_size(code), static_cast<size_t>(capacity));
    const Bytes data(code, code + length);
    EXPECT_EQ(data, reference_code(raster, 100, 10, 4, bilevel));
    release(code);
    EXPECT_EQ(live_blocks(), 0);

    // When the block cannot be had the output length still tells the capacity.
    abic_fail_allocation(1);
    length = 0;
    // Any address other than null will do here: the null expected below must then have been
    // written by the failing call.
    code = reinterpret_cast<uint8_t*>(&length);
    EXPECT_EQ(CV_EncodeABIC(raster.data(), 4, 100, 10, &code, &length, bilevel), -1);
    EXPECT_EQ(code, nullptr);
    EXPECT_EQ(length, capacity);

    uint8_t* image = nullptr;
    ASSERT_EQ(
        CV_DecodeABIC(data.data(), static_cast<int32_t>(data.size()), &image, 4, 100, 10, bilevel),
        1);
    if (bilevel) {
      EXPECT_EQ(block_size(image), 160u);
    } else {
      // The grey result is the 640-byte plane stack, decoded as one 100 x 40 bi-level image,
      // turned into the 520-byte grey raster.
      EXPECT_EQ(block_size(image), 520u);
      uint8_t* planes = nullptr;
      ASSERT_EQ(
          CV_DecodeABIC(data.data(), static_cast<int32_t>(data.size()), &planes, 4, 100, 40, 1), 1);
      EXPECT_EQ(block_size(planes), 640u);
      Bytes grey(520, 0);
      bilevel_to_gray4(planes, grey.data(), 4, 100, 10);
      EXPECT_EQ(Bytes(image, image + 520), grey);
      release(planes);
    }
    expect_same_image(raster.data(), 4, image, 4, 100, 10, bilevel);
    release(image);
  }
}

// Arbitrary bytes decode to busy rasters: the pad bits still come out 0, at every width mod 8.
TEST_F(RawTest, BiLevelDecodeLeavesPadBitsZero) {
  // The bytes are no encoder's output for these sizes, and the decode must still give 1. The
  // widths leave every remainder from 0 to 7 (8, 1, 2, 3, 100, 5, 14, 31). Width 9 at align 4, for
  // example, has 32 bits a row, 23 of them padding.
  std::mt19937 rng(7);
  Bytes data(300);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  for (const int32_t width : {1, 2, 3, 5, 8, 9, 14, 31, 100}) {
    for (const int32_t align : {1, 3, 4}) {
      SCOPED_TRACE("width " + std::to_string(width) + " align " + std::to_string(align));
      uint8_t* image = nullptr;
      ASSERT_EQ(CV_DecodeABIC(data.data(), static_cast<int32_t>(data.size()), &image, align, width,
                              12, 1),
                1);
      ASSERT_EQ(block_size(image), static_cast<size_t>(byte_pitch(width, align) * 12));
      // Compared with itself: only the pad-bit half of the check can fail.
      expect_same_image(image, align, image, align, width, 12, true);
      release(image);
    }
  }
}

// The two alignments are separate because a code string may be decoded to another row pitch than
// it was encoded from. The 100 x 10 grey case is read from rows of 52 bytes and decoded at align 1
// to rows of 50.
struct RoundTripCase {
  int32_t width;
  int32_t height;
  int32_t encode_align;
  int32_t decode_align;
  bool bilevel;
  // Handed to random_raster as it is. The tests here use 0 where the code string must fit the
  // coded raster and 1 where it must outgrow it.
  int density;
};

TEST_F(RawTest, RoundTripsThroughBothEntryPoints) {
  const RoundTripCase cases[] = {
      {100, 10, 4, 4, true, 0},  {100, 10, 4, 1, false, 0}, {3, 17, 1, 8, true, 1},
      {13, 9, 2, 4, true, 0},    {13, 9, 3, 1, false, 1},   {33, 5, 4, 2, false, 0},
      {1, 40, 1, 4, true, 1},    {2, 21, 4, 1, true, 0},    {1, 6, 1, 2, false, 1},
      {2, 7, 2, 3, false, 0},    {257, 3, 8, 1, true, 1},   {255, 4, 1, 8, false, 1},
      {1728, 40, 4, 1, true, 0},
  };
  std::mt19937 rng(2024);
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " align " +
                 std::to_string(c.encode_align) + "->" + std::to_string(c.decode_align) +
                 (c.bilevel ? " bi-level" : " grey"));
    const Bytes raster =
        random_raster(rng, c.width, c.height, c.encode_align, c.bilevel, c.density);
    uint8_t* code = nullptr;
    int32_t length = 0;
    ASSERT_EQ(
        CV_EncodeABIC(raster.data(), c.encode_align, c.width, c.height, &code, &length, c.bilevel),
        1);
    uint8_t* image = nullptr;
    ASSERT_EQ(CV_DecodeABIC(code, length, &image, c.decode_align, c.width, c.height, c.bilevel), 1);
    // The size follows from the decode alignment alone; the encode alignment must leave no trace
    // in the result.
    EXPECT_EQ(block_size(image),
              static_cast<size_t>(pitch_of(c.width, c.decode_align, c.bilevel) * c.height));
    expect_same_image(raster.data(), c.encode_align, image, c.decode_align, c.width, c.height,
                      c.bilevel);
    release(code);
    release(image);
  }
}

struct LongCodeCase {
  const char* name;
  int32_t width;
  int32_t height;
  int32_t align;
  bool bilevel;
};

// Images whose code string is longer than their coded raster still encode whole: the result block
// grows, and holds exactly what abic_encode writes with room to spare.
TEST_F(RawTest, CodeStringsLongerThanTheCodedRasterEncodeWhole) {
  const LongCodeCase cases[] = {
      {"1x1", 1, 1, 1, true},
      {"alternating 32x1", 32, 1, 4, true},
      {"noise", 256, 48, 1, true},
      {"grey noise", 64, 11, 1, false},
      {"empty bi-level", 0, 0, 4, true},
      {"no rows, grey", 9, 0, 1, false},
  };
  // The seed is fixed, so every run codes the same noise. One generator serves all the cases in
  // turn, so adding or reordering cases changes the later rasters; the assertion on the wanted
  // size then tells whether they still outgrow their capacity.
  std::mt19937 rng(99);
  for (const LongCodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes raster = random_raster(rng, c.width, c.height, c.align, c.bilevel, 1);
    // 0x55 is 01010101, so neighbouring pixels always differ.
    if (std::string(c.name) == "alternating 32x1") raster.assign(raster.size(), 0x55);
    const Bytes want = reference_code(raster, c.width, c.height, c.align, c.bilevel);
    // The size the block starts with: 1 byte for the single pixel, 4 for the alternating row, 8 x
    // 44 = 352 for the grey noise and 0 for the two empty images, where even the shortest code
    // string is too long.
    const int32_t capacity = byte_pitch(c.width, c.align) * (c.bilevel ? c.height : 4 * c.height);
    ASSERT_GT(static_cast<int32_t>(want.size()), capacity);

    uint8_t* code = nullptr;
    int32_t length = 0;
    // An empty raster goes in as null, which must be accepted when there are no pixels to read;
    // RefusesImpossibleArguments covers null with pixels.
    const uint8_t* input = raster.empty() ? nullptr : raster.data();
    ASSERT_EQ(CV_EncodeABIC(input, c.align, c.width, c.height, &code, &length, c.bilevel), 1);
    ASSERT_EQ(length, static_cast<int32_t>(want.size()));
    EXPECT_GE(block_size(code), want.size());
    EXPECT_EQ(Bytes(code, code + length), want);

    uint8_t* image = nullptr;
    ASSERT_EQ(CV_DecodeABIC(code, length, &image, c.align, c.width, c.height, c.bilevel), 1);
    ASSERT_NE(image, nullptr);
    expect_same_image(raster.data(), c.align, image, c.align, c.width, c.height, c.bilevel);
    release(code);
    release(image);
  }
  // The sizes the alternating row and the single pixel are known to need.
  Bytes row(4, 0x55);
  // One byte more than the row's 4-byte raster, and below one more than the pixel's single byte,
  // so these are the smallest possible overruns.
  EXPECT_EQ(reference_code(row, 32, 1, 4, true).size(), 5u);
  Bytes pixel(1, 0x80);
  EXPECT_EQ(reference_code(pixel, 1, 1, 1, true).size(), 2u);
}

using Call = std::function<int32_t(uint8_t** out, int32_t* length)>;

// One path through the two calls. In the table each grey path makes one request more than its
// bi-level twin: 2 against 1, and 4 against 3 when the block grows.
struct FailureCase {
  const char* name;
  Call call;
  int64_t allocations;  // requests the call makes when all succeed
  bool trims;           // its last request only gives back room, so failing it still succeeds
};

// Each allocation of each path is made to fail in turn: a failure gives -1, a null output address
// and nothing left alive; only a failed trim of a grown block may still succeed, with the whole
// code string.
TEST_F(RawTest, EachAllocationFailingInTurnLeavesNothingBehind) {
  std::mt19937 rng(5);
  const Bytes sparse = random_raster(rng, 100, 10, 4, true, 0);
  const Bytes sparse_grey = random_raster(rng, 100, 10, 4, false, 0);
  const Bytes noise = random_raster(rng, 64, 16, 1, true, 1);
  const Bytes noise_grey = random_raster(rng, 32, 6, 1, false, 1);
  const Bytes code = reference_code(sparse, 100, 10, 4, true);
  const Bytes grey_code = reference_code(sparse_grey, 100, 10, 4, false);
  // The returned call keeps a reference to the raster, not a copy, so it must be given one of the
  // named buffers above; a temporary would be gone before the call runs.
  const auto encoder = [](const Bytes& raster, int32_t w, int32_t h, int32_t a, int32_t bi) {
    return [&raster, w, h, a, bi](uint8_t** out, int32_t* length) {
      return CV_EncodeABIC(raster.data(), a, w, h, out, length, bi);
    };
  };
  const auto decoder = [](const Bytes& data, int32_t bi) {
    return [&data, bi](uint8_t** out, int32_t*) {
      return CV_DecodeABIC(data.data(), static_cast<int32_t>(data.size()), out, 4, 100, 10, bi);
    };
  };
  const FailureCase cases[] = {
      {"bi-level decode", decoder(code, 1), 1, false},
      {"grey decode", decoder(grey_code, 0), 2, false},
      {"bi-level encode", encoder(sparse, 100, 10, 4, 1), 1, false},
      {"grey encode", encoder(sparse_grey, 100, 10, 4, 0), 2, false},
      {"bi-level encode that grows", encoder(noise, 64, 16, 1, 1), 3, true},
      {"grey encode that grows", encoder(noise_grey, 32, 6, 1, 0), 4, true},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t n = 1;
    // Has request n fail, counting up until the call finishes without reaching it. A grey decode
    // makes 2 requests: n = 1 and n = 2 fail, at n = 3 the failure is still pending, and n - 1 = 2
    // is the count compared with the table.
    for (;; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n));
      abic_fail_allocation(static_cast<int32_t>(n));
      uint8_t* out = reinterpret_cast<uint8_t*>(&n);
      int32_t length = 0;
      const int32_t r = c.call(&out, &length);
      // This has to be asked before the result is judged, because a result of 1 can also come from
      // a failed trim. The pending failure is then disarmed, or it would hit a later, unrelated
      // allocation.
      if (abic_allocation_failure_pending()) {
        // The call needed fewer than n allocations: this was the run without a failure.
        abic_fail_allocation(0);
        EXPECT_EQ(r, 1);
        release(out);
        break;
      }
      // The failure was used up and the call succeeded all the same. That is allowed only for the
      // last request of a path that trims, and the block then keeps its spare room, so it is
      // larger than the code string.
      if (r == 1) {
        EXPECT_TRUE(c.trims);
        EXPECT_EQ(n, c.allocations);
        EXPECT_GT(block_size(out), static_cast<size_t>(length));
        release(out);
      } else {
        EXPECT_EQ(r, -1);
        EXPECT_EQ(out, nullptr);
      }
      EXPECT_EQ(live_blocks(), 0);
      EXPECT_EQ(live_scratch(), 0);
    }
    EXPECT_EQ(n - 1, c.allocations);
  }
}

// One call with arguments to be refused; `decode` picks the entry point, and `length` matters only
// there.
struct RefusedCase {
  const char* name;
  bool decode;
  int32_t align;
  int32_t width;
  int32_t height;
  int32_t bilevel;
  int32_t length;  // decode: nLength
  bool null_input;
};

// Arguments no image can have are refused before anything is allocated: -1 and a null output
// address.
TEST_F(RawTest, RefusesImpossibleArguments) {
  // The overflow cases sit just past INT_MAX, 2^31 - 1. Width 8 x 65536 gives a pitch of 65536,
  // and 32768 rows of it make 2^31, as do 4 x 8192 plane rows. For the grey pitch, 4 x (2^29 - 1)
  // = 2^31 - 4 still fits, and only the rounding up to whole bytes passes the limit.
  const RefusedCase cases[] = {
      {"align 0", false, 0, 8, 8, 1, 0, false},
      {"align -1 on decode", true, -1, 8, 8, 1, 4, false},
      {"negative width", false, 4, -1, 8, 1, 0, false},
      {"negative height on decode", true, 4, 8, -3, 0, 4, false},
      {"width + 8 x align - 1 overflows", false, 1, INT_MAX, 1, 1, 0, false},
      {"8 x align overflows", true, 1 << 28, 0, 0, 1, 4, false},
      {"pitch x rows overflows", false, 1, 8 * 65536, 32768, 1, 0, false},
      {"4 x height overflows", true, 1, 1, 1 << 29, 0, 4, false},
      {"plane stack overflows", false, 1, 8 * 65536, 8192, 0, 0, false},
      {"4 x width overflows", true, 1, 1 << 29, 0, 0, 4, false},
      {"grey pitch overflows", false, 1, (1 << 29) - 1, 0, 0, 0, false},
      {"no data with a length", true, 4, 8, 8, 1, 4, true},
      {"no raster to read", false, 4, 8, 8, 1, 0, true},
      {"no grey raster to read", false, 4, 3, 1, 0, 0, true},
  };
  // Far smaller than the images described, which is enough only because a refusal comes before any
  // reading: 8 x 8 at align 4 would take 32 bytes.
  const uint8_t data[16] = {};
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t before = abic_allocation_count();
    uint8_t sentinel = 0;
    uint8_t* out = &sentinel;
    // A value no refused call may leave behind: the encode has to set it to 0. The decode has no
    // length output, so it is not checked there.
    int32_t length = 77;
    const uint8_t* input = c.null_input ? nullptr : data;
    const int32_t r =
        c.decode ? CV_DecodeABIC(input, c.length, &out, c.align, c.width, c.height, c.bilevel)
                 : CV_EncodeABIC(input, c.align, c.width, c.height, &out, &length, c.bilevel);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(out, nullptr);
    if (!c.decode) {
      EXPECT_EQ(length, 0);
    }
    EXPECT_EQ(abic_allocation_count(), before);
  }

  // Without a place for the results nothing is written at all.
  uint8_t sentinel = 0;
  // With either output address missing, the one that was given must keep its old value: 77 for the
  // length, the sentinel's address for the block.
  uint8_t* out = &sentinel;
  int32_t length = 77;
  EXPECT_EQ(CV_DecodeABIC(data, 16, nullptr, 4, 8, 8, 1), -1);
  EXPECT_EQ(CV_EncodeABIC(data, 4, 8, 8, nullptr, &length, 1), -1);
  EXPECT_EQ(length, 77);
  EXPECT_EQ(CV_EncodeABIC(data, 4, 8, 8, &out, nullptr, 1), -1);
  EXPECT_EQ(out, &sentinel);
}

// Distinct images coded at the same time on several threads give what they give alone.
TEST_F(RawTest, ConcurrentCallsOnDistinctBuffers) {
  struct Job {
    int32_t width, height, align;
    bool bilevel;
    Bytes raster, code;
  };
  std::mt19937 rng(31);
  std::vector<Job> jobs;
  // Gives widths 17 to 220, heights 3 to 10 and each alignment from 1 to 4 twice; jobs 0, 3 and 6
  // are grey. The expected code strings are made here, before any thread starts.
  for (int i = 0; i < 8; ++i) {
    Job job{17 + 29 * i, 3 + i, 1 + i % 4, i % 3 != 0, {}, {}};
    job.raster = random_raster(rng, job.width, job.height, job.align, job.bilevel, i % 2);
    job.code = reference_code(job.raster, job.width, job.height, job.align, job.bilevel);
    jobs.push_back(std::move(job));
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // The threads hold references into `jobs`, so the vector must be complete before the first one
  // starts and must not change until all are joined.
  for (const Job& job : jobs) {
    threads.emplace_back([&job, &failures] {
      for (int round = 0; round < 25; ++round) {
        uint8_t* code = nullptr;
        int32_t length = 0;
        // The bytes are compared only after a result of 1, since a failed encode leaves no block
        // to read from.
        if (CV_EncodeABIC(job.raster.data(), job.align, job.width, job.height, &code, &length,
                          job.bilevel) != 1 ||
            Bytes(code, code + length) != job.code) {
          ++failures;
        }
        uint8_t* image = nullptr;
        if (CV_DecodeABIC(code, length, &image, job.align, job.width, job.height, job.bilevel) !=
            1) {
          ++failures;
        }
        const int32_t pitch = pitch_of(job.width, job.align, job.bilevel);
        for (int32_t y = 0; y < job.height; ++y) {
          for (int32_t x = 0; x < job.width; ++x) {
            if (rawtest::pixel_at(job.raster.data(), pitch, job.bilevel, x, y) !=
                rawtest::pixel_at(image, pitch, job.bilevel, x, y)) {
              ++failures;
            }
          }
        }
        for (uint8_t* block : {code, image}) {
          // The handle is looked up while the block's address is still valid, before the unlock.
          // GlobalFree returns null when it has freed the block, so anything else counts as a
          // failure.
          const HGLOBAL handle = GlobalHandle(block);
          GlobalUnlock(handle);
          if (GlobalFree(handle) != nullptr) ++failures;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
