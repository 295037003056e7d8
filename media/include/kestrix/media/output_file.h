// Output that appears whole or not at all, even across a power cut.
//
//   OutputFile out("clip.gif");
//   out.Write(bytes, size);   // as often as needed
//   out.Commit();             // or destroy / Abort: the old file stays as it was
//
// A file (or the file a symbolic link names) is written under a new working name beside
// it, "<target>.kestrix-<pid>-<random>.tmp", made with O_CREAT|O_EXCL|O_NOFOLLOW
// (CREATE_NEW on Windows) so that a planted file or link of that name is never followed.
// Its bytes are sent to the disk in batches of 8 MiB as they are written (Linux), so the
// sync at Commit waits for the last batch, not for the whole output.
// Commit makes the working file durable, renames it over the target and makes the
// folder's new name durable, the order SQLite's journal keeps: after a crash the target
// is the old file or the new one. A replaced file's permission bits are kept.
//
// A device, FIFO, socket or one of the process's own descriptors (/dev/stdout,
// /dev/fd/N) is written in place, as nothing can be renamed over it (and must not be:
// root must never replace /dev/null).
//
// Working files are removed when the OutputFile goes without Commit, when a stop signal
// ends the process (after PrepareOutputFiles), and, for a run killed outright, by the
// next OutputFile of the same target once the process that made them has ended.
//
// Errors are kestrix::media::Error: kSystem with errno and a message naming the target,
// kArgument for an empty name and for a Write or Commit after Commit or Abort.
#ifndef KESTRIX_MEDIA_OUTPUT_FILE_H
#define KESTRIX_MEDIA_OUTPUT_FILE_H

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>

namespace kestrix::media {

// Called while a FIFO's open waits for its reader or a write waits for room in it, at
// least every 100 ms and after each signal (POSIX): it throws to stop the output, or
// returns and the wait goes on. For Python, which runs its signal handlers there.
using OnSignal = std::function<void()>;

class OutputFile {
 public:
  // Opens the target for writing; a FIFO's open waits for its reader, as any writer's does.
  explicit OutputFile(const std::filesystem::path& target, OnSignal on_signal = nullptr);
  ~OutputFile();  // Abort unless Commit succeeded
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(const void* data, size_t size);
  // Completes the output. A failed Commit leaves the old file; the working file goes.
  void Commit();
  // Stops without completing: the working file goes and the old file stays. A target
  // written in place keeps what was written to it.
  void Abort() noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Once, at the start of a process that writes outputs: a file-size limit fails the write
// (EFBIG) instead of ending the process, and the stop signals (SIGINT, SIGTERM, SIGHUP;
// a console close on Windows) remove the working files before they end the process. A
// signal that is ignored or has a handler of its own (Python's SIGINT) is left as it is.
void PrepareOutputFiles();

}  // namespace kestrix::media

#endif
