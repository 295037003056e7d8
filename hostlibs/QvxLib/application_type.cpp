/*
 * Holds one process-wide atomic that either function creates on its first call, seeding it from
 * the environment; later changes to the variable go unnoticed, and a first call that stores
 * overwrites the seed.
 */
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "Qvx.h"

namespace Qvx {
namespace {

constexpr char kAppTypeVariable[] = "KESTRIX_HOST_APP_TYPE";

int32_t StartingType() {
  const char* text = std::getenv(kAppTypeVariable);
  if (!text || !*text) return kApplicationTypeDefault;
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  // Trailing characters reject the whole text, so "12x" gives the default, not 12.
  if (errno != 0 || *end != '\0' || value < INT32_MIN || value > INT32_MAX)
    return kApplicationTypeDefault;
  return static_cast<int32_t>(value);
}

std::atomic<int32_t>& TheType() {
  static std::atomic<int32_t> type{StartingType()};
  return type;
}

}  // namespace

ApplicationType GetApplicationType() { return static_cast<ApplicationType>(TheType().load()); }

void SetApplicationType(ApplicationType type) { TheType().store(type); }

}  // namespace Qvx
