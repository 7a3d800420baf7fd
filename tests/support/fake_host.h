// A recording fake host: files in memory, a watched bitmap, and save delegates and a row callback
// that log every call into one list, so a test can check the order of the host calls and make any
// of them give another result.
#ifndef ABIC_TESTS_SUPPORT_FAKE_HOST_H
#define ABIC_TESTS_SUPPORT_FAKE_HOST_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <abic/global_memory_testing.h>
#include <corvane/codecs.h>

namespace fake_host {

using namespace Corvane::Kernel;
using namespace Corvane::Kernel::Codecs;
using Bytes = std::vector<uint8_t>;
using CallLog = std::vector<std::string>;

// Streams on named byte vectors. Each call is logged as text ("Open a 3 1 1", "Seek 0 2",
// "Read 3", "Write 3", "Close"); when `results` holds that text, the call does nothing and gives
// that value instead.
class FakeFiles : public KernelCodecsRedirects {
 public:
  explicit FakeFiles(CallLog& log) : log_(log) {}

  std::map<std::string, Bytes> files;
  std::map<std::string, int64_t> results;

  int32_t OpenStreams() const { return static_cast<int32_t>(streams_.size()); }

  StreamHandle Open(const char* name, int32_t mode, int32_t access, int32_t share) override {
    const std::string call = "Open " + std::string(name ? name : "(null)") + " " +
                             std::to_string(mode) + " " + std::to_string(access) + " " +
                             std::to_string(share);
    if (auto r = Logged(call)) return static_cast<StreamHandle>(*r);
    if (name == nullptr) return INVALID_STREAM;
    if (mode == OPEN_CREATE_ALWAYS) {
      files[name].clear();
    } else if (files.count(name) == 0) {
      return INVALID_STREAM;
    }
    streams_[next_] = {name, 0};
    return next_++;
  }

  int64_t Seek(StreamHandle stream, int64_t offset, int32_t origin) override {
    if (auto r = Logged("Seek " + std::to_string(offset) + " " + std::to_string(origin))) {
      return *r;
    }
    Stream& s = streams_.at(stream);
    const int64_t base = origin == SEEK_FROM_END       ? static_cast<int64_t>(files[s.name].size())
                         : origin == SEEK_FROM_CURRENT ? s.position
                                                       : 0;
    if (base + offset < 0) return -1;
    s.position = base + offset;
    return s.position;
  }

  int32_t Read(StreamHandle stream, void* buffer, int32_t count) override {
    if (auto r = Logged("Read " + std::to_string(count))) return static_cast<int32_t>(*r);
    Stream& s = streams_.at(stream);
    const Bytes& data = files[s.name];
    const int64_t available = std::max<int64_t>(0, static_cast<int64_t>(data.size()) - s.position);
    const auto moved = static_cast<int32_t>(std::min<int64_t>(count, available));
    if (moved > 0) std::memcpy(buffer, data.data() + s.position, static_cast<size_t>(moved));
    s.position += moved;
    return moved;
  }

  int32_t Write(StreamHandle stream, const void* buffer, int32_t count) override {
    if (auto r = Logged("Write " + std::to_string(count))) return static_cast<int32_t>(*r);
    Stream& s = streams_.at(stream);
    Bytes& data = files[s.name];
    if (data.size() < static_cast<size_t>(s.position + count)) {
      data.resize(static_cast<size_t>(s.position + count));
    }
    std::memcpy(data.data() + s.position, buffer, static_cast<size_t>(count));
    s.position += count;
    return count;
  }

  int32_t Close(StreamHandle stream) override {
    log_.push_back("Close");
    return streams_.erase(stream) == 1 ? 1 : 0;
  }

 private:
  struct Stream {
    std::string name;
    int64_t position;
  };

  std::optional<int64_t> Logged(const std::string& call) {
    log_.push_back(call);
    const auto it = results.find(call);
    if (it == results.end()) return std::nullopt;
    return it->second;
  }

  CallLog& log_;
  std::map<StreamHandle, Stream> streams_;
  StreamHandle next_ = 3;
};

// A bitmap whose palette calls are logged with the nColors they find ("SetNewPalette 2 nColors=2",
// "CreateGrayPalette nColors=16"); `paletteResult` set makes them give it without changing
// anything.
class WatchedBitmap : public BitmapHandle {
 public:
  WatchedBitmap(CallLog& log, int32_t width, int32_t height, int32_t bits)
      : BitmapHandle(width, height, bits), log_(&log) {}

