// Libraries loaded while the process runs, for an engine whose dependencies cost too much
// to load at every start of every program that links the engines (the video module and
// FFmpeg's libraries behind it). POSIX only (posix/library_calls.cpp): the Windows build
// has no such engine.
#ifndef KESTRIX_MEDIA_PLATFORM_LIBRARY_CALLS_H
#define KESTRIX_MEDIA_PLATFORM_LIBRARY_CALLS_H

#include <filesystem>
#include <string>

namespace kestrix::media::platform {

// The folder of the file the code at address was loaded from: the program, or the
// shared library (a Python extension) that holds it. Empty when the loader cannot say.
std::filesystem::path FolderOfCode(const void* address);

// The address of the symbol name in the library at path, loaded with what it needs for
// the rest of the process's life; nullptr, with the loader's reason in *reason, when the
// library cannot be loaded or lacks the symbol.
void* LoadSymbol(const std::filesystem::path& path, const char* name, std::string* reason);

}  // namespace kestrix::media::platform

#endif
