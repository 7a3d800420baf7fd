// Output names claimed once: the compact tables with which every road through many files (a
// manifest, a list of files, a document's pages) keeps a row's ABIC file and output name in a few
// bytes a row, so that no row's output replaces another row's ABIC file or output, and small
// helpers on names and files.
#ifndef ABIC_ARCHIVE_NAMES_H
#define ABIC_ARCHIVE_NAMES_H

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace abic::archive {

// `text` in lower case (ASCII letters alone), for names of formats and extensions.
inline std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The size of a regular file, or -1 for anything else or a path that cannot be read.
inline int64_t file_size(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size)
                                                               : -1;
}

// The device and inode of a file, through links.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
};

inline bool file_id(const std::string& path, FileId& id) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  id = {st.st_dev, st.st_ino};
  return true;
}

// 64 bits that stand for a key in the tables below, never 0 (which marks an empty slot).
inline uint64_t mix(uint64_t a, uint64_t b) {
  uint64_t h = a * 0x9E3779B97F4A7C15u ^ (b + 0x632BE59BD9B4E019u + (a << 6) + (a >> 2));
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9u;
  h ^= h >> 29;
  return h == 0 ? 1 : h;
}

inline uint64_t key_of(const FileId& id) {
  return mix(static_cast<uint64_t>(id.dev), static_cast<uint64_t>(id.ino));
}

inline uint64_t key_of(std::string_view name) {
  uint64_t h = 0xCBF29CE484222325u;  // FNV-1a, then mixed
  for (unsigned char c : name) h = (h ^ c) * 0x100000001B3u;
  return mix(h, name.size());
}

// Each row's ABIC file, by the first line that names it: 12 bytes a row at most while the rows
// are read, fewer once rows of the same file are merged. A file stands as a 64-bit key of its
// device and inode; two files of one key (about one chance in 2^64 a row) would only make a row
// be refused as if its output were another row's ABIC file, never an ABIC file be replaced.
class InputFiles {
 public:
  void add(const FileId& id, size_t line) {
    const uint64_t key = key_of(id);
    entries_.push_back({static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(key),
                        static_cast<uint32_t>(line)});
  }
  // Sorts the entries and keeps the first line of each file; call once every row is added.
  void seal() {
    std::sort(entries_.begin(), entries_.end());
    entries_.erase(
        std::unique(entries_.begin(), entries_.end(),
                    [](const Entry& a, const Entry& b) { return a[0] == b[0] && a[1] == b[1]; }),
        entries_.end());
    entries_.shrink_to_fit();
  }
  // The line of the row that reads this file, or 0.
  size_t line_of(const FileId& id) const {
    const uint64_t key = key_of(id);
    const Entry probe = {static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(key), 0};
    auto it = std::lower_bound(entries_.begin(), entries_.end(), probe);
    return it != entries_.end() && (*it)[0] == probe[0] && (*it)[1] == probe[1] ? (*it)[2] : 0;
  }

 private:
  using Entry = std::array<uint32_t, 3>;  // key high, key low, line
  std::vector<Entry> entries_;
};

// The output names taken so far, each with the line (or the place among the files) that took it:
// an open-addressed table made for every row at once, 18 bytes a row, that grows (doubling) when
// more names are claimed than it was made for (the images of an encode's inputs of several). A
// name stands as a 64-bit key; two names of one key would only make the later row be refused as
// a clash.
class ClaimedNames {
 public:
  explicit ClaimedNames(size_t rows) : keys_(rows + rows / 2 + 16, 0), lines_(keys_.size(), 0) {}
  // Claims `name` for `line`; returns 0, or the line that claimed it before.
  size_t claim(std::string_view name, size_t line) {
    if ((used_ + 1) * 3 > keys_.size() * 2) grow();
    const uint64_t key = key_of(name);
    size_t slot = static_cast<size_t>(key % keys_.size());
    for (;;) {
      if (keys_[slot] == 0) {
        keys_[slot] = key;
        lines_[slot] = static_cast<uint32_t>(line);
        ++used_;
        return 0;
      }
      if (keys_[slot] == key) return lines_[slot];
      if (++slot == keys_.size()) slot = 0;
    }
  }

 private:
  void grow() {
    std::vector<uint64_t> keys(keys_.size() * 2, 0);
    std::vector<uint32_t> lines(keys.size(), 0);
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] == 0) continue;
      size_t slot = static_cast<size_t>(keys_[i] % keys.size());
      while (keys[slot] != 0) slot = slot + 1 == keys.size() ? 0 : slot + 1;
      keys[slot] = keys_[i];
      lines[slot] = lines_[i];
    }
    keys_.swap(keys);
    lines_.swap(lines);
  }

  std::vector<uint64_t> keys_;
  std::vector<uint32_t> lines_;
  size_t used_ = 0;
};

// The output names of one road through many files (a manifest's rows, a list of files), each
// claimed once, so that no two places write one file and no output replaces the ABIC file of any
// place, read before or after it, also through a link. `describe` names a place in messages
// ("line 3", or the file given third).
class OutputClaims {
 public:
  OutputClaims(std::string output_dir, const InputFiles& inputs, size_t places,
               std::function<std::string(size_t place)> describe)
      : output_dir_(std::move(output_dir)),
        inputs_(inputs),
        describe_(std::move(describe)),
        names_(places) {}

  // DIR/NAME.
  std::string path_of(const std::string& name) const;
  // Claims `key` for `place`; returns an empty string or why the place cannot have it, naming
  // the output as `shown` and the place that has it. Any thread.
  std::string claim(std::string_view key, const std::string& shown, size_t place);
  // An empty string, or why the existing file at `output` is left as it is: it is the ABIC file
  // of a place (replaced, that place would read this one's image, or nothing).
  std::string replaces_input(const std::string& output, size_t place) const;
  // The same rules for a face that words them itself: claims `key` for `place` and returns 0 or
  // the place that has it; and the place whose input the existing file at `output` is, or 0.
  // Any thread.
  size_t claim_place(std::string_view key, size_t place);
  size_t input_place(const std::string& output) const;

 private:
  const std::string output_dir_;
  const InputFiles& inputs_;
  const std::function<std::string(size_t)> describe_;
  std::mutex mutex_;
  ClaimedNames names_;
};

// Makes the output folder of a road through many files when it is missing, with the folders above
// it. Returns an empty string, or why it cannot be used ("this is not a folder", or why it cannot
// be made).
std::string make_output_folder(const std::string& dir);

// The ABIC file a batch encode writes for `input` into `dir`: the input's base name with its
// extension replaced by .abic, and with "-N" before it for image N (from 1) of an input of
// several images (`image` 0: the only image).
std::string batch_output_name(const std::string& dir, const std::string& input, int image = 0);
// The STEM of those names: the input's file name without its folder and last extension.
std::string_view batch_output_stem(std::string_view input);

// The STEM of a file's output: its name without its folder and last extension ("" for none).
std::string output_stem(const std::string& file);

// STEM.EXT, the extension from --to, else pgm or pbm by the kind.
std::string output_name(const std::string& stem, const std::string& ext, bool grey);

}  // namespace abic::archive

#endif
