// Runs one command and writes to the file REPORT the command's own CPU time (user + system, in
// microseconds) and peak resident memory (KiB), as wait4 reports them for that process alone.
// Small and static, so that neither its own start nor its pages are counted in the figures of the
// command it measures.
//
// Usage: runstat REPORT COMMAND [ARG...]; exits with the command's status.
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: runstat REPORT COMMAND [ARG...]\n");
    return 2;
  }
  pid_t pid = fork();
  if (pid < 0) {
    perror("runstat: fork");
    return 2;
  }
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    perror("runstat: exec");
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) {
    perror("runstat: wait4");
    return 2;
  }
  FILE* report = fopen(argv[1], "w");
  if (report == NULL) {
    perror("runstat: report");
    return 2;
  }
  const long long cpu_us = (long long)usage.ru_utime.tv_sec * 1000000 + usage.ru_utime.tv_usec +
                           (long long)usage.ru_stime.tv_sec * 1000000 + usage.ru_stime.tv_usec;
  fprintf(report, "%lld %ld\n", cpu_us, usage.ru_maxrss);
  if (fclose(report) != 0) return 2;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
