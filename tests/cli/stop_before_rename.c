/* Preloaded into the kestrix command by the exit-code tests: stops the process where it
 * would rename one of its working files into place, so the test can look at the folder
 * and signal the process at that moment. It then waits there for the signal that ends
 * it, rather than renaming: the command's other threads may take the signal, and a
 * rename racing their handler would make the outcome differ from run to run. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

/* Exported whatever the build's default visibility: the point is to stand in for libc's. */
__attribute__((visibility("default"))) int rename(const char* from, const char* to) {
  int (*real_rename)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  if (strstr(from, ".kestrix-") != NULL) {
    raise(SIGSTOP);
    for (;;) pause();
  }
  return real_rename(from, to);
}
