// VornFoundation: the host's foundation library. Locks, string conversions, the host's
// registry key, reference-counted objects and the module service that reaches a
// module's resources.
#ifndef VORN_H
#define VORN_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "brenta.h"

#if defined(VORNFOUNDATION_BUILDING)
#  define VORN_API HOSTLIB_EXPORT
#else
#  define VORN_API HOSTLIB_IMPORT
#endif

namespace Vorn {

// A lock usable from any thread. Recursive, like a Win32 critical section: the thread
// that holds it may take it again.
class VORN_API CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  void Enter();
  void Leave();

 private:
  // Room for the platform's lock object (a CRITICAL_SECTION or a pthread mutex).
  alignas(void*) unsigned char storage_[64];
};

// Holds a CriticalSection for exactly its own lifetime: construction returns once the
// calling thread holds the lock, destruction releases it.
class VORN_API CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CriticalSection& section);
  ~CriticalSectionLock();
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  CriticalSection& section_;
};

// The path of the host's key below HKEY_CURRENT_USER, without a trailing backslash.
// It starts as KESTRIX_HOST_REGISTRY_KEY when that environment variable is set, else
// "Software\Kestrix\Host"; SetRegistryBaseKey changes it for the whole process.
VORN_API brenta::UTF16String GetRegistryBaseKey();
VORN_API void SetRegistryBaseKey(const brenta::UTF16String& key);

// Narrow text is UTF-8 both ways. A byte sequence that is not UTF-8 is taken byte by
// byte as Latin-1, so no input is lost; unpaired surrogates become U+FFFD.
VORN_API brenta::UTF16String MakeString(const char* text);
VORN_API std::string MakeStdString(const brenta::UTF16String& text);

// Storage for Vorn's reference counts and small objects.
class VORN_API Allocator {
 public:
  static void* Allocate(std::size_t bytes);  // throws std::bad_alloc
  static void Dispose(void* block, std::size_t bytes) noexcept;
};

// A 32-bit count changed only by atomic operations.
class AtomicValue {
 public:
  explicit AtomicValue(int32_t value) noexcept : value_(value) {}
  int32_t Increment() noexcept { return value_.fetch_add(1) + 1; }
  int32_t Decrement() noexcept { return value_.fetch_sub(1) - 1; }
  int32_t Value() const noexcept { return value_.load(); }

 private:
  std::atomic<int32_t> value_;
};
static_assert(sizeof(AtomicValue) == 4);

// A counted reference: two words, the count and then the object, both null while empty.
// The last holder to let go destroys the object and gives the count back to Allocator.
template <class T>
class ObjectPtr {
 public:
  ObjectPtr() noexcept = default;
  ~ObjectPtr() { Release(); }
  ObjectPtr(const ObjectPtr& other) noexcept : count_(other.count_), object_(other.object_) {
    if (count_) count_->Increment();
  }
  ObjectPtr& operator=(const ObjectPtr& other) noexcept {
    if (this != &other) {
      ObjectPtr copy(other);
      Swap(copy);
    }
    return *this;
  }

  T* Get() const noexcept { return object_; }
  T* operator->() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

  // Takes over a new object with a count of one; what was held before is released.
  void Adopt(AtomicValue* count, T* object) noexcept {
    Release();
    count_ = count;
    object_ = object;
  }

  void Release() noexcept {
    if (count_ && count_->Decrement() == 0) {
      delete object_;
      Allocator::Dispose(count_, sizeof(AtomicValue));
    }
    count_ = nullptr;
    object_ = nullptr;
  }

 private:
  void Swap(ObjectPtr& other) noexcept {
    std::swap(count_, other.count_);
    std::swap(object_, other.object_);
  }
  AtomicValue* count_ = nullptr;
  T* object_ = nullptr;
};

// The module service: a module object stands for one loaded module (its instance
// handle: an HMODULE on Windows, the module's load address on ELF) and reaches the
// resources that module carries.
class VORN_API Module {
 public:
  // Makes a module object for the module whose instance handle is given and puts it in
  // holder. Returns 0, or a negative number when no loaded module has that handle or
  // memory could not be had (holder is then left empty).
  static int Create(void* instance, ObjectPtr<Module>& holder);

  virtual ~Module();
  // The bytes of the resource of that type name and identifier, with their count in
  // *size; null when the module carries no such resource. The bytes stay valid until
  // ReleaseResource and while the module stays loaded; they are read-only.
  virtual const void* GetResource(int id, const brenta::UTF16String& type, uint32_t* size) = 0;
  virtual void ReleaseResource(const void* data) = 0;
};

}  // namespace Vorn

namespace brenta::utility {

// A host string as a standard string of 16-bit code units, the same text.
VORN_API std::u16string UTF16ToWstring(const brenta::UTF16String& text);

}  // namespace brenta::utility

#endif