  std::optional<int32_t> paletteResult;

  int32_t SetNewPalette(const RgbQuad* palette, uint32_t count) override {
    log_->push_back("SetNewPalette " + std::to_string(count) +
                    " nColors=" + std::to_string(nColors));
    if (paletteResult) return *paletteResult;
    return BitmapHandle::SetNewPalette(palette, count);
  }
  int32_t CreateGrayPalette() override {
    log_->push_back("CreateGrayPalette nColors=" + std::to_string(nColors));
    if (paletteResult) return *paletteResult;
    return BitmapHandle::CreateGrayPalette();
  }

 private:
  CallLog* log_;
};

// A row callback that logs "Row <index> flags <flags> lines <count>", keeps a copy of each row and
// gives `stopResult` for row `stopAt`.
struct RowCollector {
  explicit RowCollector(CallLog* l) : log(l) {}
  CallLog* log;
  std::vector<Bytes> rows;
  int32_t stopAt = -1;
  int32_t stopResult = 0;

  FILEREADCALLBACK Callback() {
    return [this](FILEINFO*, BitmapHandle* bitmap, uint8_t* row, uint32_t flags, int32_t index,
                  int32_t lines, void*) {
      log->push_back("Row " + std::to_string(index) + " flags " + std::to_string(flags) +
                     " lines " + std::to_string(lines));
      rows.emplace_back(row, row + bitmap->BytesPerLine);
      return index == stopAt ? stopResult : SUCCESS;
    };
  }
};

// Wraps a save record's delegates so that each call is logged ("Init", "GetRows <index> flags
// <flags>", "Clean") before the ready-made delegate runs. `initResult` replaces Init's result
// (Init still runs, so Clean has something to release), `failRow` makes the GetRows call for that
// row index give `failResult`, and `initFlags` is what Init leaves in the flags.
struct RecordedDelegates {
  explicit RecordedDelegates(CallLog* l) : log(l) {}
  CallLog* log;
  std::optional<int32_t> initResult;
  std::optional<uint32_t> initFlags;
  int64_t failRow = -1;
  int32_t failResult = 0;
  int32_t cleanCalls = 0;

  void Install(SAVEDISPATCH& save) {
    save.SaveFileInit = [this](BitmapHandle* bitmap, BitmapHandle** out, int32_t bits,
                               uint32_t* flags, uint8_t** row, int32_t lines,
                               const FILEREADCALLBACK& callback, void* user, SAVEFILESTRUCT* sf) {
      log->push_back("Init");
      int32_t r = SaveFileInit(bitmap, out, bits, flags, row, lines, callback, user, sf);
      if (initFlags) *flags = *initFlags;
      return initResult ? *initResult : r;
    };
    save.SaveFileGetRows =
        [this](BitmapHandle* bitmap, BitmapHandle* out, uint8_t* row, uint32_t index, int32_t lines,
               uint32_t flags, const FILEREADCALLBACK& callback, void* user, SAVEFILESTRUCT* sf) {
          log->push_back("GetRows " + std::to_string(index) + " flags " + std::to_string(flags));
          if (static_cast<int64_t>(index) == failRow) return failResult;
          return SaveFileGetRows(bitmap, out, row, index, lines, flags, callback, user, sf);
        };
    save.SaveFileClean = [this](BitmapHandle* bitmap, BitmapHandle** out, uint32_t* flags,
                                uint8_t** row, SAVEFILESTRUCT* sf) {
      log->push_back("Clean");
      ++cleanCalls;
      SaveFileClean(bitmap, out, flags, row, sf);
    };
  }
};

// Bit x of a bi-level row, leftmost pixel in the most significant bit.
inline bool Pixel(const uint8_t* row, int32_t x) {
  return (row[x / 8] >> (7 - x % 8)) & 1;
}
// The 4-bit value x of a grey row, even x in the high nibble.
inline int32_t Grey(const uint8_t* row, int32_t x) {
  return x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0F;
}

}  // namespace fake_host

#endif
