#include "manifest.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>

#include "../imageio/byte_io.h"
#include "../imageio/output_file.h"

namespace abic::archive {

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
  bool quoted = false;      // some field was in quotes: the line is not blank, even if empty
  // Set when a line of the record is longer than kMaxManifestLine: the line and the column of
  // its first byte past the limit. The rest of that line is skipped, and its fields are not kept.
  size_t long_line = 0;
  size_t long_column = 0;
};

// The bytes of one record as read_record takes them, counting the bytes of the current line so
// that a line past the limit is stopped at the limit instead of being gathered whole.
class LineInput {
 public:
  LineInput(ByteSource& in, size_t& line) : in_(in), line_(line) {}
  int peek() { return over_ ? -1 : in_.peek(); }
  int get() {
    if (over_) return -1;
    const int c = in_.get();
    if (c == '\n') {
      ++line_;
      column_ = 0;
    } else if (c >= 0 && ++column_ > kMaxManifestLine) {
      over_ = true;
      over_line_ = line_;
      over_column_ = column_;
    }
    return c;
  }
  bool over() const { return over_; }
  // Skips what is left of the line past the limit, its line end included.
  void skip_line() {
    for (int c; (c = in_.get()) >= 0 && c != '\n';) {
    }
    ++line_;
  }
  size_t over_line() const { return over_line_; }
  size_t over_column() const { return over_column_; }

 private:
  ByteSource& in_;
  size_t& line_;
  size_t column_ = 0;
  bool over_ = false;
  size_t over_line_ = 0;
  size_t over_column_ = 0;
};

// Reads the next CSV record; false at the end of the input. A quote opens a quoted field only at
// the field's start (after blanks); elsewhere it is an ordinary character, as spreadsheets read
// it. A quoted field is taken as written, blanks included; an unquoted one loses the blanks at
// its ends, which spreadsheets add for alignment. `line` counts the lines read, line breaks
// inside quoted fields included. A line longer than kMaxManifestLine ends the record there.
bool read_record(ByteSource& source, size_t& line, Record& record) {
  if (source.peek() < 0) return false;
  record = Record();
  record.line = line;
  LineInput in(source, line);
  const auto too_long = [&] {
    record.long_line = in.over_line();
    record.long_column = in.over_column();
    record.fields.clear();
    in.skip_line();
    return true;
  };
  std::string field;
  for (;;) {
    int c;
    while ((c = in.peek()) == ' ' || c == '\t') field += static_cast<char>(in.get());
    const bool quoted = c == '"';
    if (quoted) {
      record.quoted = true;
      field.clear();  // blanks before a quoted field are not part of it
      in.get();
      for (;;) {
        c = in.get();
        if (c < 0) {
          if (in.over()) return too_long();
          record.open_quote = true;
          break;
        }
        if (c == '"') {
          if (in.peek() != '"') break;
          in.get();
        }
        field += static_cast<char>(c);
      }
    }
    // The rest of the field, up to a comma or the end of the line. After a closing quote, blanks
    // alone are not part of the field.
    std::string rest;
    while ((c = in.peek()) >= 0 && c != ',' && c != '\n' && c != '\r') {
      rest += static_cast<char>(in.get());
    }
    if (in.over()) return too_long();
    if (!quoted) {
      field = trimmed(field + rest);
    } else if (rest.find_first_not_of(" \t") != std::string::npos) {
      field += rest;
    }
    record.fields.push_back(std::move(field));
    field.clear();
    if (c == ',') {
      in.get();
      if (in.over()) return too_long();
      continue;
    }
    // The end of the line: CRLF, LF or a lone CR.
    if (c == '\r') in.get();
    if (in.over()) return too_long();
    if (in.peek() == '\n') {
      in.get();  // counted by LineInput
    } else {
      ++line;  // a lone CR, or the end of the input
    }
    return true;
  }
}

// The sentence for a line past the limit, which names where it is without repeating it.
std::string long_line_text(const Record& record) {
  return "line " + std::to_string(record.long_line) + " is longer than " +
         std::to_string(kMaxManifestLine) + " bytes (column " + std::to_string(record.long_column) +
         " passes the limit)";
}

bool blank(const Record& record) {
  if (record.quoted) return false;
  for (const std::string& f : record.fields) {
    if (!f.empty()) return false;
  }
  return true;
}

// The first control character of a field (a byte below 0x20, or 0x7F), or -1.
int control_character(const std::string& text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return c;
  }
  return -1;
}

bool whole_number(const std::string& text, int32_t& value) {
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && p == end && value >= 1;
}

