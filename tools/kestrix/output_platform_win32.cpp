// The output files' system calls on Windows (see output_platform.h).
#define _CRT_RAND_S  // rand_s: the system's random source, through the C runtime
#include <stdlib.h>
#include <windows.h>

#include <iterator>

#include "command_error.h"
#include "output_platform.h"
#include "text.h"
#include "tracked_paths.h"

namespace kxcli::output_platform {

namespace fs = std::filesystem;

namespace {

// Throws WorkError as name, action, then Windows' own text for the error. The code comes in as an
// argument because the calls made here can overwrite GetLastError.
[[noreturn]] void Fail(const std::string& name, const std::string& doing, DWORD error) {
  wchar_t* text = nullptr;
  // Windows allocates the text itself and stores its address in text, hence the cast and the
  // LocalFree. Inserts are ignored because no arguments are supplied for placeholders such as %1.
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // Stays as the reason when Windows has no text for the code.
  std::string reason = "Windows error " + std::to_string(error);
  if (length != 0) {
    std::wstring wide(text, length);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.')) wide.pop_back();
    reason = PathText(fs::path(wide));
  }
  if (text) LocalFree(text);
  throw WorkError(name + ": " + doing + ": " + reason);
}

HANDLE AsHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

// The path that a handle of a file reached through links finally names; the named path
// itself when the system cannot say.
fs::path FinalPath(HANDLE file, const fs::path& named) {
  wchar_t buffer[32768];
  const DWORD length = GetFinalPathNameByHandleW(file, buffer, DWORD(std::size(buffer)), FILE_NAME_NORMALIZED);
  // On success the length leaves out the terminator; when the buffer is too small it is the size
  // needed, so a value at or above the capacity means nothing usable was written.
  if (length == 0 || length >= std::size(buffer)) return named;
  return fs::path(std::wstring(buffer, length));
}

TrackedPaths<wchar_t> g_tracked;

// Windows calls this on a thread of its own, so it can read g_tracked while the main thread is in
// Track or Untrack. The event type is ignored: Ctrl+C and closing the window are handled alike.
BOOL WINAPI OnConsoleClose(DWORD) {
  // The working files are open without FILE_SHARE_DELETE refused, so the delete takes
  // effect as the process ends and closes them.
  g_tracked.ForEach([](const wchar_t* path) { DeleteFileW(path); });
  return FALSE;  // on to the default handler, which ends the process
}

}  // namespace

Target Resolve(const fs::path& named) {
  Target target;
  target.path = named;
  // Zero access asks for metadata only, and the open follows links. Without
  // FILE_FLAG_BACKUP_SEMANTICS a folder could not be opened, and so not recognised as kFolder.
  const HANDLE file = CreateFileW(named.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
      Fail(PathText(named), "cannot look at it", error);
    // A dangling link is written through: the file it names is made.
    const DWORD attributes = GetFileAttributesW(named.c_str());
    // GetFileAttributesW describes the link itself, so it succeeds here although opening the
    // link's target just failed.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      std::error_code ec;
      const fs::path link = fs::read_symlink(named, ec);
      if (!ec) target.path = link.is_absolute() ? link : named.parent_path() / link;
    }
    target.kind = TargetKind::kMissing;
    return target;
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {  // NUL, CON, a named pipe
    target.kind = TargetKind::kDirect;
  } else {
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    // A disk file whose details cannot be read counts as kRegular.
    target.kind =
        known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? TargetKind::kFolder : TargetKind::kRegular;
    const DWORD attributes = GetFileAttributesW(named.c_str());
    // The path changes only when its last part is a reparse point; otherwise it stays as the user
    // gave it.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      target.path = FinalPath(file, named);
  }
  CloseHandle(file);
  return target;
}

bool CreateNew(const fs::path& path, const fs::path&, const std::string& name, FileHandle& file) {
  // CREATE_NEW makes the name ours or fails, also when a link of that name is planted.
  const HANDLE made = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (made == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return false;
    Fail(name, "cannot make a working file beside it", error);
  }
  file = reinterpret_cast<FileHandle>(made);
  return true;
}

// Resolve yields no kDescriptor on Windows, so the path alone is enough here.
FileHandle OpenDirect(const Target& target, const std::string& name) {
  const HANDLE file = CreateFileW(target.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail(name, "cannot open for writing", GetLastError());
  return reinterpret_cast<FileHandle>(file);
}

void WriteAll(FileHandle file, const void* data, size_t size, const std::string& name) {
  const char* at = static_cast<const char*>(data);
  while (size != 0) {
    // WriteFile takes a 32-bit count, so large data goes out in parts of at most 1 GiB: 2.5 GiB
    // becomes 1, 1 and 0.5.
    const DWORD part = size > 0x40000000 ? 0x40000000 : DWORD(size);
    DWORD done = 0;
    if (!WriteFile(AsHandle(file), at, part, &done, nullptr)) Fail(name, "write failed", GetLastError());
    // A write that succeeds with no progress would otherwise repeat forever.
    if (done == 0) Fail(name, "write failed", ERROR_WRITE_FAULT);
    at += done;
    size -= done;
  }
}

void Close(FileHandle file, const std::string& name) {
  if (!CloseHandle(AsHandle(file))) Fail(name, "write failed", GetLastError());
}

void CloseQuietly(FileHandle file) noexcept { CloseHandle(AsHandle(file)); }

void Replace(const fs::path& from, const fs::path& to) {
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
    Fail(PathText(to), "cannot replace the file", GetLastError());
}

void RemoveQuietly(const fs::path& path) noexcept { DeleteFileW(path.c_str()); }

std::string RandomName(size_t length) {
  std::string name(length, '\0');
  for (char& c : name) {
    unsigned int value = 0;
    // rand_s returns a C runtime error number, not a Windows code, so a general Windows error is
    // reported.
    if (rand_s(&value) != 0) Fail("the random source", "cannot read", ERROR_GEN_FAILURE);
    // sizeof counts the terminating zero, hence the 1 taken off: 36 characters remain, and a value
    // of 75 gives index 3, 'd'.
    c = kRandomNameLetters[value % (sizeof kRandomNameLetters - 1)];
  }
  return name;
}

unsigned long ProcessId() { return GetCurrentProcessId(); }

bool HasEnded(unsigned long pid) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
  // Any other failure, such as access denied, counts as still running, so RemoveStaleWorkingFiles
  // keeps that process's file.
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
  DWORD code = 0;
  // An ended process can still be opened while somebody holds a handle to it, so its exit code
  // decides. If the code cannot be read, the process counts as running.
  const bool ended = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
  CloseHandle(process);
  return ended;
}

void Track(const fs::path& path) { g_tracked.Track(path.native()); }

void Untrack(const fs::path& path) { g_tracked.Untrack(path.native()); }

// Handlers run newest first, so this one deletes the working files before the default handler ends
// the process.
void PrepareProcess() { SetConsoleCtrlHandler(OnConsoleClose, TRUE); }

}  // namespace kxcli::output_platform
