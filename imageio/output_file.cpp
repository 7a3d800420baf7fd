// Output files that appear only when complete, the clean-up of their temporary files on an
// interrupting signal, and the opening of inputs and of the standard descriptors.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "output_file.h"

namespace abic::imageio {

namespace {

std::string errno_text(int err) {
  return std::strerror(err);
}

// The named temporary files that exist right now, for the signal handler to remove. A batch has
// at most one output per thread open at a time, and at most 4096 threads.
constexpr int kSlots = 4200;
std::atomic<const char*> g_temporaries[kSlots];
std::atomic<bool> g_allow_unnamed{true};

int remember(const char* name) {
  for (int i = 0; i < kSlots; ++i) {
    const char* expected = nullptr;
    if (g_temporaries[i].compare_exchange_strong(expected, name)) return i;
  }
  return -1;
}

void forget(int& slot) {
  if (slot >= 0) g_temporaries[slot].store(nullptr);
  slot = -1;
}

// The threads that are naming a temporary file right now (between taking a slot for its name
// and the call that creates the file), and whether a signal is ending the process. The handler
// sets `g_ending` and waits for those threads to finish, so that every file named has its
// name in a slot when it clears them; a thread that comes to name a file after that names
// nothing: it waits for the process to end.
std::atomic<int> g_naming{0};
std::atomic<bool> g_ending{false};
thread_local int t_naming = 0;  // this thread's part of g_naming, for a handler that interrupts it

class NamingGate {
 public:
  NamingGate() {
    g_naming.fetch_add(1);
    ++t_naming;
    if (g_ending.load()) {
      --t_naming;
      g_naming.fetch_sub(1);
      for (;;) ::pause();  // the handler raises the signal again, which ends the process
    }
  }
  ~NamingGate() {
    --t_naming;
    g_naming.fetch_sub(1);
  }
  NamingGate(const NamingGate&) = delete;
  NamingGate& operator=(const NamingGate&) = delete;
};

// While a batch defers signals, the first one is only noted here for it to act on.
std::atomic<bool> g_defer{false};
std::atomic<int> g_deferred{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

extern "C" void remove_temporaries_and_die(int sig) {
  if (g_defer.load()) {
    int none = 0;
    if (g_deferred.compare_exchange_strong(none, sig)) return;
  }
  // The signal is blocked while the handler runs: raised again with its default action, it ends
  // the process as soon as the handler returns.
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, nullptr);
  // Other threads run on until the process ends, but from here on none names a new temporary
  // file; those naming one now are waited for (a thread this handler interrupted cannot go on,
  // so its own part is not). The wait is bounded: a file system that hangs cannot hold the
  // process up for more than two seconds.
  g_ending.store(true);
  const struct timespec tick = {0, 1000 * 1000};
  for (int waited = 0; g_naming.load() > t_naming && waited < 2000; ++waited) {
    ::nanosleep(&tick, nullptr);
  }
  for (auto& slot : g_temporaries) {
    const char* name = slot.exchange(nullptr);
    if (name != nullptr) ::unlink(name);
  }
  ::raise(sig);
}

// A hidden name beside the target that no other run picks: process id, a counter and the clock.
std::string hidden_name(const std::string& dir, const std::string& base) {
  static std::atomic<uint32_t> counter{0};
  const auto tick =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".%ld.%u.%llx.tmp", static_cast<long>(getpid()),
                counter.fetch_add(1), tick & 0xFFFFFFull);
  return dir + "." + base + suffix;
}

bool starts_with(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

// Follows the symbolic links from `path` to the name they end at. Sets `magic` when the chain
// passes through /proc or /dev/fd, whose links stand for descriptors held open by some process.
std::string follow_links(const std::string& path, bool& magic) {
  magic = false;
  std::string p = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (starts_with(p, "/proc/") || starts_with(p, "/dev/fd/")) {
      magic = true;
      break;
    }
    char text[4096];
    const ssize_t n = ::readlink(p.c_str(), text, sizeof text - 1);
    if (n <= 0) break;
    std::string next(text, static_cast<size_t>(n));
    if (next[0] != '/') {
      const size_t slash = p.find_last_of('/');
      if (slash != std::string::npos) next = p.substr(0, slash + 1) + next;
    }
    p = std::move(next);
  }
  return p;
}

}  // namespace