// Why a row cannot be used, or "". Fields are as read_record gives them: quoted ones as written.
std::string check_row(ManifestRow& row, const std::vector<std::string>& header) {
  const std::vector<std::string>& f = row.fields;
  // A control character has no place in a name or a number; a NUL would cut the name short
  // where the system reads it, and a line break would split the row where it is written again.
  for (size_t k = 0; k < f.size(); ++k) {
    if (const int c = control_character(f[k]); c >= 0) {
      char byte[12];  // "0x" and up to eight hex digits, as the compiler counts an unsigned
      std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned>(c));
      const std::string column =
          k < header.size() && !header[k].empty() ? header[k] : "field " + std::to_string(k + 1);
      return "the " + column + " field holds a control character (byte " + byte +
             "); the row is refused";
    }
  }
  if (f.size() < 4 || f[0].empty()) return "the row needs file,width,height,kind";
  row.file = f[0];
  const std::string& width = f[1];
  const std::string& height = f[2];
  const std::string& kind = f[3];
  if (!whole_number(width, row.width) || !whole_number(height, row.height)) {
    return "width '" + width + "' and height '" + height +
           "' must be whole numbers from 1 to 2147483647";
  }
  // The kind goes by either spelling, as --grey and --gray do.
  if (kind == "bi-level") {
    row.grey = false;
  } else if (kind == "grey" || kind == "gray") {
    row.grey = true;
  } else {
    return "kind '" + kind + "' is neither bi-level nor grey";
  }
  for (size_t k = 4; k < f.size() && k < header.size(); ++k) {
    if (header[k] != "bytes") continue;
    int64_t bytes = 0;
    const char* end = f[k].data() + f[k].size();
    const auto [p, ec] = std::from_chars(f[k].data(), end, bytes);
    if (ec == std::errc() && p == end && bytes >= 0) row.bytes = bytes;
    break;
  }
  return {};
}

}  // namespace

const char* manifest_kind(bool grey) {
  return grey ? "grey" : "bi-level";
}

bool has_control_character(const std::string& text) {
  return control_character(text) >= 0;
}

std::string manifest_name_refusal(const std::string& name) {
  return has_control_character(name)
             ? "its name holds a control character, which a manifest row cannot hold; rename the "
               "file"
             : "";
}

ManifestReader::ManifestReader() = default;

ManifestReader::~ManifestReader() {
  source_.reset();
  if (fd_ >= 0) ::close(fd_);
}

const std::string& ManifestReader::error() const {
  static const std::string kNone;
  return source_ ? source_->error() : kNone;
}

std::string ManifestReader::open(const std::string& path) {
  int fd = -1;
  // A named manifest is read unattended: a FIFO (which may have no writer) or a device (which
  // may never end) is refused before it is opened, as every input of a batch is.
  std::string e = path == "-" ? open_input(path, fd) : open_regular_input(path, fd);
  if (!e.empty()) return input_name(path) + ": " + e;
  if (path != "-") fd_ = fd;
  source_ = std::make_unique<ByteSource>(fd, input_name(path));
  if (e = start(); !e.empty()) return input_name(path) + ": " + e;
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
  if (source_->fill(3) >= 3 && std::memcmp(source_->data(), "\xEF\xBB\xBF", 3) == 0) {
    source_->skip(3);
  }
  Record record;
  const bool read = read_record(*source_, line_, record);
  if (!source_->error().empty()) return source_->error();
  if (read && record.long_line != 0) return long_line_text(record) + ", so it is not the header";
  bool ok = read && record.fields.size() >= 4 && !record.open_quote;
  for (size_t k = 0; ok && k < 4; ++k) ok = record.fields[k] == kColumns[k];
  if (!ok) return "the first line is not the header file,width,height,kind";
  header_ = std::move(record.fields);
  return {};
}

bool ManifestReader::next(ManifestRow& row) {
  Record record;
  while (read_record(*source_, line_, record)) {
    if (blank(record) && !record.open_quote && record.long_line == 0) continue;
    row = ManifestRow();
    row.line = record.line;
    row.fields = std::move(record.fields);
    row.too_long = record.long_line != 0;
    row.error = row.too_long        ? long_line_text(record) + "; the row is refused"
                : record.open_quote ? "a quoted field is not closed before the end of the file"
                                    : check_row(row, header_);
    return true;
  }
  return false;
}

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
    const size_t n = std::max(fields.size(), manifest.header.size());
    for (size_t k = 0; k < n; ++k) {
      if (k != 0) text += ',';
      if (k < fields.size()) text += csv_field(fields[k]);
    }
    // A row of empty fields (a refused one, such as a lone open quote) is written with its first
    // field in quotes: a line of commas alone would read back as a blank line, and the row
    // would be lost.
    if (text.find_first_not_of(',') == std::string::npos) text.insert(0, "\"\"");
    return text + "\n";
  };
  std::string text = line(manifest.header);
  for (const ManifestRow& row : manifest.rows) text += line(row.fields);
  return text;
}

