// Output files that appear under their name only when complete, the clean-up of their temporary
// files on an interrupting signal, and the opening of inputs and of the standard descriptors.
#ifndef ABIC_IMAGEIO_OUTPUT_FILE_H
#define ABIC_IMAGEIO_OUTPUT_FILE_H

#include <string>
#include <string_view>

namespace abic::imageio {

// An output file that appears under its name only when complete. The data goes to a new file in
// the target's folder (so that putting it in place is atomic): a nameless one (O_TMPFILE) where
// the file system has it, else a hidden named one that an interrupting signal removes (see
// remove_temporaries_on_signals). commit() puts it in place, keeping the mode of a file it
// replaces; destroying an uncommitted output removes it, so a failure never leaves a partial file
// and never touches an existing one. A target reached through a symbolic link is replaced where
// the link leads, and the link stays.
//
// Targets that are not regular files are written directly and never replaced: "-" (standard
// output), an existing device, FIFO or socket, and a link into /proc or /dev/fd (such as
// /dev/stdout), whose file the caller's shell holds open.
//
// An output that a program names inside a folder (a batch's files, its manifest) is opened with
// Placement::in_folder instead: the name after the last '/' is a file of that folder, reached
// through the folder's descriptor and never through a symbolic link. An existing link, folder,
// FIFO, device or socket under that name is refused with a sentence of its own and left as it
// is; only a regular file is replaced, and a link planted there meanwhile is replaced itself
// (rename never follows one), so no write lands outside the folder and none blocks on a FIFO.
enum class Placement { follow, in_folder };

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Makes the file to write. Returns an empty string or the reason, which names the path.
  std::string open(const std::string& path, Placement placement = Placement::follow);
  // The descriptor to write to.
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // True when the data goes straight to the target (standard output, a device, a FIFO).
  bool direct() const { return direct_; }
  // Finishes the file and puts it in place. Returns an empty string or the reason; on failure the
  // temporary file is gone and the target is as it was.
  std::string commit();
  // Closes and removes the temporary file (also done by the destructor).
  void discard();

  // Test hook: when false, open() uses a named temporary file even where O_TMPFILE works.
  static void allow_unnamed(bool allow);

 private:
  std::string open_in_folder(const std::string& path);
  std::string open_temporary(const std::string& dir, const std::string& base);
  // Picks a hidden name beside the target for the temporary file and notes it for the signals.
  void name_temporary(const std::string& dir, const std::string& base);
  void forget_temporary();
  void close_folder();
  // The folder that target_ and temp_at_ are names in: dir_fd_, else the working folder.
  int at() const;

  std::string path_;     // as given, for messages
  std::string target_;   // the file that commit() creates or replaces, by at()
  std::string dir_;      // the target's folder as a path ending in '/', or "" (for messages)
  std::string temp_;     // the named temporary file, when there is one (a path, for signals)
  std::string temp_at_;  // the same by at()
  int dir_fd_ = -1;      // the folder's descriptor for Placement::in_folder, else -1
  int fd_ = -1;
  int slot_ = -1;  // the temporary file's place in the signal clean-up list
  bool direct_ = false;
  bool unnamed_ = false;
  bool keep_mode_ = false;
  unsigned mode_ = 0;
};

// True when OutputFile writes `path` directly: "-", an existing device, FIFO or socket, or a link
// into /proc or /dev/fd.
bool written_in_place(const std::string& path);

// Installs handlers for SIGINT, SIGTERM and SIGHUP that remove every named temporary file of the
// open OutputFiles and then end the process by the same signal, as it would have ended without
// them.
void remove_temporaries_on_signals();

// From defer_signals() on, the first of those signals is only noted (deferred_signal() gives it,
// else 0), so that work can stop at a point where what it finished is recorded; a second one
// acts at once. end_deferred_signals() stops noting them and, when one came, ends the process by
// it.
void defer_signals();
int deferred_signal();
void end_deferred_signals();

// Opens descriptors 0, 1 and 2 onto /dev/null when they are closed, so that no file the process
// opens gets one of their numbers and receives what is meant for standard input, output or error.
void open_standard_descriptors();

// Opens a file to read ("-": standard input, not opened again). Refuses a folder with its own
// sentence. Returns an empty string or the reason; `fd` is -1 on failure.
std::string open_input(const std::string& path, int& fd);

// Opens a file that must be a regular file to read: the files of a batch and the rows of a
// manifest, which a program reads unattended. A FIFO, device, socket or folder is refused with a
// sentence that says which it is, without opening it for reading (a FIFO with no writer blocks
// its reader, and a device such as /dev/zero never ends). With `follow_links` false, a symbolic
// link is refused too. Returns an empty string or the reason; `fd` is -1 on failure.
std::string open_regular_input(const std::string& path, int& fd, bool follow_links = true);

// "a FIFO", "a device", "a socket", "a folder" or "a symbolic link" for a file's st_mode, else
// "" (a regular file).
const char* special_file_kind(unsigned mode);

// The length of the UTF-8 sequence that starts at text[i] (1 to 4), or 0 when none does: a byte
// that starts no sequence, a cut one, an overlong form, a surrogate or a value past U+10FFFF.
size_t utf8_sequence_length(std::string_view text, size_t i);

// A file name as it goes into a message, quoted as the core utilities quote names in theirs: as
// it stands when it holds only letters, digits, "_./:=@%+,-" and printable non-ASCII text;
// otherwise in single quotes (a quote as '\''), with each control character, C1 control or
// byte that is not UTF-8 outside them as $'\n', $'\t' (and the other C escapes) or $'\NNN'
// in octal. The result is safe on a terminal and pastes back into a shell as the same name.
std::string quoted_name(std::string_view name);

// "standard input" for "-", else the path quoted as above.
std::string input_name(const std::string& path);
// "standard output" for "-", else the path quoted as above.
std::string output_name(const std::string& path);
// "standard input" for "-", else the path as it stands: for JSON, whose strings carry the bytes.
std::string input_label(const std::string& path);
std::string output_label(const std::string& path);

}  // namespace abic::imageio

#endif
