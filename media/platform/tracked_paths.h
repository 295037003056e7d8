// The names of the working files to remove when the process is stopped, kept where a
// signal handler (POSIX) or the console handler's own thread (Windows) may read them
// without a lock or an allocation: a few fixed slots of the system's path characters.
// Each name carries the id of the process that made it: a child made by fork (a Python
// worker pool) inherits the slots, and must not remove its parent's files when it is
// stopped.
#ifndef KESTRIX_MEDIA_PLATFORM_TRACKED_PATHS_H
#define KESTRIX_MEDIA_PLATFORM_TRACKED_PATHS_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>

namespace kestrix::media::platform {

template <typename Char>
class TrackedPaths {
 public:
  // A name too long for a slot, or past the last slot, is left for a later run's
  // clean-up.
  void Track(const std::basic_string<Char>& text, unsigned long owner) {
    if (text.size() >= kLength) return;
    for (Slot& slot : slots_) {
      bool free = false;
      if (!slot.used.compare_exchange_strong(free, true, std::memory_order_acquire)) continue;
      std::copy_n(text.c_str(), text.size() + 1, slot.path);
      slot.owner = owner;
      slot.ready.store(true, std::memory_order_release);
      return;
    }
  }

  void Untrack(const std::basic_string<Char>& text) {
    for (Slot& slot : slots_) {
      if (!slot.ready.load(std::memory_order_acquire) || text != slot.path) continue;
      slot.ready.store(false, std::memory_order_relaxed);
      slot.used.store(false, std::memory_order_release);
    }
  }

  // Calls remove(path) for every name the process owner tracked; safe in the handlers.
  template <typename Remove>
  void ForEach(unsigned long owner, Remove remove) {
    for (Slot& slot : slots_)
      if (slot.ready.load(std::memory_order_acquire) && slot.owner == owner) remove(slot.path);
  }

 private:
  static constexpr size_t kLength = 4096;
  struct Slot {
    std::atomic<bool> used{false};   // taken by a Track, maybe still being filled
    std::atomic<bool> ready{false};  // path and owner are complete
    unsigned long owner = 0;
    Char path[kLength];
  };
  Slot slots_[4];
};

}  // namespace kestrix::media::platform

#endif
