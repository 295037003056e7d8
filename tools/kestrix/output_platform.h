// The system's side of writing an output file: what a named path finally is, files made
// new and never through a link, one file renamed over another, and the working files
// removed when the process is stopped. One file per platform (output_platform_posix.cpp,
// output_platform_win32.cpp); OutputFile holds the rules, these hold the system calls.
//
// Every call that fails throws WorkError with the name it is given and the system's reason.
#ifndef KESTRIX_CLI_OUTPUT_PLATFORM_H
#define KESTRIX_CLI_OUTPUT_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace kxcli::output_platform {

// An open file: a descriptor on POSIX, a HANDLE on Windows.
using FileHandle = intptr_t;

enum class TargetKind {
  kMissing,     // nothing there yet: made new
  kRegular,     // a file, replaced whole
  kFolder,      // refused
  kDirect,      // a device, FIFO or other file that is not replaced but written in place
  kDescriptor,  // one of this process's open files by number (/dev/stdout, /dev/fd/N)
};

struct Target {
  std::filesystem::path path;  // the named path with its symbolic links followed
  TargetKind kind = TargetKind::kMissing;
  int descriptor = -1;  // for kDescriptor
};

Target Resolve(const std::filesystem::path& named);

// Makes path, which must not exist, not even as a dangling link, as the working file of
// the output name. Returns false when the path is taken, so the caller can try another.
// On POSIX the file gets the permissions a new file gets, or those of mode_of when it is
// not empty (the file it will replace); on Windows, those its folder hands down.
bool CreateNew(const std::filesystem::path& path, const std::filesystem::path& mode_of, const std::string& name,
               FileHandle& file);

// Opens a kDirect or kDescriptor target for writing in place (a descriptor gets a
// handle of its own, so closing it leaves the process's descriptor open).
FileHandle OpenDirect(const Target& target, const std::string& name);

void WriteAll(FileHandle file, const void* data, size_t size, const std::string& name);
// Closes and reports a failed close, which may mean written data was lost.
void Close(FileHandle file, const std::string& name);
void CloseQuietly(FileHandle file) noexcept;

// Renames from over to in one step; both lie in one folder.
void Replace(const std::filesystem::path& from, const std::filesystem::path& to);
void RemoveQuietly(const std::filesystem::path& path) noexcept;

// Letters and digits from the system's random source, for names nobody can guess; all
// lower case, since Windows folders ignore case.
inline constexpr char kRandomNameLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
std::string RandomName(size_t length);

unsigned long ProcessId();
// True only when no process of that id runs; a process this user may not signal runs.
bool HasEnded(unsigned long pid);

// Working files still to be renamed, removed when a stop signal (POSIX) or a console
// close (Windows) ends the process first.
void Track(const std::filesystem::path& path);
void Untrack(const std::filesystem::path& path);

// Once, at the start of the process: a file-size limit fails the write (EFBIG) instead of
// ending the process, and stop signals remove the tracked files before they end it.
void PrepareProcess();

}  // namespace kxcli::output_platform

#endif
