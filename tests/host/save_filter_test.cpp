// The save filter, driven through the codec class by a recording fake host.
#include <gtest/gtest.h>

#include <memory>

#include <abic/global_memory.h>
#include <abic/raw.h>
#include <corvane/codecs_abi.h>
#include "../support/fake_host.h"

namespace {

using namespace fake_host;

// One save of a bitmap into the in-memory file "out.abic".
struct Save {
  // Declared first because files and delegates are built on it: members are initialised in the
  // order they are declared, and both write their calls into this one log.
  CallLog log;
  FakeFiles files{log};
  BitmapHandle bitmap;
  RecordedDelegates delegates{&log};
  SAVEDISPATCH record;
  Codec codec;

  // A width x height bitmap of `bits` bits per pixel with every byte `fill` and palette entry 0
  // set to `entry0` (entry 1 its opposite for a bi-level bitmap).
  Save(int32_t width, int32_t height, int32_t bits, uint8_t fill, RgbQuad entry0)
      : bitmap(width, height, bits) {
    std::fill(bitmap.Pixels.begin(), bitmap.Pixels.end(), fill);
    if (bits == 1) {
      const RgbQuad palette[2] = {
          entry0, RgbQuad(255 - entry0.rgbRed, 255 - entry0.rgbGreen, 255 - entry0.rgbBlue)};
      EXPECT_EQ(bitmap.SetNewPalette(palette, 2), SUCCESS);
    } else {
      EXPECT_EQ(bitmap.CreateGrayPalette(), SUCCESS);
    }
    record.nBits = bits;
    // The record points at members of this same object, so a Save must stay where it was built:
    // the pointers of a copy would still lead to the first one.
    record.pBitmap = &bitmap;
    record.pszFile = "out.abic";
    record.pRedirects = &files;
    delegates.Install(record);
  }

  // Runs the save once and gives the filter's result. The two checks for leftovers apply to
  // failing saves as well, so a test of an error path gets them without asking.
  int32_t Run() {
    Interfaces::DefaultCodec& host_view = codec;
    const int64_t blocks = abic_live_global_blocks();
    const int32_t result = host_view.fltSave(&record);
    EXPECT_EQ(abic_live_global_blocks(), blocks) << "a global memory block was left";
    EXPECT_EQ(files.OpenStreams(), 0) << "a stream was left open";
    return result;
  }

  // Throws when the file was never created, so a test that allows for that looks at files.files
  // first.
  const Bytes& File() { return files.files.at("out.abic"); }
};

const RgbQuad kWhite(255, 255, 255);
const RgbQuad kBlack(0, 0, 0);

TEST(SaveFilter, AnotherDepthIsRefusedBeforeAnyCall) {
  Save save(8, 1, 1, 0, kWhite);
  // Only the record's depth changes; the bitmap stays at 1 bit. The empty log shows that the
  // refusal comes before SaveFileInit, so no Clean is expected either.
  save.record.nBits = 8;
  EXPECT_EQ(save.Run(), ERROR_BITS_PER_PIXEL);
  EXPECT_TRUE(save.log.empty());
  EXPECT_TRUE(save.files.files.empty());
}

TEST(SaveFilter, HostCallsComeInOrderAndTheFileIsTheCodeString) {
  Save save(8, 1, 1, 0x00, kWhite);
  EXPECT_EQ(save.Run(), SUCCESS);
  // The file is opened only after Init has succeeded, and Clean comes after the last row but
  // before the code goes out in a single 3-byte write.
  EXPECT_EQ(save.log, (CallLog{"Init", "Open out.abic 2 3 2", "Seek 0 0", "GetRows 0 flags 0",
                               "Clean", "Write 3", "Close"}));
  EXPECT_EQ(save.File(), (Bytes{0xFD, 0x58, 0x80}));
  EXPECT_EQ(save.delegates.cleanCalls, 1);
}

TEST(SaveFilter, DarkPaletteEntryZeroMakesTheRowsTurnOver) {
  struct Case {
    int32_t height;
    uint8_t fill;
    RgbQuad entry0;
    Bytes file;
  };
  // Named for the bits that are coded after any turning, not for the bits stored: 0xFF over a
  // black entry 0 is coded as zeros, and 0x00 over it as ones.
  const Bytes zero8x1 = {0xFD, 0x58, 0x80};
  const Bytes zero8x8 = {0xFF, 0x7F, 0xA6, 0x24};
  const Bytes ones8x8 = {0x25, 0x2E, 0x83, 0xC2, 0x62};
  // A rule by luma would give the opposite answer for both border cases: (127, 0, 0) is a dark
  // colour that counts as light, and (126, 255, 255) a bright one that counts as dark.
  const Case cases[] = {
      {1, 0xFF, kBlack, zero8x1},                  // ones on a dark entry 0 are light pixels
      {8, 0x00, kBlack, ones8x8},                  // zeros on a dark entry 0 are dark pixels
      {8, 0x00, RgbQuad(127, 0, 0), zero8x8},      // 127 counts as light
      {8, 0x00, RgbQuad(126, 255, 255), ones8x8},  // only red counts
      {8, 0xFF, kWhite, ones8x8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.height) + " rows, red " + std::to_string(c.entry0.rgbRed));
    Save save(8, c.height, 1, c.fill, c.entry0);
    EXPECT_EQ(save.Run(), SUCCESS);
    EXPECT_EQ(save.File(), c.file);
  }
}

