// Bad and borderline arguments at the library's C boundary, each with the result it must give:
// sizes and alignments that no image can have or whose sizes overflow, null and short buffers,
// images without pixels, capacities too small for the code string, and handles that are no
// blocks. Every row also shows that no block outlives the call unless it was handed out, and that
// refused calls allocate nothing.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <abic/bytestring.h>
#include <abic/coder.h>
#include <abic/common.h>
#include <abic/global_memory.h>
#include <abic/global_memory_testing.h>
#include <abic/raw.h>

namespace {

// What a call gave: its result, the block it handed out (null for none), and the length it
// reported where there is one.
struct Got {
  int64_t result = 0;
  uint8_t* block = nullptr;
  int64_t length = 0;
};

constexpr int64_t kAny = INT64_MIN;  // the length is not fixed by the contract
constexpr int64_t kNoBlock = -1;     // the output address must be null

struct Want {
  int64_t result;
  int64_t block_size = kNoBlock;  // size of the handed-out block, or kNoBlock
  int64_t length = kAny;
  bool allocates = true;  // false: the call must be refused before any allocation
};

struct Case {
  const char* name;
  std::function<Got()> call;
  Want want;
};

uint8_t data[64] = {0x12, 0x34, 0x56, 0x78};

Got decode(const uint8_t* input, int32_t length, int32_t align, int32_t width, int32_t height,
           int32_t bilevel) {
  Got g;
  g.block = reinterpret_cast<uint8_t*>(&g);  // must be overwritten
  g.result = CV_DecodeABIC(input, length, &g.block, align, width, height, bilevel);
  g.length = kAny;
  return g;
}

Got encode(const uint8_t* input, int32_t align, int32_t width, int32_t height, int32_t bilevel) {
  Got g;
  g.block = reinterpret_cast<uint8_t*>(&g);
  int32_t length = -77;
  g.result = CV_EncodeABIC(input, align, width, height, &g.block, &length, bilevel);
  g.length = length;
  return g;
}

// A 32 x 1 row of alternating pixels: its code string is 5 bytes, one more than the row.
uint8_t alternating[4] = {0x55, 0x55, 0x55, 0x55};
uint8_t one_black_pixel[1] = {0x80};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      // CV_DecodeABIC: arguments no image can have are refused.
      {"decode: nAlign 0", [] { return decode(data, 4, 0, 8, 8, 1); }, {-1, kNoBlock, kAny, false}},
      {"decode: nAlign -4",
       [] { return decode(data, 4, -4, 8, 8, 1); },
       {-1, kNoBlock, kAny, false}},
      {"decode: nAlign INT_MAX",
       [] { return decode(data, 4, INT_MAX, 8, 8, 1); },
       {-1, kNoBlock, kAny, false}},
      {"decode: nWidth -1",
       [] { return decode(data, 4, 4, -1, 8, 1); },
       {-1, kNoBlock, kAny, false}},
      {"decode: nHeight INT_MIN",
       [] { return decode(data, 4, 4, 8, INT_MIN, 0); },
       {-1, kNoBlock, kAny, false}},
      {"decode: nWidth INT_MAX",
       [] { return decode(data, 4, 1, INT_MAX, 1, 1); },
       {-1, kNoBlock, kAny, false}},
      {"decode: raster beyond 2 GiB",
       [] { return decode(data, 4, 4, 524288, 32768, 1); },
       {-1, kNoBlock, kAny, false}},
      {"decode: grey plane stack beyond 2 GiB",
       [] { return decode(data, 4, 4, 524288, 8192, 0); },
       {-1, kNoBlock, kAny, false}},
      {"decode: null data with a length",
       [] { return decode(nullptr, 5, 4, 8, 8, 1); },
       {-1, kNoBlock, kAny, false}},
      {"decode: null ppOutputData",
       [] {
         return Got{CV_DecodeABIC(data, 4, nullptr, 4, 8, 8, 1), nullptr, kAny};
       },
       {-1, kNoBlock, kAny, false}},
      // CV_DecodeABIC: short and missing data is no failure, and images without pixels are fine.
      {"decode: null data of length 0", [] { return decode(nullptr, 0, 4, 40, 3, 1); }, {1, 24}},
      {"decode: 1 byte for 64 x 64", [] { return decode(data, 1, 1, 64, 64, 1); }, {1, 512}},
      {"decode: 1 byte for a grey 5 x 3", [] { return decode(data, 1, 2, 5, 3, 0); }, {1, 12}},
      {"decode: width 0", [] { return decode(data, 4, 4, 0, 10, 1); }, {1, 0}},
      {"decode: grey height 0", [] { return decode(data, 4, 4, 10, 0, 0); }, {1, 0}},
      // A negative length holds no byte: the image decodes from zeros, as from no data.
      {"decode: nLength -1", [] { return decode(data, -1, 4, 8, 8, 1); }, {1, 32}},
      {"decode: null data of length -5", [] { return decode(nullptr, -5, 1, 8, 2, 0); }, {1, 8}},
      {"checked decode: nLength -1",
       [] {
         Got g;
         g.result = CV_DecodeABICChecked(data, -1, &g.block, 4, 8, 8, 1);
         g.length = kAny;
         return g;
       },
       {-1, kNoBlock, kAny, false}},

