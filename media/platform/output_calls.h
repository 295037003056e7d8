// The system's side of output files: what a named path finally is, files made new and
// never through a link, one file renamed over another, and the working files removed
// when the process is stopped. One file per platform (posix/output_calls.cpp,
// win32/output_calls.cpp); output/output_file.cpp holds the rules. Syncs and closes go
// through the engines' file seam (file_calls.h), where a test can make them fail.
//
// Every call that fails throws kestrix::media::Error (kSystem) with the name it is given.
#ifndef KESTRIX_MEDIA_PLATFORM_OUTPUT_CALLS_H
#define KESTRIX_MEDIA_PLATFORM_OUTPUT_CALLS_H

#include <cstddef>
#include <filesystem>
#include <string>

#include "kestrix/media/output_file.h"
#include "platform/file_calls.h"

namespace kestrix::media::platform {

enum class TargetKind {
  kMissing,     // nothing there yet: made new
  kRegular,     // a file, replaced whole
  kFolder,      // refused
  kDirect,      // a device, FIFO or other file that is not replaced but written in place
  kDescriptor,  // one of this process's open files by number (/dev/stdout, /dev/fd/N)
};

struct OutputTarget {
  std::filesystem::path path;  // the named path with its symbolic links followed
  TargetKind kind = TargetKind::kMissing;
  int descriptor = -1;  // for kDescriptor
};

OutputTarget ResolveOutput(const std::filesystem::path& named, const std::string& name);

// Makes path, which must not exist, not even as a dangling link, as the working file of
// the output name. Returns false when the path is taken, so the caller can try another.
// On POSIX the file gets the permissions a new file gets, or those of mode_of when it is
// not empty (the file it will replace); on Windows, those its folder hands down.
bool CreateWorkingFile(const std::filesystem::path& path, const std::filesystem::path& mode_of,
                       const std::string& name, OsFile& file);

// Opens a kDirect or kDescriptor target for writing in place (a descriptor gets a
// handle of its own, so closing it leaves the process's descriptor open). With
// on_signal, a wait for a FIFO's reader or for room in it calls on_signal at least every
// 100 ms and after every signal, so that the caller may stop it.
OsFile OpenInPlace(const OutputTarget& target, const std::string& name, const OnSignal& on_signal);

void WriteAll(OsFile file, const void* data, size_t size, const std::string& name, const OnSignal& on_signal);

// Renames from over to in one step; both lie in one folder.
void RenameOver(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& name);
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

// See PrepareOutputFiles in kestrix/media/output_file.h.
void PrepareOutputProcess();

}  // namespace kestrix::media::platform

#endif
