#include "text/path_name.h"

#include <cstring>

#include "kestrix.h"

namespace kx::text {
namespace {

// The drive's colon, when there is one, is the path's second byte.
constexpr size_t kDrivePosition = 1;

// The length of text, read no further than limit bytes (a longer text gives limit),
// so a path without its terminating zero is never read past that.
size_t MeasuredLength(const char* text, size_t limit) {
  size_t n = 0;
  while (n < limit && text[n] != '\0') ++n;
  return n;
}

}  // namespace

int32_t CodePathName(TextKind kind, const char* plain, char* coded) {
  coded[0] = kPathTagThisPlatform;
  coded[1] = '\0';
  const size_t length = MeasuredLength(plain, kMaxCodedPath + 1);
  if (length > size_t(kMaxCodedPath)) return kPathNameFailed;
  char* path = coded + 1;
  std::memcpy(path, plain, length + 1);
  for (size_t i = 0; i < length; ++i) {
    const uint8_t byte = uint8_t(path[i]);
    if (IsLeadByte(kind, byte)) {
      ++i;  // the byte after a lead byte is part of its character, whatever it is
    } else if (i == kDrivePosition) {
      if (byte == ':') path[i] = kCodedSeparator;
    } else if (byte == '\\' || byte == '/') {
      path[i] = kCodedSeparator;
    }
  }
  return kPathNameDone;
}

int32_t DecodePathName(TextKind kind, const char* coded, char* plain) {
  plain[0] = '\0';
  const char tag = coded[0];
  if (tag == '\0') return kPathNameFailed;
  const size_t length = MeasuredLength(coded + 1, kMaxDecodedPath + 1);
  if (length > size_t(kMaxDecodedPath)) return kPathNameFailed;
  std::memcpy(plain, coded + 1, length + 1);
  for (size_t i = 0; i < length; ++i) {
    const uint8_t byte = uint8_t(plain[i]);
    if (IsLeadByte(kind, byte))
      ++i;
    else if (byte == kCodedSeparator)
      plain[i] = i == kDrivePosition && tag == kPathTagThisPlatform ? ':' : '\\';
  }
  return kPathNameDone;
}

}  // namespace kx::text

// A missing buffer fails; the other buffer is still left "W" or empty, as for any
// failed call.
extern "C" int32_t KX_CALL CodeXPPathName(char* coded, char* plain, int32_t direction) {
  using namespace kx::text;
  if (coded == nullptr || plain == nullptr) {
    if (direction != 0 && coded != nullptr) CodePathName(TextKind::kSingleByte, "", coded);
    if (direction == 0 && plain != nullptr) plain[0] = '\0';
    return kPathNameFailed;
  }
  return direction != 0 ? CodePathName(CurrentTextKind(), plain, coded)
                        : DecodePathName(CurrentTextKind(), coded, plain);
}
