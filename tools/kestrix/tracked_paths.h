// The names of the working files to remove when the process is stopped, kept where a
// signal handler (POSIX) or the console handler's own thread (Windows) may read them
// without a lock or an allocation: a few fixed slots of the system's path characters.
#ifndef KESTRIX_CLI_TRACKED_PATHS_H
#define KESTRIX_CLI_TRACKED_PATHS_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>

namespace kxcli {

template <typename Char>
class TrackedPaths {
 public:
  // A name too long for a slot, or past the last slot, is left for a later run's
  // clean-up.
  void Track(const std::basic_string<Char>& text) {
    if (text.size() >= kLength) return;
    for (Slot& slot : slots_) {
      if (slot.used.load(std::memory_order_relaxed)) continue;
      std::copy_n(text.c_str(), text.size() + 1, slot.path);
      slot.used.store(true, std::memory_order_release);
      return;
    }
  }

  void Untrack(const std::basic_string<Char>& text) {
    for (Slot& slot : slots_)
      if (slot.used.load(std::memory_order_relaxed) && text == slot.path)
        slot.used.store(false, std::memory_order_release);
  }

  // Calls remove(path) for every tracked name; safe in the handlers.
  template <typename Remove>
  void ForEach(Remove remove) {
    for (Slot& slot : slots_)
      if (slot.used.load(std::memory_order_acquire)) remove(slot.path);
  }

 private:
  static constexpr size_t kLength = 4096;
  struct Slot {
    std::atomic<bool> used{false};
    Char path[kLength];
  };
  Slot slots_[4];
};

}  // namespace kxcli

#endif
