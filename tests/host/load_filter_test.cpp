// The load filter, driven through the codec class by a recording fake host.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include <abic/coder.h>
#include <abic/common.h>
#include <abic/raw.h>

#include <corvane/codecs_abi.h>
#include "../support/fake_host.h"

namespace {

using namespace fake_host;

// One load of the in-memory file "a.abic" into a watched bitmap.
struct Load {
  CallLog log;
  FakeFiles files{log};
  FILEINFO info;
  std::unique_ptr<WatchedBitmap> bitmap;
  RowCollector rows{&log};
  LOADDISPATCH record;
  Codec codec;

  Load(int32_t width, int32_t height, int32_t bits, Bytes data = {0xFD, 0x58, 0x80}) {
    files.files["a.abic"] = std::move(data);
    info.Format = FILE_ABIC;
    bitmap = std::make_unique<WatchedBitmap>(log, width, height, bits);
    record.pFileInfo = &info;
    record.pszFile = "a.abic";
    record.pRedirects = &files;
    record.pBitmap = bitmap.get();
    record.pfnCallback = rows.Callback();
  }

  int32_t Run() {
    Interfaces::DefaultCodec& host_view = codec;  // the host knows only the base class
    const int64_t blocks = abic_live_global_blocks();
    const int32_t result = host_view.fltLoad(&record);
    EXPECT_EQ(abic_live_global_blocks(), blocks) << "a global memory block was left";
    EXPECT_EQ(files.OpenStreams(), 0) << "a stream was left open";
    return result;
  }
};

TEST(LoadFilter, OneWhiteRowFromTheCodeStringOfAnAllZeroRaster) {
  for (const int32_t format : {FILE_ABIC, FILE_ABIC_ALT}) {
    Load load(8, 1, 1);
    load.info.Format = format;
    EXPECT_EQ(load.Run(), SUCCESS);
    EXPECT_EQ(load.log, (CallLog{"Open a.abic 3 1 1", "SetNewPalette 2 nColors=2", "Seek 0 2",
                                 "Seek 0 0", "Read 3", "Row 0 flags 15 lines 1", "Close"}));
    ASSERT_EQ(load.bitmap->Palette.size(), 2u);
    EXPECT_EQ(load.bitmap->Palette[0], RgbQuad(255, 255, 255));
    EXPECT_EQ(load.bitmap->Palette[1], RgbQuad(0, 0, 0));
    EXPECT_EQ(load.bitmap->nColors, 2u);
    ASSERT_EQ(load.rows.rows.size(), 1u);
    EXPECT_EQ(load.rows.rows[0], (Bytes{0, 0, 0, 0}));
  }
}

TEST(LoadFilter, RowFlagsMarkTheFirstAndLastRows) {
  Load load(8, 3, 1, {});  // no data at all still gives every row
  EXPECT_EQ(load.Run(), SUCCESS);
  EXPECT_EQ(load.log, (CallLog{"Open a.abic 3 1 1", "SetNewPalette 2 nColors=2", "Seek 0 2",
                               "Seek 0 0", "Read 0", "Row 0 flags 7 lines 1",
                               "Row 1 flags 3 lines 1", "Row 2 flags 11 lines 1", "Close"}));
}

TEST(LoadFilter, CallbackStopsTheLoad) {
  Load load(16, 10, 1);
  load.rows.stopAt = 5;
  load.rows.stopResult = 0;
  EXPECT_EQ(load.Run(), 0);
  EXPECT_EQ(load.rows.rows.size(), 6u);
  EXPECT_EQ(load.log.back(), "Close");
  EXPECT_EQ(load.log[load.log.size() - 2], "Row 5 flags 3 lines 1");

  Load other(16, 10, 1);
  other.rows.stopAt = 9;
  other.rows.stopResult = -123;  // any code passes through unchanged
  EXPECT_EQ(other.Run(), -123);
  EXPECT_EQ(other.rows.rows.size(), 10u);
}

TEST(LoadFilter, GreyTargetGetsTheRampAndGreyRows) {
  Load load(5, 2, 4, {});
  EXPECT_EQ(load.Run(), SUCCESS);
  EXPECT_EQ(load.log[1], "CreateGrayPalette nColors=16");
  ASSERT_EQ(load.bitmap->Palette.size(), 16u);
  EXPECT_EQ(load.bitmap->Palette[15], RgbQuad(255, 255, 255));
  ASSERT_EQ(load.rows.rows.size(), 2u);
  EXPECT_EQ(load.rows.rows[0].size(), 4u);  // byte_pitch(4 x 5, 4)
}

TEST(LoadFilter, FailuresGiveTheirCodeAndReleaseEverything) {
  struct Case {
    const char* name;
    void (*setup)(Load&);
    int32_t result;
    CallLog log;
  };
  const CallLog opened = {"Open a.abic 3 1 1", "SetNewPalette 2 nColors=2", "Seek 0 2", "Seek 0 0"};
  const Case cases[] = {
      {"format", [](Load& l) { l.info.Format = 187; }, ERROR_FILE_FORMAT, {}},
      {"no name", [](Load& l) { l.record.pszFile = nullptr; }, ERROR_NO_FILE_NAME, {}},
      {"open",
       [](Load& l) { l.files.results["Open a.abic 3 1 1"] = INVALID_STREAM; },
       ERROR_FILE_OPEN,
       {"Open a.abic 3 1 1"}},
      {"palette",
       [](Load& l) { l.bitmap->paletteResult = -1; },
       -1,
       {"Open a.abic 3 1 1", "SetNewPalette 2 nColors=2", "Close"}},
      {"seek to end",
       [](Load& l) { l.files.results["Seek 0 2"] = -1; },
       ERROR_NO_MEMORY,
       {opened[0], opened[1], opened[2], opened[3], "Close"}},
      {"2 GiB",
       [](Load& l) { l.files.results["Seek 0 2"] = int64_t{1} << 31; },
       ERROR_NO_MEMORY,
       {opened[0], opened[1], opened[2], opened[3], "Close"}},
      {"short read",
       [](Load& l) { l.files.results["Read 3"] = 2; },
       ERROR_FILE_READ,
       {opened[0], opened[1], opened[2], opened[3], "Read 3", "Close"}},
      {"long read",
       [](Load& l) { l.files.results["Read 3"] = 4; },
       ERROR_FILE_READ,
       {opened[0], opened[1], opened[2], opened[3], "Read 3", "Close"}},
      // The row buffer, the input buffer and the decoded block are the 1st, 2nd and 3rd
      // allocations, all through the allocation gate.
      {"row buffer memory",
       [](Load&) { abic_fail_allocation(1); },
       ERROR_NO_MEMORY,
       {"Open a.abic 3 1 1", "Close"}},
      {"input buffer memory",
       [](Load&) { abic_fail_allocation(2); },
       ERROR_NO_MEMORY,
       {opened[0], opened[1], opened[2], opened[3], "Close"}},
      {"decode memory",
       [](Load&) { abic_fail_allocation(3); },
       ERROR_NO_MEMORY,
       {opened[0], opened[1], opened[2], opened[3], "Read 3", "Close"}},
      // Targets whose rows the decoded raster cannot fill are refused before the file is opened.
      {"8 bits", [](Load& l) { l.bitmap->BitsPerPixel = 8; }, ERROR_BITS_PER_PIXEL, {}},
      {"pitch", [](Load& l) { l.bitmap->BytesPerLine = 8; }, ERROR_BITS_PER_PIXEL, {}},
      {"grey pitch",
       [](Load& l) {
         l.bitmap->BitsPerPixel = 4;  // 9 grey pixels need 8 bytes a row, the bitmap has 4
         l.bitmap->Width = 9;
       },
       ERROR_BITS_PER_PIXEL,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load load(8, 2, 1);
    c.setup(load);
    EXPECT_EQ(load.Run(), c.result);
    abic_fail_allocation(0);
    EXPECT_EQ(load.log, c.log);
    EXPECT_TRUE(load.rows.rows.empty());
  }
}

// The callback gets the record's own file information and user data, and is the record's own.
TEST(LoadFilter, FileInfoUserDataAndCallbackArePassedUnchanged) {
  Load load(8, 2, 1);
  int user = 0;
  load.record.pUserData = &user;
  int calls = 0;
  load.record.pfnCallback = [&](FILEINFO* info, BitmapHandle* bitmap, uint8_t*, uint32_t, int32_t,
                                int32_t, void* data) {
    ++calls;
    EXPECT_EQ(info, &load.info);
    EXPECT_EQ(bitmap, load.bitmap.get());
    EXPECT_EQ(data, &user);
    return SUCCESS;
  };
  EXPECT_EQ(load.Run(), SUCCESS);
  EXPECT_EQ(calls, 2);
}

TEST(LoadFilter, DataOffsetIsComputedButTheDataStartsAtTheFirstByte) {
  Load load(8, 1, 1);
  LOADFILEOPTION option;
  option.Flags = LOADFILE_USE_IFD;
  option.IFD = 7;
  LOADINFO info;
  info.Offset = 5;
  load.record.pLoadFileOption = &option;
  load.record.bUseLoadInfo = true;
  load.record.pLoadInfo = &info;
  EXPECT_EQ(load.Run(), SUCCESS);
  EXPECT_EQ(load.log,
            (CallLog{"Open a.abic 3 1 1", "SetNewPalette 2 nColors=2", "Seek 0 2", "Seek 0 0",
                     "Read 3", "Seek 12 0", "Row 0 flags 15 lines 1", "Close"}));
  ASSERT_EQ(load.rows.rows.size(), 1u);
  EXPECT_EQ(load.rows.rows[0], (Bytes{0, 0, 0, 0}));
}

TEST(LoadFilter, RecordsOfAnotherKindAreRefused) {
  Codec codec;
  SAVEDISPATCH save;
  LOADDISPATCH incomplete;  // no file information, bitmap, streams or callback
  EXPECT_EQ(codec.fltLoad(&save), ERROR_INVALID_DISPATCH);
  EXPECT_EQ(codec.fltLoad(nullptr), ERROR_INVALID_DISPATCH);
  EXPECT_EQ(codec.fltLoad(&incomplete), ERROR_INVALID_DISPATCH);
}

}  // namespace

namespace {

// The code string of a 40 x 30 bi-level page with a few marks, through the raw encode.
Bytes PageCode() {
  std::vector<uint8_t> raster(8 * 30, 0);
  for (int y = 5; y < 25; y += 3) raster[static_cast<size_t>(y) * 8 + 1] = 0x3C;
  uint8_t* block = nullptr;
  int32_t length = 0;
  EXPECT_EQ(CV_EncodeABIC(raster.data(), 4, 40, 30, &block, &length, 1), 1);
  Bytes code(block, block + length);
  abic_free(block);
  return code;
}

// Only LOADFILE_CHECKED changes what a short file gives: with any other option bit, alone or all
// of them at once, an empty or cut file passes all Height rows and gives 1, as with none, and
// its rows are those of the same data loaded without options.
TEST(LoadFilter, EveryOtherOptionBitLeavesAShortFileAtAllRowsAndSuccess) {
  const Bytes code = PageCode();
  std::vector<uint32_t> flag_sets{0, ~LOADFILE_CHECKED};
  for (int bit = 0; bit < 32; ++bit) {
    if ((uint32_t{1} << bit) != LOADFILE_CHECKED) flag_sets.push_back(uint32_t{1} << bit);
  }
  for (const size_t cut : {size_t{0}, size_t{1}, code.size() / 2, code.size() - 1}) {
    const Bytes data(code.begin(), code.begin() + static_cast<ptrdiff_t>(cut));
    Load plain(40, 30, 1, data);
    ASSERT_EQ(plain.Run(), SUCCESS) << cut;
    ASSERT_EQ(plain.rows.rows.size(), 30u) << cut;
    for (const uint32_t flags : flag_sets) {
      SCOPED_TRACE(testing::Message() << "cut " << cut << ", flags 0x" << std::hex << flags);
      LOADFILEOPTION option;
      option.Flags = flags;
      Load load(40, 30, 1, data);
      load.record.pLoadFileOption = &option;
      EXPECT_EQ(load.Run(), SUCCESS);
      EXPECT_EQ(load.rows.rows, plain.rows.rows);
    }
  }
}

TEST(LoadFilter, ACheckedLoadRefusesCutDataAndReadsNoMoreThanTheImageCanUse) {
  const Bytes code = PageCode();
  LOADFILEOPTION checked;
  checked.Flags = LOADFILE_CHECKED;

  // Whole data: the rows of the plain load.
  Load plain(40, 30, 1, code);
  ASSERT_EQ(plain.Run(), SUCCESS);
  Load whole(40, 30, 1, code);
  whole.record.pLoadFileOption = &checked;
  ASSERT_EQ(whole.Run(), SUCCESS);
  EXPECT_EQ(whole.rows.rows, plain.rows.rows);

  // Cut data: the load fails as the coder does, before any row reaches the host.
  for (const size_t cut : {size_t{0}, size_t{1}, code.size() / 2, code.size() - 1}) {
    Load load(40, 30, 1, Bytes(code.begin(), code.begin() + static_cast<ptrdiff_t>(cut)));
    load.record.pLoadFileOption = &checked;
    EXPECT_EQ(load.Run(), FAILURE) << cut;
    EXPECT_TRUE(load.rows.rows.empty()) << cut;
    EXPECT_EQ(abic_last_decode_status(), ABIC_ERR_TRUNCATED) << cut;
  }

  // A file far longer than any code string of the image: only the encode bound and a little
  // more is read, and the rows are those of the whole data.
  Bytes longer = code;
  longer.resize(1 << 20, 0x5A);
  Load load(40, 30, 1, longer);
  load.record.pLoadFileOption = &checked;
  ASSERT_EQ(load.Run(), SUCCESS);
  EXPECT_EQ(load.rows.rows, plain.rows.rows);
  EXPECT_EQ(abic_last_decode_status(), ABIC_ERR_TRAILING_DATA);
  const std::string read = "Read " + std::to_string(abic_encode_bound(40, 30) + 16);
  EXPECT_NE(std::find(load.log.begin(), load.log.end(), read), load.log.end());
}

}  // namespace
