// The POSIX registry store: the current user's registry kept as folders and files below
// one root folder. Each key is a folder; its values live in one file, ".values", that is
// only ever replaced whole (written beside it, then renamed over it), so a reader sees
// the values before or after a write and never a part of one. Writers of one key take
// turns through a lock on the key's folder.
//
// Key names and value names are data, never paths: every key name is stored encoded
// (letters folded to lower case, since registry names ignore case; anything but a-z,
// 0-9, '_' and '-' written as %XXXX, its UTF-16 code in hex), so "..", "/", absolute
// names and odd bytes all stay inside their own folder below the root. Value names are
// kept inside the values file. A key name whose encoded form passes 240 bytes is
// refused with ERROR_FILENAME_EXCED_RANGE.
//
// Below the root everything is the store's own: a key folder that is a symbolic link,
// or a values file that is a link, a FIFO, a device or a folder, is refused with
// ERROR_ACCESS_DENIED for reads and writes alike, so that nothing is read from outside
// the store, no read waits on a FIFO, and no write replaces a link.
//
// The root folder: SetRoot, else the environment variable KESTRIX_REGISTRY_ROOT, else
// $XDG_CONFIG_HOME/kestrix/registry, else ~/.config/kestrix/registry. HKEY_CURRENT_USER
// is the root folder itself.
//
// The library only reads (through the call table of platform/registry.h). The calls
// below are for the host and the tests, which write settings the way they would with
// the Win32 registry API; they answer Win32 error numbers.
#ifndef KX_PLATFORM_POSIX_REGISTRY_STORE_H
#define KX_PLATFORM_POSIX_REGISTRY_STORE_H

#include <string>

#include "platform/posix/registry_types.h"

namespace kx::platform::registry_store {

// The root folder in use; empty when none can be found (no home folder).
std::string Root();
// Chooses the root folder for the whole process; an empty name goes back to the
// environment's choice. Keys opened before keep the folder they were opened in.
void SetRoot(const std::string& folder);

// Opens sub_key below parent, making every missing key of the path (the folders are
// made private to the user). *disposition, when given, tells REG_CREATED_NEW_KEY from
// REG_OPENED_EXISTING_KEY. Close the result with the table's RegCloseKey.
LONG RegCreateKeyExW(HKEY parent, const char16_t* sub_key, DWORD reserved, char16_t* key_class, DWORD options,
                     REGSAM access, void* security, HKEY* result, LPDWORD disposition);
// Stores size bytes of data as the value name (null or empty: the key's default value)
// with the given type, replacing a value of that name.
LONG RegSetValueExW(HKEY key, const char16_t* name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LONG RegDeleteValueW(HKEY key, const char16_t* name);
// Deletes sub_key below parent with its values; a key that still has keys below it is
// refused with ERROR_ACCESS_DENIED, as on Windows.
LONG RegDeleteKeyW(HKEY parent, const char16_t* sub_key);

}  // namespace kx::platform::registry_store

#endif