void update_manifest(Manifest& manifest, const std::vector<ManifestEntry>& entries) {
  if (manifest.header.empty()) manifest.header.assign(std::begin(kColumns), std::end(kColumns));
  const auto column = [&](const std::string& name) {
    for (size_t k = 0; k < manifest.header.size(); ++k) {
      if (manifest.header[k] == name) return k;
    }
    manifest.header.push_back(name);
    return manifest.header.size() - 1;
  };
  // Rows by the file they name, as written (a name with blanks at its ends is quoted, and read
  // back with them); the last of several rows of one file is the one updated.
  std::map<std::string, size_t> row_of;
  for (size_t r = 0; r < manifest.rows.size(); ++r) {
    const ManifestRow& row = manifest.rows[r];
    if (!row.fields.empty()) row_of[row.fields[0]] = r;
  }
  for (const ManifestEntry& entry : entries) {
    auto it = row_of.find(entry.file);
    if (it == row_of.end()) {
      ManifestRow row;
      row.file = entry.file;
      manifest.rows.push_back(std::move(row));
      it = row_of.emplace(entry.file, manifest.rows.size() - 1).first;
    }
    ManifestRow& row = manifest.rows[it->second];
    // A refused row's other fields may hold what no row may (a control character): the entry
    // replaces it whole. A usable row keeps its values of the columns the entry does not set.
    if (!row.error.empty()) row.fields.clear();
    const auto set = [&](size_t k, const std::string& value) {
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

namespace {

// Copies what `fd` gives into an unnamed temporary file, so that a manifest from a pipe can be
// read twice. Returns the file's descriptor at its start, or -1 with the reason in `error`.
int spool(int fd, std::string& error) {
  std::FILE* tmp = std::tmpfile();
  if (tmp == nullptr) {
    error = std::string("cannot make a temporary file: ") + std::strerror(errno);
    return -1;
  }
  const int out = ::dup(::fileno(tmp));
  std::fclose(tmp);
  if (out < 0) {
    error = std::string("cannot make a temporary file: ") + std::strerror(errno);
    return -1;
  }
  std::vector<char> buffer(size_t{64} << 10);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::string("cannot be read: ") + std::strerror(errno);
      ::close(out);
      return -1;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        error = std::string("cannot be kept in a temporary file: ") + std::strerror(errno);
        ::close(out);
        return -1;
      }
      done += w;
    }
  }
  if (::lseek(out, 0, SEEK_SET) != 0) {
    error = std::string("cannot reread its temporary file: ") + std::strerror(errno);
    ::close(out);
    return -1;
  }
  return out;
}

}  // namespace

std::string open_manifest(const std::string& path, int& fd) {
  fd = -1;
  const std::string name = input_name(path);
  // A device (such as /dev/zero) may never end, and would be copied aside for ever: it is
  // refused before it is opened. A terminal on standard input ends where its user says.
  struct stat st;
  const bool is_stdin = path == "-";
  if ((is_stdin ? ::fstat(0, &st) : ::stat(path.c_str(), &st)) == 0 &&
      (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) && !(is_stdin && ::isatty(0))) {
    return name + ": this is a device, not a file: its data may never end";
  }
  int opened = -1;
  if (std::string e = open_input(path, opened); !e.empty()) return name + ": " + e;
  if (!is_stdin && ::fstat(opened, &st) == 0 && S_ISREG(st.st_mode)) {
    fd = opened;
    return {};
  }
  std::string e;
  fd = spool(opened, e);
  if (opened != 0) ::close(opened);
  if (fd < 0) return name + ": " + e;
  return {};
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
  const int dir_fd =
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct Unlock {
    int fd;
    ~Unlock() {
      if (fd >= 0) ::close(fd);  // closing releases the lock
    }
  } unlock{dir_fd};
  if (dir_fd >= 0) {
    while (::flock(dir_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  Manifest manifest;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    // The manifest is a file of the folder: never read or replaced through a link (which could
    // lead out of it), nor read from a FIFO or a device (which could block or never end).
    if (const char* kind = special_file_kind(st.st_mode); *kind != '\0') {
      return std::string("it is ") + kind +
             ", not a regular file, so it is no manifest to update; it is left as it is";
    }
    int fd = -1;
    std::vector<uint8_t> bytes;
    std::string unread = open_regular_input(path, fd, false);
    if (unread.empty()) {
      unread = read_whole_descriptor(fd, path, bytes);
      ::close(fd);
    }
    if (!unread.empty()) {
      return "cannot read the manifest to update it: " + unread + "; it is left as it is";
    }
    if (std::string e = parse_manifest(std::string(bytes.begin(), bytes.end()), manifest);
        !e.empty()) {
      return e + ", so it is no manifest to update; it is left as it is";
    }
    // A row whose text was not kept could not be written back.
    for (const ManifestRow& row : manifest.rows) {
      if (row.too_long) return row.error + ", so the manifest is left as it is";
    }
  } else if (errno != ENOENT) {
    return std::string("cannot read the manifest to update it: ") + std::strerror(errno);
  }
  update_manifest(manifest, entries);
  const std::string text = manifest_text(manifest);
  OutputFile out;
  if (std::string e = out.open(path, Placement::in_folder); !e.empty()) return e;
  if (std::string e = write_all(out.fd(), text.data(), text.size()); !e.empty()) {
    return "cannot write the manifest: " + e;
  }
  return out.commit();
}

}  // namespace abic::archive
