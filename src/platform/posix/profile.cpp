// An initialisation-file reader for POSIX with the Windows reader's rules for the
// calls the library makes: "[section]" lines open a section, "key=value" lines give
// values, ';' starts a comment line; sections and keys match without regard to ASCII
// case, the first match wins, blanks around keys and values are dropped and one pair
// of quotes around a value is removed. A missing file, section or key gives the
// default. The result is cut to the buffer and always terminated.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "platform/profile.h"

namespace kx::platform {
namespace {

char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

std::string_view Trim(std::string_view s) {
  const char* blanks = " \t\r\n";
  std::size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

// The value of key in section, or false when the file has none.
bool FindValue(std::FILE* file, std::string_view section, std::string_view key, std::string* value) {
  std::string line;
  bool in_section = false;
  bool section_seen = false;
  for (int c = 0; c != EOF;) {
    line.clear();
    while ((c = std::fgetc(file)) != EOF && c != '\n') line.push_back(char(c));
    std::string_view text = Trim(line);
    if (text.empty() || text.front() == ';') continue;
    if (text.front() == '[') {
      std::size_t close = text.find(']');
      if (close == std::string_view::npos) continue;
      // Only the first section of a name counts.
      if (in_section) return false;
      in_section = !section_seen && SameIgnoringCase(Trim(text.substr(1, close - 1)), section);
      section_seen = section_seen || in_section;
      continue;
    }
    if (!in_section) continue;
    std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    if (!SameIgnoringCase(Trim(text.substr(0, equals)), key)) continue;
    *value = std::string(Unquote(Trim(text.substr(equals + 1))));
    return true;
  }
  return false;
}

DWORD CopyOut(std::string_view text, LPSTR buffer, DWORD size) {
  DWORD n = static_cast<DWORD>(std::min<std::size_t>(text.size(), size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return n;
}

DWORD WINAPI PosixGetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR fallback, LPSTR buffer,
                                          DWORD size, LPCSTR file_name) {
  if (!buffer || size == 0) return 0;
  std::string_view fallback_text = fallback ? fallback : "";
  if (!section || !key || !file_name || !*file_name) return CopyOut(fallback_text, buffer, size);
  std::FILE* file = std::fopen(file_name, "rb");
  if (!file) return CopyOut(fallback_text, buffer, size);
  std::string value;
  bool found = false;
  try {
    found = FindValue(file, section, key, &value);
  } catch (const std::bad_alloc&) {
  }
  std::fclose(file);
  return CopyOut(found ? std::string_view(value) : fallback_text, buffer, size);
}

int WINAPI PosixLstrcmpi(LPCSTR a, LPCSTR b) {
  if (!a || !b) return a ? 1 : b ? -1 : 0;
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(FoldCase(*a));
    unsigned char y = static_cast<unsigned char>(FoldCase(*b));
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

}  // namespace

ProfileCalls& Profile() {
  static ProfileCalls calls = {PosixGetPrivateProfileString, PosixLstrcmpi};
  return calls;
}

}  // namespace kx::platform