TEST(SaveFilter, GreyRowsAreNeverTurnedOver) {
  Save save(8, 2, 4, 0x00, kWhite);
  save.bitmap.Palette.assign(16, kBlack);  // a dark entry 0 changes nothing in grey
  EXPECT_EQ(save.Run(), SUCCESS);
  uint8_t* block = nullptr;
  ASSERT_EQ(CV_DecodeABIC(save.File().data(), static_cast<int32_t>(save.File().size()), &block, 4,
                          8, 2, 0),
            1);
  // Eight 4-bit pixels take 4 bytes a row, so two rows are 8 bytes. Rows turned over would show as
  // 0xFF here.
  EXPECT_EQ(Bytes(block, block + 8), Bytes(8, 0x00));
  // The decoder gives a pointer into a global block; the handle is found from that pointer, and
  // the block is unlocked before it is freed.
  const HGLOBAL handle = GlobalHandle(block);
  GlobalUnlock(handle);
  GlobalFree(handle);
}

TEST(SaveFilter, ViewPerspectiveFourRequestsRowsBottomUp) {
  // A perspective of 0 is expected to act like TOP_LEFT.
  for (const int32_t perspective : {BOTTOM_LEFT, TOP_LEFT, 0}) {
    SCOPED_TRACE(perspective);
    Save save(16, 3, 1, 0x00, kWhite);
    save.bitmap.ViewPerspective = perspective;
    save.bitmap.Row(2)[0] = 0xF0;  // only stored row 2 has dark pixels
    EXPECT_EQ(save.Run(), SUCCESS);
    const bool bottomUp = perspective == BOTTOM_LEFT;
    // Entries 0 to 2 are Init, Open and Seek, so the three row requests are entries 3 to 5.
    const CallLog rows(save.log.begin() + 3, save.log.begin() + 6);
    const CallLog expected =
        bottomUp ? CallLog{"GetRows 2 flags 0", "GetRows 1 flags 0", "GetRows 0 flags 0"}
                 : CallLog{"GetRows 0 flags 0", "GetRows 1 flags 0", "GetRows 2 flags 0"};
    EXPECT_EQ(rows, expected);
    uint8_t* block = nullptr;
    ASSERT_EQ(CV_DecodeABIC(save.File().data(), static_cast<int32_t>(save.File().size()), &block, 4,
                            16, 3, 1),
              1);
    EXPECT_EQ(block[0], bottomUp ? 0xF0 : 0x00);  // the first row of the data
    // Rows of 16 pixels take 2 bytes but lie 4 bytes apart, so row 2 starts at byte 8. Bottom up,
    // stored row 2 is requested first and its 0xF0 lands at byte 0.
    EXPECT_EQ(block[8], bottomUp ? 0x00 : 0xF0);  // its last row
    const HGLOBAL handle = GlobalHandle(block);
    GlobalUnlock(handle);
    GlobalFree(handle);
  }
}

TEST(SaveFilter, FlagsLeftByInitStayInTheRecordAndReachGetRows) {
  Save save(8, 1, 1, 0x00, kWhite);
  // This value must not survive: Init replaces it with 0x55, which the log shows in decimal as 85.
  save.record.uFlags = 0x10;
  save.delegates.initFlags = 0x55;
  EXPECT_EQ(save.Run(), SUCCESS);
  EXPECT_EQ(save.record.uFlags, 0x55u);
  EXPECT_EQ(save.log[3], "GetRows 0 flags 85");
}