      // CV_EncodeABIC: refused arguments leave the output length 0.
      {"encode: nAlign 0", [] { return encode(data, 0, 8, 8, 1); }, {-1, kNoBlock, 0, false}},
      {"encode: nHeight -1", [] { return encode(data, 4, 8, -1, 1); }, {-1, kNoBlock, 0, false}},
      {"encode: grey 4 x nWidth overflows",
       [] { return encode(data, 1, 1 << 29, 1, 0); },
       {-1, kNoBlock, 0, false}},
      {"encode: grey 4 x nHeight overflows",
       [] { return encode(data, 1, 1, 1 << 29, 0); },
       {-1, kNoBlock, 0, false}},
      {"encode: null raster with pixels",
       [] { return encode(nullptr, 4, 8, 1, 1); },
       {-1, kNoBlock, 0, false}},
      {"encode: null ppOutputData",
       [] {
         int32_t length = -77;
         return Got{CV_EncodeABIC(data, 4, 8, 8, nullptr, &length, 1), nullptr, length};
       },
       {-1, kNoBlock, -77, false}},
      {"encode: null pnLength",
       [] {
         uint8_t sentinel = 0;
         uint8_t* out = &sentinel;
         const int32_t r = CV_EncodeABIC(data, 4, 8, 8, &out, nullptr, 1);
         // The output address is left as it was.
         return Got{out == &sentinel ? r : -100, nullptr, kAny};
       },
       {-1, kNoBlock, kAny, false}},
      // CV_EncodeABIC: code strings longer than the coded raster, and images without pixels,
      // still come out whole.
      {"encode: 32 x 1 alternating needs 5 bytes in a 4-byte raster",
       [] { return encode(alternating, 4, 32, 1, 1); },
       {1, 5, 5}},
      {"encode: 1 x 1 at nAlign 1 needs 2 bytes in a 1-byte raster",
       [] { return encode(one_black_pixel, 1, 1, 1, 1); },
       {1, 2, 2}},
      {"encode: null raster without pixels", [] { return encode(nullptr, 4, 0, 5, 1); }, {1, 2, 2}},
      {"encode: grey height 0", [] { return encode(data, 4, 7, 0, 0); }, {1, 2, 2}},

      // abic_encode: an output buffer too small gets what fits and the buffer-full result.
      {"abic_encode: capacity 0 and no buffer",
       [] {
         int32_t length = 0;
         return Got{abic_encode(one_black_pixel, 1, 1, 1, nullptr, &length), nullptr, length};
       },
       {ABIC_ERR_BUFFER_FULL, kNoBlock, 0}},
      {"abic_encode: negative capacity and no buffer",
       [] {
         int32_t length = -9;
         return Got{abic_encode(one_black_pixel, 1, 1, 1, nullptr, &length), nullptr, length};
       },
       {ABIC_ERR_BUFFER_FULL, kNoBlock, 0}},
      {"abic_encode: capacity 1 for a 2-byte code string",
       [] {
         uint8_t out[2] = {0xEE, 0xEE};
         int32_t length = 1;
         const int32_t r = abic_encode(one_black_pixel, 1, 1, 1, out, &length);
         // The byte after the capacity is never written.
         return Got{out[1] == 0xEE ? r : -100, nullptr, length};
       },
       {ABIC_ERR_BUFFER_FULL, kNoBlock, 1}},
      {"abic_decode: no data",
       [] {
         uint8_t raster[4] = {};
         return Got{abic_decode(nullptr, 0, raster, 4, 20, 1), nullptr, kAny};
       },
       {0}},

