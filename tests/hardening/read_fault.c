/* Preloaded into a tool run by the hardening tests: read() of the file ABIC_READ_FAULT_FILE (its
 * path as /proc/self/fd gives it) fails with EIO from byte ABIC_READ_FAULT_AFTER on, as a disk's
 * bad block would. Every other descriptor reads as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

ssize_t read(int fd, void* buffer, size_t count) {
  static ssize_t (*real_read)(int, void*, size_t);
  if (real_read == NULL) {
    /* POSIX's way to take a function from dlsym: the pointer's bytes copied. */
    void* found = dlsym(RTLD_NEXT, "read");
    memcpy(&real_read, &found, sizeof real_read);
  }
  const char* file = getenv("ABIC_READ_FAULT_FILE");
  const char* after_text = getenv("ABIC_READ_FAULT_AFTER");
  if (file != NULL && after_text != NULL) {
    char link[64];
    char target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length > 0) {
      target[length] = '\0';
      if (strcmp(target, file) == 0) {
        const off_t at = lseek(fd, 0, SEEK_CUR);
        const off_t after = (off_t)atoll(after_text);
        if (at >= after) {
          errno = EIO;
          return -1;
        }
        if (at + (off_t)count > after) count = (size_t)(after - at);
      }
    }
  }
  return real_read(fd, buffer, count);
}
