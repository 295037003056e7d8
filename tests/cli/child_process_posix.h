// Runs the built kestrix command as a child process the test controls: its standard
// output and error, a file-size limit, work done in the child before the command starts
// (it knows its own process id there, which the command keeps across exec), and a stop
// just before the command renames a working file into place.
#ifndef KESTRIX_TESTS_CLI_CHILD_PROCESS_POSIX_H
#define KESTRIX_TESTS_CLI_CHILD_PROCESS_POSIX_H

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/command_runner.h"

namespace kxtest {

struct ChildOptions {
  std::string stdout_path;               // empty: a file in the io folder
  rlim_t file_limit = RLIM_INFINITY;     // RLIMIT_FSIZE, in bytes
  bool stop_before_rename = false;       // the command stops itself (SIGSTOP) there
  std::function<void()> in_child;        // runs in the child just before exec
};

// The preloaded library that stops the command before it renames a working file.
inline fs::path StopBeforeRenameLibrary() { return CommandPath().parent_path() / "libcli_stop_before_rename.so"; }

class Child {
 public:
  // Starts kestrix with args; its standard output and error go to files in io.
  Child(const std::vector<std::string>& args, const ScratchDir& io, const ChildOptions& options = {})
      : out_(options.stdout_path.empty() ? (io / ".stdout").string() : options.stdout_path),
        err_((io / ".stderr").string()) {
    std::vector<std::string> argv = {CommandPath().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ != 0) return;
    const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    if (options.file_limit != RLIM_INFINITY) {
      const rlimit limit{options.file_limit, options.file_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.stop_before_rename) {
      setenv("LD_PRELOAD", StopBeforeRenameLibrary().c_str(), 1);
      setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);  // the preload comes first
    }
    if (options.in_child) options.in_child();
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    _exit(127);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }

  pid_t pid() const { return pid_; }

  // True once the command has stopped itself; false when it ended instead.
  bool WaitForStop() {
    int raw = 0;
    if (waitpid(pid_, &raw, WUNTRACED) != pid_) return false;
    if (WIFSTOPPED(raw)) return true;
    status_ = raw;
    reaped_ = true;
    return false;
  }

  void Signal(int number) {
    kill(pid_, number);
    kill(pid_, SIGCONT);  // a stopped process takes the signal once it runs again
  }

  // The raw wait status once the command has ended.
  int Wait() {
    while (!reaped_) {
      int raw = 0;
      if (waitpid(pid_, &raw, 0) != pid_) break;
      if (WIFSTOPPED(raw)) continue;
      status_ = raw;
      reaped_ = true;
    }
    return status_;
  }

  std::string Out() const { return ReadWhole(out_); }
  std::string Err() const { return ReadWhole(err_); }

 private:
  std::string out_, err_;
  pid_t pid_ = -1;
  int status_ = -1;
  bool reaped_ = false;
};

// "exit 1", "signal 15": the way a shell would tell it.
inline std::string StatusText(int raw) {
  if (WIFEXITED(raw)) return "exit " + std::to_string(WEXITSTATUS(raw));
  if (WIFSIGNALED(raw)) return "signal " + std::to_string(WTERMSIG(raw));
  return "status " + std::to_string(raw);
}

}  // namespace kxtest

#endif
