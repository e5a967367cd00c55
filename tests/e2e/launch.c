/* launch [OPTION...] PROGRAM [ARG...]: starts PROGRAM the way an odd parent
 * would, for the end-to-end tests.
 *   --ignore-sigchld   SIGCHLD ignored (the disposition survives exec)
 *   --block-sigterm    SIGTERM blocked (the mask survives exec)
 *   --broken-stdout    standard output a pipe whose reader has gone
 * Exits 127 when PROGRAM cannot be started, 126 on a bad option. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int fail(const char* what) {
  perror(what);
  return 126;
}

int main(int argc, char** argv) {
  int i = 1;
  for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
    if (strcmp(argv[i], "--ignore-sigchld") == 0) {
      if (signal(SIGCHLD, SIG_IGN) == SIG_ERR)
        return fail("signal");
    } else if (strcmp(argv[i], "--block-sigterm") == 0) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGTERM);
      if (sigprocmask(SIG_BLOCK, &set, NULL) != 0)
        return fail("sigprocmask");
    } else if (strcmp(argv[i], "--broken-stdout") == 0) {
      int ends[2];
      if (pipe(ends) != 0)
        return fail("pipe");
      if (dup2(ends[1], STDOUT_FILENO) < 0)
        return fail("dup2");
      close(ends[1]);
      close(ends[0]);
    } else {
      fprintf(stderr, "launch: unknown option %s\n", argv[i]);
      return 126;
    }
  }
  if (i == argc) {
    fprintf(stderr, "usage: launch [OPTION...] PROGRAM [ARG...]\n");
    return 126;
  }
  execv(argv[i], argv + i);
  perror(argv[i]);
  return 127;
}
