/* Preloaded into the kestrix command by the exit-code tests: stops the process just
 * before it renames one of its working files into place, so the test can look at the
 * folder and signal the process at that moment, every run alike. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

/* Exported whatever the build's default visibility: the point is to stand in for libc's. */
__attribute__((visibility("default"))) int rename(const char* from, const char* to) {
  int (*real_rename)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  if (strstr(from, ".kestrix-") != NULL) raise(SIGSTOP);
  return real_rename(from, to);
}
