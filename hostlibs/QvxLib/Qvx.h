// QvxLib: the host's application identity.
#ifndef QVX_H
#define QVX_H

#include <cstdint>

#include "hostlib.h"

#if defined(QVXLIB_BUILDING)
#  define QVX_API HOSTLIB_EXPORT
#else
#  define QVX_API HOSTLIB_IMPORT
#endif

namespace Qvx {

// Which kind of host application this process is. The host picks the number; Kestrix
// acts on one value only: with type 1 it leaves the "MRLE" and "MSVC" compressors out
// of its video codec list.
enum ApplicationType : int32_t {
  kApplicationTypeDefault = 0,
};

// The current type. It starts as the decimal value of the environment variable
// KESTRIX_HOST_APP_TYPE when that is set and is a number, else 0.
QVX_API ApplicationType GetApplicationType();

// Sets the type for the whole process; safe from any thread.
QVX_API void SetApplicationType(ApplicationType type);

}  // namespace Qvx

#endif
