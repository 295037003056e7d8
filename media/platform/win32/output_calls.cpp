// Output files' system calls on Windows (see platform/output_calls.h).
#define _CRT_RAND_S  // rand_s: the system's random source, through the C runtime
#include <stdlib.h>

#include "platform/output_calls.h"

#include <windows.h>

#include <cerrno>
#include <iterator>

#include "kestrix/media/error.h"
#include "platform/tracked_paths.h"
#include "platform/win32/errno_of.h"

namespace kestrix::media::platform {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& what, DWORD error) { ThrowSystemError(what, ErrnoOf(error)); }

HANDLE AsHandle(OsFile file) { return static_cast<HANDLE>(file); }

// The path that a handle of a file reached through links finally names; the named path
// itself when the system cannot say.
fs::path FinalPath(HANDLE file, const fs::path& named) {
  wchar_t buffer[32768];
  const DWORD length = GetFinalPathNameByHandleW(file, buffer, DWORD(std::size(buffer)), FILE_NAME_NORMALIZED);
  if (length == 0 || length >= std::size(buffer)) return named;
  return fs::path(std::wstring(buffer, length));
}

TrackedPaths<wchar_t> g_tracked;

BOOL WINAPI OnConsoleClose(DWORD) {
  // The working files are open without FILE_SHARE_DELETE refused, so the delete takes
  // effect as the process ends and closes them.
  g_tracked.ForEach(GetCurrentProcessId(), [](const wchar_t* path) { DeleteFileW(path); });
  return FALSE;  // on to the default handler, which ends the process
}

}  // namespace

OutputTarget ResolveOutput(const fs::path& named, const std::string& name) {
  OutputTarget target;
  target.path = named;
  const HANDLE file = CreateFileW(named.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) Fail(name + ": cannot look at it", error);
    // A dangling link is written through: the file it names is made.
    const DWORD attributes = GetFileAttributesW(named.c_str());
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
    target.kind =
        known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? TargetKind::kFolder : TargetKind::kRegular;
    const DWORD attributes = GetFileAttributesW(named.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      target.path = FinalPath(file, named);
  }
  CloseHandle(file);
  return target;
}

bool CreateWorkingFile(const fs::path& path, const fs::path&, const std::string& name, OsFile& file) {
  // CREATE_NEW makes the name ours or fails, also when a link of that name is planted.
  const HANDLE made = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (made == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return false;
    Fail(name + ": cannot make a working file beside it", error);
  }
  file = made;
  return true;
}

// Windows ends no wait for a signal: on_signal has nothing to answer.
OsFile OpenInPlace(const OutputTarget& target, const std::string& name, const OnSignal&) {
  const HANDLE file = CreateFileW(target.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail(name + ": cannot open for writing", GetLastError());
  return file;
}

void WriteAll(OsFile file, const void* data, size_t size, const std::string& name, const OnSignal&) {
  const char* at = static_cast<const char*>(data);
  while (size != 0) {
    const DWORD part = size > 0x40000000 ? 0x40000000 : DWORD(size);
    DWORD done = 0;
    if (!WriteFile(AsHandle(file), at, part, &done, nullptr)) Fail(name + ": write failed", GetLastError());
    if (done == 0) Fail(name + ": write failed", ERROR_WRITE_FAULT);
    at += done;
    size -= done;
  }
}

// MOVEFILE_WRITE_THROUGH returns only once the new name is on the disk: Windows has no
// folder to sync afterwards.
void RenameOver(const fs::path& from, const fs::path& to, const std::string& name) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    Fail(name + ": cannot replace the file", GetLastError());
}

void RemoveQuietly(const fs::path& path) noexcept { DeleteFileW(path.c_str()); }

std::string RandomName(size_t length) {
  std::string name(length, '\0');
  for (char& c : name) {
    unsigned int value = 0;
    if (rand_s(&value) != 0) Fail("the random source: cannot read", ERROR_GEN_FAILURE);
    c = kRandomNameLetters[value % (sizeof kRandomNameLetters - 1)];
  }
  return name;
}

unsigned long ProcessId() { return GetCurrentProcessId(); }

bool HasEnded(unsigned long pid) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
  DWORD code = 0;
  const bool ended = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
  CloseHandle(process);
  return ended;
}

void Track(const fs::path& path) { g_tracked.Track(path.native(), ProcessId()); }

void Untrack(const fs::path& path) { g_tracked.Untrack(path.native()); }

void PrepareOutputProcess() { SetConsoleCtrlHandler(OnConsoleClose, TRUE); }

}  // namespace kestrix::media::platform