void OutputFile::allow_unnamed(bool allow) {
  g_allow_unnamed.store(allow);
}

OutputFile::~OutputFile() {
  discard();
}

bool written_in_place(const std::string& path) {
  if (path == "-") return true;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  bool magic = false;
  follow_links(path, magic);
  return !S_ISREG(st.st_mode) || magic;
}

int OutputFile::at() const {
  return dir_fd_ >= 0 ? dir_fd_ : AT_FDCWD;
}

void OutputFile::close_folder() {
  if (dir_fd_ >= 0) ::close(dir_fd_);
  dir_fd_ = -1;
}

const char* special_file_kind(unsigned mode) {
  const auto m = static_cast<mode_t>(mode);
  if (S_ISLNK(m)) return "a symbolic link";
  if (S_ISDIR(m)) return "a folder";
  if (S_ISFIFO(m)) return "a FIFO";
  if (S_ISCHR(m) || S_ISBLK(m)) return "a device";
  if (S_ISSOCK(m)) return "a socket";
  return "";
}

std::string OutputFile::open(const std::string& path, Placement placement) {
  discard();
  path_ = path;
  direct_ = false;
  unnamed_ = false;
  keep_mode_ = false;
  dir_.clear();
  if (placement == Placement::in_folder) return open_in_folder(path);
  if (path == "-") {
    direct_ = true;
    fd_ = 1;
    return {};
  }
  if (path.empty()) return "cannot write to an empty file name";
  struct stat st;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode))
    return "cannot write " + quoted_name(path) + ": it is a folder";
  bool magic = false;
  const std::string end = follow_links(path, magic);
  if (exists && (!S_ISREG(st.st_mode) || magic)) {
    // A device, a FIFO or a descriptor's link: written where it is. A link to this process's own
    // standard output or error writes through that descriptor, at its offset and in its mode
    // (>> appends), as if the data went to it.
    for (int own = 1; own <= 2 && S_ISREG(st.st_mode); ++own) {
      struct stat held;
      if (::fstat(own, &held) == 0 && held.st_dev == st.st_dev && held.st_ino == st.st_ino) {
        fd_ = ::fcntl(own, F_DUPFD_CLOEXEC, 3);
        if (fd_ < 0) return "cannot write " + quoted_name(path) + ": " + errno_text(errno);
        direct_ = true;
        return {};
      }
    }
    const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | (S_ISREG(st.st_mode) ? O_TRUNC : 0);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return "cannot write " + quoted_name(path) + ": " + errno_text(errno);
    fd_ = fd;
    direct_ = true;
    return {};
  }
  target_ = end;
  if (exists) {
    keep_mode_ = true;
    mode_ = static_cast<unsigned>(st.st_mode & 07777);
  }
  const size_t slash = target_.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  if (base.empty()) return "cannot write " + quoted_name(path) + ": not a file name";
  return open_temporary(dir, base);
}

std::string OutputFile::open_in_folder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  dir_ = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    return "cannot write " + quoted_name(path) + ": not a file name";
  }
  // Every name below is looked up in this descriptor: a folder renamed or swapped for a link
  // meanwhile cannot send the file elsewhere.
  dir_fd_ = ::open(dir_.empty() ? "." : dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) return "cannot write " + quoted_name(path) + ": " + errno_text(errno);
  struct stat st;
  if (::fstatat(dir_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    const char* kind = special_file_kind(st.st_mode);
    std::string refusal;
    if (S_ISLNK(st.st_mode)) {
      refusal = path +
                " is a symbolic link; an output folder's files are never written through a "
                "link, so it is left as it is";
    } else if (S_ISDIR(st.st_mode)) {
      refusal = "cannot write " + quoted_name(path) + ": it is a folder";
    } else if (*kind != '\0') {
      refusal = path + " is " + kind +
                ", not a regular file; an output folder's files replace regular files only, so "
                "it is left as it is";
    }
    if (!refusal.empty()) {
      close_folder();
      return refusal;
    }
    keep_mode_ = true;
    mode_ = static_cast<unsigned>(st.st_mode & 07777);
  } else if (errno != ENOENT) {
    const int err = errno;
    close_folder();
    return "cannot write " + quoted_name(path) + ": " + errno_text(err);
  }
  target_ = name;
  return open_temporary(dir_, name);
}

