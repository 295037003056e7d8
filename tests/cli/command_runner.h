// Runs the built kestrix command as a shell would and collects what it says: its exit
// status and its standard output and error, each through a file.
#ifndef KESTRIX_TESTS_CLI_COMMAND_RUNNER_H
#define KESTRIX_TESTS_CLI_COMMAND_RUNNER_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <sys/wait.h>
#  include <unistd.h>
#endif

namespace kxtest {

namespace fs = std::filesystem;

struct CommandResult {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteWhole(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// The command lies beside the test program in the build's bin folder.
inline fs::path CommandPath() {
#if defined(_WIN32)
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path() / "kestrix.exe";
#else
  return fs::read_symlink("/proc/self/exe").parent_path() / "kestrix";
#endif
}

inline std::string Quote(const std::string& arg) {
#if defined(_WIN32)
  return "\"" + arg + "\"";
#else
  std::string q = "'";
  for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
#endif
}

inline unsigned long ProcessId() {
#if defined(_WIN32)
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

// A fresh folder for one test, removed with it. Named by the process and a count, so
// test programs that run at once never share one.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name) {
    static int made = 0;
    path_ = fs::temp_directory_path() /
            ("kestrix-cli-" + name + "-" + std::to_string(ProcessId()) + "-" + std::to_string(++made));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  // Names in the folder, to show that no partial or working file was left behind.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
    return names;
  }

 private:
  fs::path path_;
};

// Runs kestrix with args; stdin_file, when given, is its standard input.
inline CommandResult RunKestrix(const std::vector<std::string>& args, const ScratchDir& dir,
                                const std::string& stdin_file = "") {
  const fs::path out = dir / ".stdout", err = dir / ".stderr";
  std::string line = Quote(CommandPath().string());
  for (const auto& a : args) line += " " + Quote(a);
  line += " >" + Quote(out.string()) + " 2>" + Quote(err.string());
  if (!stdin_file.empty()) line += " <" + Quote(stdin_file);
#if defined(_WIN32)
  line = "\"" + line + "\"";  // cmd /c drops the outer quotes of the whole line
#endif
  const int raw = std::system(line.c_str());
  CommandResult result;
#if defined(_WIN32)
  result.status = raw;
#else
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
  result.out = ReadWhole(out);
  result.err = ReadWhole(err);
  fs::remove(out);
  fs::remove(err);
  return result;
}

// Runs the demo into dir and keeps only its AVI, the file the AVI editing tests start
// from; avi gets its path.
inline void MakeDemoAvi(const ScratchDir& dir, std::string& avi) {
  const auto r = RunKestrix({"demo", dir.path().string()}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  avi = (dir / "kestrix-demo.avi").string();
  fs::remove(dir / "kestrix-demo.gif");
}

// What the commands say of a journal beside avi that they leave alone, its file having
// been replaced since: a reader goes on with a warning, an edit and recover refuse alike
// and name the way out.
inline void ExpectJournalLeftAlone(const std::string& avi, const ScratchDir& dir) {
  const auto shown = RunKestrix({"avi", "show", avi}, dir);
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.err.find("warning"), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find("replaced"), std::string::npos) << shown.err;
  const auto set = RunKestrix({"avi", "set", avi, "--comment", "x"}, dir);
  const auto recovered = RunKestrix({"avi", "recover", avi}, dir);
  EXPECT_EQ(set.status, 1);
  EXPECT_EQ(recovered.status, 1);
  EXPECT_EQ(set.err, recovered.err);  // they agree on what they found
  EXPECT_NE(recovered.err.find("recover --discard"), std::string::npos) << recovered.err;
}

}  // namespace kxtest

#endif
