// Win32 registry types, keys and error numbers for the POSIX registry store.
#ifndef KX_PLATFORM_POSIX_REGISTRY_TYPES_H
#define KX_PLATFORM_POSIX_REGISTRY_TYPES_H

#include "platform/posix/win32_types.h"

using REGSAM = DWORD;

// The predefined root; the store below the registry root folder is the current user's.
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(uintptr_t(0x80000001u)))

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu

#define REG_OPTION_NON_VOLATILE 0u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u

#ifndef ERROR_FILE_NOT_FOUND
#  define ERROR_FILE_NOT_FOUND 2u
#endif
#ifndef ERROR_ACCESS_DENIED
#  define ERROR_ACCESS_DENIED 5u
#endif
#ifndef ERROR_INVALID_HANDLE
#  define ERROR_INVALID_HANDLE 6u
#endif
#ifndef ERROR_NOT_ENOUGH_MEMORY
#  define ERROR_NOT_ENOUGH_MEMORY 8u
#endif
#ifndef ERROR_INVALID_PARAMETER
#  define ERROR_INVALID_PARAMETER 87u
#endif
#ifndef ERROR_BAD_PATHNAME
#  define ERROR_BAD_PATHNAME 161u
#endif
#ifndef ERROR_FILENAME_EXCED_RANGE
#  define ERROR_FILENAME_EXCED_RANGE 206u
#endif
#ifndef ERROR_MORE_DATA
#  define ERROR_MORE_DATA 234u
#endif
#ifndef ERROR_CANTWRITE
#  define ERROR_CANTWRITE 1013u
#endif

#endif