void OutputFile::name_temporary(const std::string& dir, const std::string& base) {
  // In a folder's descriptor the name is the folder's own; the path is kept for the signal
  // handler, which can only remove by path.
  temp_at_ = hidden_name(dir_fd_ >= 0 ? std::string() : dir, base);
  temp_ = dir_fd_ >= 0 ? dir_ + temp_at_ : temp_at_;
  slot_ = remember(temp_.c_str());
}

void OutputFile::forget_temporary() {
  forget(slot_);
  temp_.clear();
  temp_at_.clear();
}

std::string OutputFile::open_temporary(const std::string& dir, const std::string& base) {
#ifdef O_TMPFILE
  // A nameless file needs nothing removed, whatever ends the process; it gets its name through
  // /proc/self/fd at commit.
  if (g_allow_unnamed.load() && ::access("/proc/self/fd", X_OK) == 0) {
    const std::string folder = dir_fd_ >= 0 || dir.empty() ? std::string(".") : dir;
    const int fd = ::openat(at(), folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      unnamed_ = true;
      return {};
    }
    // Not every file system has it; the named file below reports any other failure.
  }
#endif
  for (int attempt = 0; attempt < 100; ++attempt) {
    const NamingGate naming;
    name_temporary(dir, base);
    const int fd = ::openat(at(), temp_at_.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      return {};
    }
    const int err = errno;
    forget_temporary();
    if (err != EEXIST) return "cannot create " + quoted_name(path_) + ": " + errno_text(err);
  }
  return "cannot create " + quoted_name(path_) + ": no free temporary name";
}

std::string OutputFile::commit() {
  if (direct_) {
    const int fd = fd_;
    fd_ = -1;
    if (fd > 2 && ::close(fd) != 0)
      return "cannot write " + quoted_name(path_) + ": " + errno_text(errno);
    return {};
  }
  if (fd_ < 0) return "cannot write " + quoted_name(path_) + ": not open";
  const auto fail = [this](int err) {
    discard();
    return "cannot write " + quoted_name(path_) + ": " + errno_text(err);
  };
  if (keep_mode_ && ::fchmod(fd_, static_cast<mode_t>(mode_)) != 0) return fail(errno);
  if (unnamed_) {
    // Give the nameless file a hidden name beside the target, then rename it into place: linkat
    // cannot replace an existing file.
    const size_t slash = target_.find_last_of('/');
    const std::string dir =
        slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; temp_.empty() && attempt < 100; ++attempt) {
      const NamingGate naming;
      name_temporary(dir, base);
      if (::linkat(AT_FDCWD, self.c_str(), at(), temp_at_.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
      const int err = errno;
      forget_temporary();
      if (err != EEXIST) return fail(err);
    }
    if (temp_.empty()) return fail(EEXIST);
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fail(errno);
  // rename replaces whatever has the name, a link included, and never follows one.
  if (::renameat(at(), temp_at_.c_str(), at(), target_.c_str()) != 0) return fail(errno);
  forget_temporary();
  close_folder();
  return {};
}

void OutputFile::discard() {
  if (direct_) {
    if (fd_ > 2) ::close(fd_);
    fd_ = -1;
    return;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    ::unlinkat(at(), temp_at_.c_str(), 0);
    forget_temporary();
  }
  close_folder();
}

void remove_temporaries_on_signals() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old;
    // A signal the caller ignores (nohup, a background job) stays ignored.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = remove_temporaries_and_die;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
  }
}

void defer_signals() {
  g_deferred.store(0);
  g_defer.store(true);
}

int deferred_signal() {
  return g_deferred.load();
}

void end_deferred_signals() {
  g_defer.store(false);
  const int sig = g_deferred.exchange(0);
  if (sig == 0) return;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, nullptr);
  std::fflush(nullptr);
  ::raise(sig);
}

void open_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() gives the lowest free number, which is this one.
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0 && null_fd != fd) ::close(null_fd);
  }
}