// SaveFileInit's result is "ready" from 1 up, not only at 1.
TEST(SaveFilter, AnInitResultOfTwoCountsAsReady) {
  Save save(8, 2, 1, 0x00, kWhite);
  save.delegates.initResult = 2;
  EXPECT_EQ(save.Run(), SUCCESS);
  Save plain(8, 2, 1, 0x00, kWhite);
  EXPECT_EQ(plain.Run(), SUCCESS);
  EXPECT_EQ(save.File(), plain.File());
}

// The callback and user data reach both delegates that take them, unchanged.
TEST(SaveFilter, CallbackAndUserDataArePassedUnchanged) {
  Save save(8, 2, 1, 0x00, kWhite);
  int user = 0;
  int callbackCalls = 0;
  save.record.pUserData = &user;
  // Returns its own running count, so the value that comes back shows that this very function was
  // reached.
  save.record.pfnCallback = [&](FILEINFO*, BitmapHandle*, uint8_t*, uint32_t, int32_t, int32_t,
                                void*) { return ++callbackCalls; };
  // Copies of the installed delegates are taken before both are replaced; the wrappers check their
  // arguments and then pass them on, so the save itself runs as usual.
  const auto init = save.record.SaveFileInit;
  const auto rows = save.record.SaveFileGetRows;
  int seen = 0;
  save.record.SaveFileInit = [&](BitmapHandle* b, BitmapHandle** o, int32_t bits, uint32_t* f,
                                 uint8_t** r, int32_t n, const FILEREADCALLBACK& cb, void* data,
                                 SAVEFILESTRUCT* sf) {
    EXPECT_EQ(data, &user);
    EXPECT_EQ(cb(nullptr, nullptr, nullptr, 0, 0, 0, nullptr), 1);  // the record's own callback
    ++seen;
    return init(b, o, bits, f, r, n, cb, data, sf);
  };
  save.record.SaveFileGetRows = [&](BitmapHandle* b, BitmapHandle* o, uint8_t* r, uint32_t i,
                                    int32_t n, uint32_t f, const FILEREADCALLBACK& cb, void* data,
                                    SAVEFILESTRUCT* sf) {
    EXPECT_EQ(data, &user);
    const int expected = callbackCalls + 1;  // read before the call, which counts itself
    EXPECT_EQ(cb(nullptr, nullptr, nullptr, 0, 0, 0, nullptr), expected);
    ++seen;
    return rows(b, o, r, i, n, f, cb, data, sf);
  };
  EXPECT_EQ(save.Run(), SUCCESS);
  // One Init and one GetRows for each of the two rows; the callback's results run 1, 2, 3.
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(callbackCalls, 3);  // only the checks above called it: the filter never does
}

