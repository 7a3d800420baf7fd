/*
 * Reads a CSV manifest into rows, writes one back as text, and merges batch results into the
 * manifest of a folder. Opening a reader checks the header, after which next() hands out one row
 * at a time; a faulty row carries its own error instead of ending the read. A row holds its raw
 * fields beside the values parsed from them, and writing uses the raw fields alone, so an update
 * has to set both. Saving a batch runs the whole round of read, update, format and replace under
 * one folder lock.
 */
#include "manifest.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>

#include "../../imageio/byte_io.h"
#include "../../imageio/output_file.h"

namespace abic::tool {

using namespace abic::imageio;

namespace {

const char* const kColumns[4] = {"file", "width", "height", "kind"};

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// One CSV record: its fields and the line it starts on.
struct Record {
  size_t line = 0;
  std::vector<std::string> fields;
  bool open_quote = false;  // the input ended inside a quoted field
};

// Reads the next CSV record; false at the end of the input. A quote opens a quoted field only at
// the field's start (after blanks); elsewhere it is an ordinary character, as spreadsheets read
// it. `line` counts the lines read, line breaks inside quoted fields included.
bool read_record(ByteSource& in, size_t& line, Record& record) {
  // A line break at the end of the input starts no further record, while an empty line in the
  // middle gives a record with one empty field.
  if (in.peek() < 0) return false;
  record = Record();
  record.line = line;
  std::string field;
  for (;;) {
    int c;
    while ((c = in.peek()) == ' ' || c == '\t') field += static_cast<char>(in.get());
    if (c == '"') {
      field.clear();  // blanks before a quoted field are not part of it
      in.get();
      for (;;) {
        c = in.get();
        if (c < 0) {
          record.open_quote = true;
          break;
        }
        if (c == '"') {
          // A doubled quote stands for one quote character and a single one closes the field, so
          // "a""b" reads as a"b.
          if (in.peek() != '"') break;
          in.get();
        } else if (c == '\n') {
          ++line;
        }
        field += static_cast<char>(c);
      }
    }
    // The rest of the field, up to a comma or the end of the line.
    while ((c = in.peek()) >= 0 && c != ',' && c != '\n' && c != '\r') {
      // Text after a closing quote lands here too and is joined to the field: "a"b reads as ab.
      field += static_cast<char>(in.get());
    }
    // Runs at the end of the input as well, so a last line of "a," still gives two fields, the
    // second empty.
    record.fields.push_back(std::move(field));
    field.clear();
    if (c == ',') {
      in.get();
      continue;
    }
    // The end of the line: CRLF, LF or a lone CR.
    if (c == '\r') in.get();
    if (in.peek() == '\n') in.get();
    ++line;
    return true;
  }
}

bool blank(const Record& record) {
  for (const std::string& f : record.fields) {
    if (!trimmed(f).empty()) return false;
  }
  return true;
}

// The whole text has to be the number: "12px" stops short of the end, "0" is below 1 and
// 2147483648 overflows, so all three are refused. The value may have been changed even when the
// result is false.
bool whole_number(const std::string& text, int32_t& value) {
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && p == end && value >= 1;
}

// Fills the typed members from the fields and returns the row's fault, or an empty string. The
// fields stay untrimmed, columns past the fourth are not checked, and the file name is set first
// so that a row with a bad size or kind still has it.
std::string check_row(ManifestRow& row) {
  const std::vector<std::string>& f = row.fields;
  if (f.size() < 4 || trimmed(f[0]).empty()) return "the row needs file,width,height,kind";
  row.file = trimmed(f[0]);
  const std::string width = trimmed(f[1]), height = trimmed(f[2]), kind = trimmed(f[3]);
  if (!whole_number(width, row.width) || !whole_number(height, row.height)) {
    return "width '" + width + "' and height '" + height +
           "' must be whole numbers from 1 to 2147483647";
  }
  if (kind == "bi-level") {
    row.grey = false;
  } else if (kind == "grey") {
    row.grey = true;
  } else {
    return "kind '" + kind + "' is neither bi-level nor grey";
  }
  return {};
}

}  // namespace

const char* manifest_kind(bool grey) {
  return grey ? "grey" : "bi-level";
}

ManifestReader::ManifestReader() = default;

ManifestReader::~ManifestReader() {
  // The source reads from the descriptor, so it goes before the descriptor is closed.
  source_.reset();
  if (fd_ >= 0) ::close(fd_);
}

const std::string& ManifestReader::error() const {
  static const std::string kNone;
  return source_ ? source_->error() : kNone;
}

std::string ManifestReader::open(const std::string& path) {
  int fd = -1;
  if (std::string e = open_input(path, fd); !e.empty()) return input_name(path) + ": " + e;
  // Kept before the header is checked, so that the destructor also closes it when start() fails.
  // The descriptor for "-" is not kept and stays open.
  if (path != "-") fd_ = fd;
  source_ = std::make_unique<ByteSource>(fd, input_name(path));
  if (std::string e = start(); !e.empty()) return input_name(path) + ": " + e;
  return {};
}

std::string ManifestReader::open_descriptor(int fd, const std::string& name) {
  source_ = std::make_unique<ByteSource>(fd, name);
  if (std::string e = start(); !e.empty()) return name + ": " + e;
  return {};
}

std::string ManifestReader::open_text(const std::string& text) {
  source_ =
      std::make_unique<ByteSource>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return start();
}

std::string ManifestReader::start() {
  // A UTF-8 byte order mark would otherwise become part of the first column's name and the header
  // would not match.
  if (source_->fill(3) >= 3 && std::memcmp(source_->data(), "\xEF\xBB\xBF", 3) == 0) {
    source_->skip(3);
  }
  Record record;
  bool ok = read_record(*source_, line_, record) && record.fields.size() >= 4 && !record.open_quote;
  for (size_t k = 0; ok && k < 4; ++k) ok = trimmed(record.fields[k]) == kColumns[k];
  // Tested before the header's verdict, since a failed read can also leave the header incomplete
  // and the read error is the real cause.
  if (!source_->error().empty()) return source_->error();
  if (!ok) return "the first line is not the header file,width,height,kind";
  for (const std::string& h : record.fields) header_.push_back(trimmed(h));
  return {};
}

// Needs an earlier open, as it reads through source_. True means a row was read, good or bad, so
// callers must look at row.error; false means no record is left.
bool ManifestReader::next(ManifestRow& row) {
  Record record;
  while (read_record(*source_, line_, record)) {
    // Blank lines are passed over but still counted, which keeps later line numbers right. A lone
    // opening quote at the end has only blank fields too, yet it is reported.
    if (blank(record) && !record.open_quote) continue;
    row = ManifestRow();
    row.line = record.line;
    row.fields = std::move(record.fields);
    row.error = record.open_quote ? "a quoted field is not closed before the end of the file"
                                  : check_row(row);
    return true;
  }
  return false;
}

// Succeeds even when rows are bad, as each keeps its own error; only a failed start, such as a
// wrong header, fails the whole and leaves the manifest empty.
std::string parse_manifest(const std::string& text, Manifest& manifest) {
  manifest = Manifest();
  ManifestReader reader;
  if (std::string e = reader.open_text(text); !e.empty()) return e;
  manifest.header = reader.header();
  for (ManifestRow row; reader.next(row);) manifest.rows.push_back(std::move(row));
  return {};
}

std::string read_manifest(const std::string& path, Manifest& manifest) {
  std::vector<uint8_t> bytes;
  if (std::string e = read_whole_file(path, bytes); !e.empty()) return e;
  const std::string text(bytes.begin(), bytes.end());
  if (std::string e = parse_manifest(text, manifest); !e.empty())
    return input_name(path) + ": " + e;
  return {};
}

// Doubles inner quotes, the reverse of what read_record() undoes: a"b is written as "a""b".
std::string csv_field(const std::string& text) {
  const bool quote = text.find_first_of(",\"\r\n") != std::string::npos ||
                     (!text.empty() && (text.front() == ' ' || text.front() == '\t' ||
                                        text.back() == ' ' || text.back() == '\t'));
  if (!quote) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string manifest_text(const Manifest& manifest) {
  const auto line = [&](const std::vector<std::string>& fields) {
    std::string text;
    // Short rows are padded to the header's width: four fields under six columns end in two extra
    // commas. Longer rows keep their surplus fields.
    const size_t n = std::max(fields.size(), manifest.header.size());
    for (size_t k = 0; k < n; ++k) {
      if (k != 0) text += ',';
      if (k < fields.size()) text += csv_field(fields[k]);
    }
    return text + "\n";
  };
  std::string text = line(manifest.header);
  for (const ManifestRow& row : manifest.rows) text += line(row.fields);
  return text;
}

void update_manifest(Manifest& manifest, const std::vector<ManifestEntry>& entries) {
  if (manifest.header.empty()) manifest.header.assign(std::begin(kColumns), std::end(kColumns));
  // Finds a column by name or appends it to the header. Rows that lack the new column are left
  // short here and padded when written.
  const auto column = [&](const std::string& name) {
    for (size_t k = 0; k < manifest.header.size(); ++k) {
      if (manifest.header[k] == name) return k;
    }
    manifest.header.push_back(name);
    return manifest.header.size() - 1;
  };
  // Rows by the file they name; the last of several rows of one file is the one updated.
  std::map<std::string, size_t> row_of;
  for (size_t r = 0; r < manifest.rows.size(); ++r) {
    const ManifestRow& row = manifest.rows[r];
    if (!row.fields.empty()) row_of[trimmed(row.fields[0])] = r;
  }
  for (const ManifestEntry& entry : entries) {
    auto it = row_of.find(entry.file);
    if (it == row_of.end()) {
      ManifestRow row;
      row.file = entry.file;
      manifest.rows.push_back(std::move(row));
      // Registered at once, so a second entry for the same file updates this row instead of adding
      // another.
      it = row_of.emplace(entry.file, manifest.rows.size() - 1).first;
    }
    ManifestRow& row = manifest.rows[it->second];
    const auto set = [&](size_t k, const std::string& value) {
      // Gaps are filled with empty fields: setting column 6 of a four-field row makes it seven
      // long, with 4 and 5 empty. Columns not named by the entry keep their text.
      if (row.fields.size() <= k) row.fields.resize(k + 1);
      row.fields[k] = value;
    };
    set(0, entry.file);
    set(1, std::to_string(entry.width));
    set(2, std::to_string(entry.height));
    set(3, manifest_kind(entry.grey));
    for (const auto& [name, value] : entry.extra) set(column(name), value);
    row.file = entry.file;
    row.width = entry.width;
    row.height = entry.height;
    row.grey = entry.grey;
    row.error.clear();
  }
}

std::string batch_manifest_name(const std::string& dir) {
  std::string folder = dir;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + kManifestName;
}

std::string save_batch_manifest(const std::string& path,
                                const std::vector<ManifestEntry>& entries) {
  // Batches into one folder at the same time update the manifest one after the other, each
  // keeping the other's rows: the folder itself is locked while its manifest is read and replaced.
  const std::string folder = path.substr(0, path.find_last_of('/') + 1);
  // Without a slash in the path, npos + 1 wraps to 0, so the folder is empty and "." is opened
  // instead.
  const int dir_fd =
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Declared ahead of the output file, so it is destroyed after it and the lock lasts past
  // commit() on every return.
  struct Unlock {
    int fd;
    ~Unlock() {
      if (fd >= 0) ::close(fd);  // closing releases the lock
    }
  } unlock{dir_fd};
  if (dir_fd >= 0) {
    // A signal can interrupt the wait for the lock, in which case it is tried again.
    while (::flock(dir_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  Manifest manifest;
  struct stat st;
  // A file that exists but cannot be read or parsed ends the save before anything is written. One
  // that does not exist leaves the manifest empty, and update_manifest() then supplies the header.
  if (::stat(path.c_str(), &st) == 0) {
    std::vector<uint8_t> bytes;
    if (std::string e = read_whole_file(path, bytes); !e.empty()) {
      return "cannot read the manifest to update it: " + e + "; it is left as it is";
    }
    if (std::string e = parse_manifest(std::string(bytes.begin(), bytes.end()), manifest);
        !e.empty()) {
      return e + ", so it is no manifest to update; it is left as it is";
    }
  } else if (errno != ENOENT) {
    return std::string("cannot read the manifest to update it: ") + std::strerror(errno);
  }
  update_manifest(manifest, entries);
  const std::string text = manifest_text(manifest);
  OutputFile out;
  if (std::string e = out.open(path); !e.empty()) return e;
  if (std::string e = write_all(out.fd(), text.data(), text.size()); !e.empty()) {
    return "cannot write the manifest: " + e;
  }
  return out.commit();
}

}  // namespace abic::tool