std::string open_input(const std::string& path, int& fd) {
  fd = -1;
  if (path == "-") {
    fd = 0;
    return {};
  }
  const int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (opened < 0) return std::string("cannot open: ") + errno_text(errno);
  struct stat st;
  if (::fstat(opened, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(opened);
    return "this is a folder, not a file";
  }
  fd = opened;
  return {};
}

std::string open_regular_input(const std::string& path, int& fd, bool follow_links) {
  fd = -1;
  const auto refusal = [](const char* kind) {
    if (std::strcmp(kind, "a folder") == 0) return std::string("this is a folder, not a file");
    return std::string("this is ") + kind +
           ", not a regular file; the files of a batch, of a manifest and of info must be regular "
           "files";
  };
  if (path.empty()) return "cannot open: no file name";
  // The kind is told before the file is opened: opening a FIFO to read waits for a writer, and
  // opening a device may act on it.
  struct stat st;
  if ((follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    return "cannot open: " + errno_text(errno);
  }
  if (const char* kind = special_file_kind(st.st_mode); *kind != '\0') return refusal(kind);
  // Without waiting, and checked again on the descriptor, should the name have changed hands.
  const int opened = ::open(
      path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW));
  if (opened < 0) {
    if (errno == ELOOP && !follow_links) return refusal("a symbolic link");
    return "cannot open: " + errno_text(errno);
  }
  if (::fstat(opened, &st) != 0) {
    const int err = errno;
    ::close(opened);
    return "cannot open: " + errno_text(err);
  }
  if (const char* kind = special_file_kind(st.st_mode); *kind != '\0') {
    ::close(opened);
    return refusal(kind);
  }
  const int flags = ::fcntl(opened, F_GETFL);
  if (flags >= 0) ::fcntl(opened, F_SETFL, flags & ~O_NONBLOCK);
  fd = opened;
  return {};
}

size_t utf8_sequence_length(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  size_t n;
  uint32_t code;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    code = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(i + k) & 0x3F);
  }
  if ((n == 3 && code < 0x800) || (n == 4 && code < 0x10000) || code > 0x10FFFF ||
      (code >= 0xD800 && code <= 0xDFFF)) {
    return 0;
  }
  return n;
}

std::string quoted_name(std::string_view name) {
  if (name.empty()) return "''";
  // The bytes that must not reach a terminal as they are: ASCII and C1 controls (U+0080 to
  // U+009F, two bytes from 0xC2 0x80) and bytes of no UTF-8 sequence. Each is given as its
  // own $'...' escape.
  const auto control_at = [&](size_t i, size_t& n) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    n = utf8_sequence_length(name, i);
    if (n == 0) {
      n = 1;
      return true;
    }
    if (n == 1) return c < 0x20 || c == 0x7F;
    return n == 2 && c == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0;
  };
  bool plain = true;
  for (size_t i = 0, n = 0; i < name.size() && plain; i += n) {
    const char c = name[i];
    if (control_at(i, n)) {
      plain = false;
    } else if (n == 1) {
      plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("_./:=@%+,-").find(c) != std::string_view::npos;
    }
  }
  if (plain) return std::string(name);
  std::string out;
  bool open = false;  // inside a '...' part
  for (size_t i = 0, n = 0; i < name.size(); i += n) {
    if (control_at(i, n)) {
      if (open) out += '\'';
      open = false;
      for (size_t k = 0; k < n; ++k) {
        const unsigned char c = static_cast<unsigned char>(name[i + k]);
        const char* named = nullptr;
        switch (c) {
          case '\a':
            named = "\\a";
            break;
          case '\b':
            named = "\\b";
            break;
          case '\t':
            named = "\\t";
            break;
          case '\n':
            named = "\\n";
            break;
          case '\v':
            named = "\\v";
            break;
          case '\f':
            named = "\\f";
            break;
          case '\r':
            named = "\\r";
            break;
          default:
            break;
        }
        char octal[8];
        std::snprintf(octal, sizeof octal, "\\%03o", c);
        out += "$'";
        out += named != nullptr ? named : octal;
        out += '\'';
      }
      continue;
    }
    if (!open) out += '\'';
    open = true;
    if (name[i] == '\'') {
      out += "'\\''";
    } else {
      out.append(name.substr(i, n));
    }
  }
  if (open) out += '\'';
  return out;
}

std::string input_name(const std::string& path) {
  return path == "-" ? std::string("standard input") : quoted_name(path);
}

std::string output_name(const std::string& path) {
  return path == "-" ? std::string("standard output") : quoted_name(path);
}

std::string input_label(const std::string& path) {
  return path == "-" ? std::string("standard input") : path;
}

std::string output_label(const std::string& path) {
  return path == "-" ? std::string("standard output") : path;
}

}  // namespace abic::imageio
