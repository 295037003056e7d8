/*
 * Implements a recursive lock over the platform's own, built inside the object's byte array so
 * that Vorn.h needs no system header. Each Enter needs a Leave on the same thread before another
 * thread can get in. The scoped holder pairs the two through its constructor and destructor, so an
 * early return or an exception still releases the lock.
 */
#include "Vorn.h"

#if defined(_WIN32)
#  include <windows.h>
using PlatformLock = CRITICAL_SECTION;
#else
#  include <pthread.h>
using PlatformLock = pthread_mutex_t;
#endif

namespace Vorn {

static_assert(sizeof(PlatformLock) <= 64 && alignof(PlatformLock) <= alignof(void*),
              "CriticalSection storage holds the platform lock");

namespace {
PlatformLock* LockOf(unsigned char* storage) { return reinterpret_cast<PlatformLock*>(storage); }
}  // namespace

#if defined(_WIN32)
CriticalSection::CriticalSection() { InitializeCriticalSection(LockOf(storage_)); }
CriticalSection::~CriticalSection() { DeleteCriticalSection(LockOf(storage_)); }
void CriticalSection::Enter() { EnterCriticalSection(LockOf(storage_)); }
void CriticalSection::Leave() { LeaveCriticalSection(LockOf(storage_)); }
#else
CriticalSection::CriticalSection() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // A default pthread mutex may deadlock when its holder locks it again; the recursive type
  // counts, so two Enter calls need two Leave calls.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(LockOf(storage_), &attr);
  pthread_mutexattr_destroy(&attr);
}
CriticalSection::~CriticalSection() { pthread_mutex_destroy(LockOf(storage_)); }
void CriticalSection::Enter() { pthread_mutex_lock(LockOf(storage_)); }
void CriticalSection::Leave() { pthread_mutex_unlock(LockOf(storage_)); }
#endif

CriticalSectionLock::CriticalSectionLock(CriticalSection& section) : section_(section) {
  section_.Enter();
}
CriticalSectionLock::~CriticalSectionLock() { section_.Leave(); }

}  // namespace Vorn
