/*
 * Keeps one key path for the process, seeded on first use and afterwards copied out or replaced
 * under a mutex.
 */
#include <cstdlib>
#include <mutex>

#include "Vorn.h"

namespace Vorn {
namespace {

constexpr char kRegistryKeyVariable[] = "KESTRIX_HOST_REGISTRY_KEY";
constexpr char kDefaultRegistryKey[] = "Software\\Kestrix\\Host";

// A key path never ends in a backslash; the readers add their own separators.
brenta::UTF16String WithoutTrailingBackslashes(brenta::UTF16String key) {
  while (!key.empty() && key.back() == u'\\') key.pop_back();
  return key;
}

struct BaseKey {
  std::mutex lock;
  brenta::UTF16String value;
  BaseKey() {
    const char* env = std::getenv(kRegistryKeyVariable);
    value = WithoutTrailingBackslashes(MakeString(env && *env ? env : kDefaultRegistryKey));
  }
};

BaseKey& TheBaseKey() {
  // Built once, on the first call, even when threads race; later changes to the environment
  // variable have no effect.
  static BaseKey key;
  return key;
}

}  // namespace

brenta::UTF16String GetRegistryBaseKey() {
  BaseKey& key = TheBaseKey();
  std::lock_guard<std::mutex> hold(key.lock);
  return key.value;
}

void SetRegistryBaseKey(const brenta::UTF16String& value) {
  BaseKey& key = TheBaseKey();
  // Declared before the guard, so the old text swapped into it is freed only after the lock is
  // released.
  brenta::UTF16String cleaned = WithoutTrailingBackslashes(value);
  std::lock_guard<std::mutex> hold(key.lock);
  key.value.swap(cleaned);
}

}  // namespace Vorn