// The cases stop the save at later and later steps. Clean runs once in each of them, Close only
// where a stream was opened, and nothing is written; once Open has succeeded the file exists, but
// empty.
TEST(SaveFilter, FailuresCleanUpOnceAndLeaveAnEmptyFile) {
  struct Case {
    const char* name;
    void (*setup)(Save&);
    int32_t result;
    CallLog log;
    bool fileExists;
  };
  // A depth of 4 gets as far as Init, where it does not suit the 1-bit bitmap, while 8 is refused
  // before any call. When row 2 fails, row 3 is not asked for.
  const Case cases[] = {
      {"init fails", [](Save& s) { s.delegates.initResult = 0; }, 0, {"Init", "Clean"}, false},
      {"init refuses the depth",
       [](Save& s) { s.record.nBits = 4; },
       ERROR_BITS_PER_PIXEL,
       {"Init", "Clean"},
       false},
      {"create",
       [](Save& s) { s.files.results["Open out.abic 2 3 2"] = INVALID_STREAM; },
       ERROR_FILE_CREATE,
       {"Init", "Open out.abic 2 3 2", "Clean"},
       false},
      {"seek",
       [](Save& s) { s.files.results["Seek 0 0"] = -1; },
       ERROR_FILE_SEEK,
       {"Init", "Open out.abic 2 3 2", "Seek 0 0", "Clean", "Close"},
       true},
      {"third row",
       [](Save& s) { s.delegates.failRow = 2; },
       0,
       {"Init", "Open out.abic 2 3 2", "Seek 0 0", "GetRows 0 flags 42", "GetRows 1 flags 42",
        "GetRows 2 flags 42", "Clean", "Close"},
       true},
      {"encode memory",
       [](Save&) { abic_fail_allocation(1); },
       ERROR_NO_MEMORY,
       {"Init", "Open out.abic 2 3 2", "Seek 0 0", "GetRows 0 flags 42", "GetRows 1 flags 42",
        "GetRows 2 flags 42", "GetRows 3 flags 42", "Clean", "Close"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Save save(8, 4, 1, 0x00, kWhite);
    save.delegates.initFlags = 0x2A;
    // Runs after the Save is complete, so an allocation failure it arms falls inside Run and not
    // while the bitmap is built.
    c.setup(save);
    EXPECT_EQ(save.Run(), c.result);
    // Disarms the allocation failure so that it cannot reach the next case.
    abic_fail_allocation(0);
    EXPECT_EQ(save.log, c.log);
    // What SaveFileInit left in the flags is stored back, however the save ends.
    EXPECT_EQ(save.record.uFlags, 0x2Au);
    EXPECT_EQ(save.delegates.cleanCalls, 1);
    ASSERT_EQ(save.files.files.count("out.abic"), c.fileExists ? 1u : 0u);
    if (c.fileExists) {
      EXPECT_TRUE(save.File().empty());
    }
  }
}

TEST(SaveFilter, ShortWriteGivesMinusFive) {
  Save save(8, 1, 1, 0x00, kWhite);
  // Results are looked up by the text of the logged call. The write of 3 bytes reports only 2, and
  // that counts as a failed write.
  save.files.results["Write 3"] = 2;
  EXPECT_EQ(save.Run(), ERROR_FILE_WRITE);
  EXPECT_EQ(save.log.back(), "Close");
  EXPECT_EQ(save.delegates.cleanCalls, 1);
}

TEST(SaveFilter, OutputBitmapOfAnotherShapeIsRefusedAfterClean) {
  struct Case {
    const char* name;
    void (*tamper)(BitmapHandle&);
  };
  const Case cases[] = {
      {"pitch", [](BitmapHandle& out) { out.BytesPerLine = 2; }},
      {"width", [](BitmapHandle& out) { out.Width = 40; }},
      {"height", [](BitmapHandle& out) { out.Height = 5; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Save save(8, 4, 1, 0x00, kWhite);
    auto tamper = c.tamper;
    save.record.SaveFileInit = [&save, tamper](BitmapHandle* bitmap, BitmapHandle** out,
                                               int32_t bits, uint32_t* flags, uint8_t** row,
                                               int32_t lines, const FILEREADCALLBACK& callback,
                                               void* user, SAVEFILESTRUCT* sf) {
      // This function takes the place of the recording delegate, so it has to log the call itself.
      save.log.push_back("Init");
      const int32_t r = SaveFileInit(bitmap, out, bits, flags, row, lines, callback, user, sf);
      // Changed only after SaveFileInit has made the output bitmap, so the filter meets a
      // successful Init whose bitmap does not fit the 8 x 4 one.
      tamper(**out);
      return r;
    };
    EXPECT_EQ(save.Run(), ERROR_BITS_PER_PIXEL);
    EXPECT_EQ(save.log, (CallLog{"Init", "Clean"}));
  }
}

TEST(SaveFilter, SaveOffsetIsVisitedButTheDataStartsAtTheFirstByte) {
  Save save(8, 1, 1, 0x00, kWhite);
  SAVEFILEOPTION option;
  option.Flags = SAVEFILE_USE_IFD;
  option.IFD = 100;
  save.record.pSaveFileOption = &option;
  EXPECT_EQ(save.Run(), SUCCESS);
  // Compared with a plain save there is one more seek, to 100, and the next one goes back to 0, so
  // the file is 3 bytes long with no gap before them.
  EXPECT_EQ(save.log, (CallLog{"Init", "Open out.abic 2 3 2", "Seek 100 0", "Seek 0 0",
                               "GetRows 0 flags 0", "Clean", "Write 3", "Close"}));
  EXPECT_EQ(save.File(), (Bytes{0xFD, 0x58, 0x80}));
}

TEST(SaveFilter, RecordsOfAnotherKindAreRefused) {
  Codec codec;
  LOADDISPATCH load;
  SAVEDISPATCH incomplete;
  // The depth is a valid one, so the refusal must come from the missing pointers and not from the
  // depth.
  incomplete.nBits = 1;  // no bitmap and no streams
  EXPECT_EQ(codec.fltSave(&load), ERROR_INVALID_DISPATCH);
  EXPECT_EQ(codec.fltSave(nullptr), ERROR_INVALID_DISPATCH);
  EXPECT_EQ(codec.fltSave(&incomplete), ERROR_INVALID_DISPATCH);
}

}  // namespace
