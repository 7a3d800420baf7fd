// Manifests: the CSV file beside a folder of ABIC files that says each file's image size and kind,
// which the data itself does not carry. The first line is the header file,width,height,kind,
// optionally followed by further columns; each row names an ABIC file relative to the manifest's
// folder. Read as spreadsheets write CSV: fields in double quotes (with "" for a quote, and line
// breaks inside), CRLF or LF line ends, and a UTF-8 byte-order mark. This is the one reader of
// manifests: the tool and the Python module both read them here.
#ifndef ABIC_ARCHIVE_MANIFEST_H
#define ABIC_ARCHIVE_MANIFEST_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace abic::imageio {
class ByteSource;
}

namespace abic::archive {

// The manifest's file name inside a batch's output folder.
inline constexpr const char* kManifestName = "manifest.csv";

// The longest line of a manifest, in bytes: a row of a longer line is refused (and the header, the
// whole manifest), naming the line and the column where it passes the limit, and its text is
// neither kept nor repeated. No name or number needs as much, and a file that is not a manifest
// (one long line of binary data) is never gathered whole in memory.
inline constexpr size_t kMaxManifestLine = size_t{64} << 10;

// One row as read: its fields, the line of the manifest it starts on (the header is line 1), and
// when it cannot be used, why.
struct ManifestRow {
  size_t line = 0;
  std::vector<std::string> fields;
  std::string file;
  int32_t width = 0;
  int32_t height = 0;
  bool grey = false;
  // The length of the row's data as the `bytes` column records it (a batch encode writes it), or
  // -1 when there is no such column or it holds no whole number: data of that length that does
  // not decode is damaged, not cut.
  int64_t bytes = -1;
  std::string error;      // empty: a usable row
  bool too_long = false;  // a line of the row passed kMaxManifestLine: its fields are not kept
};

struct Manifest {
  std::vector<std::string> header;  // file, width, height, kind and any further columns
  std::vector<ManifestRow> rows;    // blank lines left out
};

// "bi-level" or "grey".
const char* manifest_kind(bool grey);

// True when the text holds a control character (a byte below 0x20, or 0x7F), which no field of
// a manifest may hold: a row with one is refused when read.
bool has_control_character(const std::string& text);

// Why a manifest row cannot name the file `name` (a control character, such as a newline or a
// TAB, which would end the row or its field), or "": a file that batch encode or probe would
// write a row for is refused by this before anything is read or written for it.
std::string manifest_name_refusal(const std::string& name);

// Reads a manifest one row at a time, so that a manifest of any length is read in little memory.
class ManifestReader {
 public:
  ManifestReader();
  ~ManifestReader();
  ManifestReader(const ManifestReader&) = delete;
  ManifestReader& operator=(const ManifestReader&) = delete;

  // Opens the file ("-": standard input) and reads its header. A named file must be a regular
  // file: a FIFO, a device or a socket is refused before it is opened. Returns an empty string
  // or the reason, naming the file.
  std::string open(const std::string& path);
  // Reads from the descriptor `fd`, which stays the caller's and must stay open while the reader
  // reads; `name` is used in messages. Returns an empty string or the reason, naming `name`.
  std::string open_descriptor(int fd, const std::string& name);
  // Reads from `text`, which must outlive the reader. Returns an empty string or the reason.
  std::string open_text(const std::string& text);
  // The next row that is not blank, checked as parse_manifest checks it; false at the end, or
  // when the file cannot be read further (see error()).
  bool next(ManifestRow& row);
  const std::vector<std::string>& header() const { return header_; }
  // Empty, or the reason the file could not be read to its end.
  const std::string& error() const;

 private:
  std::string start();
  std::unique_ptr<imageio::ByteSource> source_;
  int fd_ = -1;  // the file's descriptor when the reader opened it
  size_t line_ = 1;
  std::vector<std::string> header_;
};

// Parses manifest text. A header that does not start with the four columns makes the whole text
// unusable (the returned reason); a row that does not give a file name, a width and a height of
// 1 to 2147483647 and a known kind ("gray" is taken for "grey"), that holds a control
// character in any field, or a quoted field left open at the end, is kept with its error set.
// Quoted fields are taken as written; unquoted ones lose the blanks at their ends.
std::string parse_manifest(const std::string& text, Manifest& manifest);

// Reads and parses the manifest file. Returns an empty string or the reason, naming the file.
std::string read_manifest(const std::string& path, Manifest& manifest);

// A field as CSV writes it: in double quotes when it holds a comma, a quote, a line break or
// leading or trailing blanks.
std::string csv_field(const std::string& text);

// The manifest as CSV text with LF line ends, every row as long as the header.
std::string manifest_text(const Manifest& manifest);

// What a batch writes for one ABIC file; `extra` pairs further columns with their values.
struct ManifestEntry {
  std::string file;
  int32_t width = 0;
  int32_t height = 0;
  bool grey = false;
  std::vector<std::pair<std::string, std::string>> extra;
};

// Puts the entries into the manifest: a row of the same file is replaced in place (keeping its
// values of columns the entry does not set), others are added at the end in the order given.
// Columns the header lacks are added to it. Rows of other files stay as they were.
void update_manifest(Manifest& manifest, const std::vector<ManifestEntry>& entries);

// Opens the manifest `path` ("-": standard input) so that it can be read twice: a regular file as
// it is, anything else (a pipe, standard input) copied into an unnamed temporary file first. A
// device (which may never end) is refused before it is opened, but a terminal on standard input
// is read. Returns an empty string with `fd` set (the caller's to close), or a sentence naming
// the manifest.
std::string open_manifest(const std::string& path, int& fd);

// DIR/manifest.csv.
std::string batch_manifest_name(const std::string& dir);

// Updates the manifest file at `path` with the entries (see update_manifest), or makes it when
// there is none, replacing the whole file at once. A file there that is not a manifest is left
// as it is. Returns an empty string or the reason.
std::string save_batch_manifest(const std::string& path, const std::vector<ManifestEntry>& entries);

}  // namespace abic::archive

#endif