      // The byte string at its limits.
      {"bytestring_put: no room",
       [] {
         bytestring b;
         bytestring_init(&b, nullptr, 0, 0);
         bytestring_put(&b, 0x42);
         bytestring_put(&b, 0x43);
         return Got{b.refused, nullptr, b.bufcount};
       },
       {2, kNoBlock, 0}},
      {"bytestring_get: nothing held",
       [] {
         bytestring b;
         bytestring_init(&b, nullptr, 0, 0);
         return Got{bytestring_get(&b), nullptr, b.bufpos};
       },
       {0, kNoBlock, 0}},

      // Global memory blocks: what is no block is answered, never followed.
      {"GlobalAlloc: unknown flag",
       [] {
         return Got{GlobalAlloc(0x40, 16) == nullptr, nullptr, kAny};
       },
       {1, kNoBlock, kAny, false}},
      {"GlobalLock: null",
       [] { return Got{GlobalLock(nullptr) == nullptr}; },
       {1, kNoBlock, kAny, false}},
      {"GlobalLock: an address that is no block",
       [] { return Got{GlobalLock(data) == nullptr}; },
       {1, kNoBlock, kAny, false}},
      {"GlobalHandle: inside a block",
       [] {
         const HGLOBAL h = GlobalAlloc(GMEM_FIXED, 16);
         auto* p = static_cast<uint8_t*>(GlobalLock(h));
         const bool refused = GlobalHandle(p + 1) == nullptr;
         GlobalUnlock(h);
         GlobalFree(h);
         return Got{refused};
       },
       {1}},
      {"GlobalFree: an address that is no block",
       [] { return Got{GlobalFree(data) == data}; },
       {1, kNoBlock, kAny, false}},
      {"GlobalFree: twice",
       [] {
         const HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 8);
         const bool first = GlobalFree(h) == nullptr;
         return Got{first && GlobalFree(h) == h};
       },
       {1}},
      {"GlobalReAlloc: a fixed block cannot grow in place",
       [] {
         const HGLOBAL h = GlobalAlloc(GMEM_FIXED, 8);
         const bool refused = GlobalReAlloc(h, 64, GMEM_FIXED) == nullptr;
         const bool kept = GlobalSize(h) == 8;
         GlobalFree(h);
         return Got{refused && kept};
       },
       {1}},
      {"GlobalSize and GlobalUnlock: null",
       [] { return Got{GlobalSize(nullptr) == 0 && GlobalUnlock(nullptr) == 0}; },
       {1, kNoBlock, kAny, false}},
  };
  return table;
}

TEST(ApiBoundary, EachBadOrBorderlineArgumentGivesItsResult) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const int64_t blocks_before = abic_live_global_blocks();
    const int64_t scratch_before = abic_live_scratch_buffers();
    const int64_t allocations_before = abic_allocation_count();
    const Got got = c.call();
    EXPECT_EQ(got.result, c.want.result);
    if (c.want.length != kAny) {
      EXPECT_EQ(got.length, c.want.length);
    }
    if (!c.want.allocates) {
      EXPECT_EQ(abic_allocation_count(), allocations_before);
    }
    if (c.want.block_size == kNoBlock) {
      EXPECT_EQ(got.block, nullptr);
    } else if (got.block == nullptr) {
      ADD_FAILURE() << "no block handed out";
    } else {
      const HGLOBAL handle = GlobalHandle(got.block);
      ASSERT_NE(handle, nullptr) << "the output address is no block";
      EXPECT_EQ(GlobalSize(handle), static_cast<size_t>(c.want.block_size));
      GlobalUnlock(handle);
      EXPECT_EQ(GlobalFree(handle), nullptr);
    }
    EXPECT_EQ(abic_live_global_blocks(), blocks_before);
    EXPECT_EQ(abic_live_scratch_buffers(), scratch_before);
  }
}

}  // namespace
