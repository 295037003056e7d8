// A small registry of audio compression drivers for POSIX, filled the way Windows takes
// function drivers: acmDriverAdd with ACM_DRIVERADDF_FUNCTION and the driver's
// function. A driver id stands for an installed driver, a driver handle for one open
// instance of it. Format enumeration walks the driver's format tags and, for each, its
// standard formats, asking the driver for every one, as the Windows manager does.
#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <vector>

#include "platform/acm.h"

// Keeps two shared lists behind one lock: installed drivers, and the instances open on them.
// Adding a driver only records its function. Opening one sends it load, enable and open messages
// in that order and reads its format tag count, and closing sends the reverse sequence. The detail
// and enumeration calls check a handle against these lists before using it, then pass the question
// on to the driver's function. Callers reach all of this through the call table returned at the
// end.
struct AcmDriverId {
  ACMDRIVERPROC proc;
};

struct AcmOpenDriver {
  AcmDriverId* id;
  DWORD_PTR instance;
  DWORD format_tags;
};

namespace kx::platform {
namespace {

// Recursive because the entry points call one another while holding it, as the details call does
// with open and close, and because driver functions and callbacks run under it and may call back
// in on the same thread.
std::recursive_mutex& RegistryLock() {
  static std::recursive_mutex lock;
  return lock;
}

// Each driver has its own allocation, so its address, which is the id handed out, stays valid when
// the vector grows. Read or change the list only with the lock held.
std::vector<std::unique_ptr<AcmDriverId>>& Drivers() {
  static std::vector<std::unique_ptr<AcmDriverId>> drivers;
  return drivers;
}

// Holds plain pointers: an entry is deleted by the close call, or by a failed open, right after it
// is erased here.
std::set<AcmOpenDriver*>& OpenDrivers() {
  static std::set<AcmOpenDriver*> open;
  return open;
}

// Compares addresses without dereferencing the id, so a null or already removed id is simply not
// found.
bool IsInstalled(HACMDRIVERID id) {
  for (const auto& d : Drivers())
    if (d.get() == id) return true;
  return false;
}

bool IsOpen(HACMDRIVER driver) { return OpenDrivers().count(driver) != 0; }

// The driver must be known to be open, since its id and instance are read without a check.
LRESULT Send(HACMDRIVER driver, UINT message, LPARAM param1, LPARAM param2) {
  return driver->id->proc(driver->instance, driver->id, message, param1, param2);
}

MMRESULT QueryDetails(HACMDRIVER driver, ACMDRIVERDETAILSW* details) {
  *details = ACMDRIVERDETAILSW{};
  details->cbStruct = sizeof(ACMDRIVERDETAILSW);
  return static_cast<MMRESULT>(Send(driver, ACMDM_DRIVER_DETAILS, reinterpret_cast<LPARAM>(details), 0));
}

// On any failure the caller's handle stays null and the driver has been unwound as far as it had
// got.
MMRESULT WINAPI PosixAcmDriverOpen(HACMDRIVER* result, HACMDRIVERID id, DWORD flags) {
  if (!result) return MMSYSERR_INVALPARAM;
  *result = nullptr;
  if (flags != 0) return MMSYSERR_INVALFLAG;
  std::lock_guard hold(RegistryLock());
  if (!IsInstalled(id)) return MMSYSERR_INVALHANDLE;
  auto* open = new (std::nothrow) AcmOpenDriver{id, 0, 0};
  if (!open) return MMSYSERR_NOMEM;
  try {
    // Registered before the first message goes out, so running out of memory here needs no driver
    // clean-up, and a removal attempted from inside the driver's function is answered with busy.
    OpenDrivers().insert(open);
  } catch (const std::bad_alloc&) {
    delete open;
    return MMSYSERR_NOMEM;
  }
  ACMDRVOPENDESCW request{sizeof(ACMDRVOPENDESCW), ACMDRIVERDETAILS_FCCTYPE_AUDIOCODEC, 0, 0, flags,
                          MMSYSERR_NOERROR, nullptr, nullptr, 0};
  id->proc(0, id, DRV_LOAD, 0, 0);
  id->proc(0, id, DRV_ENABLE, 0, 0);
  // The driver's return value becomes its instance, passed back with later messages; zero means it
  // refused. It may leave a reason in the request's dwError.
  open->instance = static_cast<DWORD_PTR>(id->proc(0, id, DRV_OPEN, 0, reinterpret_cast<LPARAM>(&request)));
  ACMDRIVERDETAILSW details;
  if (open->instance == 0 || QueryDetails(open, &details) != MMSYSERR_NOERROR) {
    // The driver's own reason counts only when it refused to open. A refusal without a reason, or
    // an instance that cannot describe itself, gives MMSYSERR_NODRIVER.
    MMRESULT error = open->instance == 0 && request.dwError != MMSYSERR_NOERROR ? request.dwError
                                                                                : MMSYSERR_NODRIVER;
    if (open->instance != 0) id->proc(open->instance, id, DRV_CLOSE, 0, 0);
    id->proc(0, id, DRV_DISABLE, 0, 0);
    id->proc(0, id, DRV_FREE, 0, 0);
    OpenDrivers().erase(open);
    delete open;
    return error;
  }
  // Kept as the upper bound for tag indexes: with 2 tags, indexes 0 and 1 are accepted and 2 is
  // rejected.
  open->format_tags = details.cFormatTags;
  *result = open;
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI PosixAcmDriverClose(HACMDRIVER driver, DWORD flags) {
  if (flags != 0) return MMSYSERR_INVALFLAG;
  std::lock_guard hold(RegistryLock());
  if (!IsOpen(driver)) return MMSYSERR_INVALHANDLE;
  AcmDriverId* id = driver->id;
  id->proc(driver->instance, id, DRV_CLOSE, 0, 0);
  id->proc(0, id, DRV_DISABLE, 0, 0);
  id->proc(0, id, DRV_FREE, 0, 0);
  OpenDrivers().erase(driver);
  delete driver;
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI PosixAcmDriverAdd(HACMDRIVERID* result, HINSTANCE, LPARAM driverProc, DWORD,
                                  DWORD flags) {
  if (!result || driverProc == 0) return MMSYSERR_INVALPARAM;
  // Only the type bits are compared, so other flag bits pass. Module and priority are ignored, and
  // adding the same function twice gives two separate ids.
  if ((flags & ACM_DRIVERADDF_TYPEMASK) != ACM_DRIVERADDF_FUNCTION) return MMSYSERR_INVALFLAG;
  std::lock_guard hold(RegistryLock());
  try {
    Drivers().push_back(std::make_unique<AcmDriverId>(AcmDriverId{reinterpret_cast<ACMDRIVERPROC>(driverProc)}));
  } catch (const std::bad_alloc&) {
    return MMSYSERR_NOMEM;
  }
  *result = Drivers().back().get();
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI PosixAcmDriverRemove(HACMDRIVERID id, DWORD flags) {
  if (flags != 0) return MMSYSERR_INVALFLAG;
  std::lock_guard hold(RegistryLock());
  auto& drivers = Drivers();
  auto it = std::find_if(drivers.begin(), drivers.end(), [&](const auto& d) { return d.get() == id; });
  if (it == drivers.end()) return MMSYSERR_INVALHANDLE;
  // An open instance still points at its id, so the driver cannot be freed until every instance is
  // closed.
  for (AcmOpenDriver* open : OpenDrivers())
    if (open->id == id) return ACMERR_BUSY;
  drivers.erase(it);
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI PosixAcmDriverEnum(ACMDRIVERENUMCB callback, DWORD_PTR instance, DWORD flags) {
  if (!callback) return MMSYSERR_INVALPARAM;
  if (flags != 0) return MMSYSERR_INVALFLAG;
  std::lock_guard hold(RegistryLock());
  // By position, so a callback that adds or removes a driver cannot break the walk.
  for (std::size_t i = 0; i < Drivers().size(); ++i)
    if (!callback(Drivers()[i].get(), instance, 0)) break;
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI PosixAcmDriverDetails(HACMDRIVERID id, ACMDRIVERDETAILSW* details, DWORD flags) {
  if (!details || details->cbStruct < sizeof(DWORD)) return MMSYSERR_INVALPARAM;
  if (flags != 0) return MMSYSERR_INVALFLAG;
  std::lock_guard hold(RegistryLock());
  HACMDRIVER driver = nullptr;
  // Only an open instance can be asked for details, so a temporary one is opened and closed again.
  // The caller's record stays untouched if any step fails.
  MMRESULT result = PosixAcmDriverOpen(&driver, id, 0);
  if (result != MMSYSERR_NOERROR) return result;
  ACMDRIVERDETAILSW full;
  result = QueryDetails(driver, &full);
  PosixAcmDriverClose(driver, 0);
  if (result != MMSYSERR_NOERROR) return result;
  // Only as much as the caller's record holds, its own size field included.
  full.cbStruct = std::min<DWORD>(details->cbStruct, sizeof(ACMDRIVERDETAILSW));
  // A caller that sets cbStruct to 16 gets the first 16 bytes, up to and including wPid, with 16
  // as the size.
  std::copy_n(reinterpret_cast<const BYTE*>(&full), full.cbStruct, reinterpret_cast<BYTE*>(details));
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI PosixAcmFormatTagDetails(HACMDRIVER driver, ACMFORMATTAGDETAILSW* details, DWORD flags) {
  if (!details || details->cbStruct < sizeof(ACMFORMATTAGDETAILSW)) return MMSYSERR_INVALPARAM;
  if (flags != ACM_FORMATTAGDETAILSF_INDEX) return MMSYSERR_NOTSUPPORTED;
  std::lock_guard hold(RegistryLock());
  if (!IsOpen(driver)) return MMSYSERR_INVALHANDLE;
  if (details->dwFormatTagIndex >= driver->format_tags) return MMSYSERR_INVALPARAM;
  return static_cast<MMRESULT>(Send(driver, ACMDM_FORMATTAG_DETAILS, reinterpret_cast<LPARAM>(details), flags));
}

MMRESULT WINAPI PosixAcmFormatEnum(HACMDRIVER driver, ACMFORMATDETAILSW* details,
                                   ACMFORMATENUMCBW callback, DWORD_PTR instance, DWORD flags) {
  if (!details || !callback || !details->pwfx || details->cbStruct < sizeof(ACMFORMATDETAILSW))
    return MMSYSERR_INVALPARAM;
  if (flags != 0) return MMSYSERR_NOTSUPPORTED;
  std::lock_guard hold(RegistryLock());
  if (!IsOpen(driver)) return MMSYSERR_INVALHANDLE;
  for (DWORD t = 0; t < driver->format_tags; ++t) {
    ACMFORMATTAGDETAILSW tag{};
    tag.cbStruct = sizeof tag;
    tag.dwFormatTagIndex = t;
    // A tag the driver cannot describe is skipped, not treated as the end of the enumeration.
    if (PosixAcmFormatTagDetails(driver, &tag, ACM_FORMATTAGDETAILSF_INDEX) != MMSYSERR_NOERROR) continue;
    for (DWORD f = 0; f < tag.cStandardFormats; ++f) {
      // The caller's record and wave format buffer are reused for each format, so a callback must
      // copy what it wants to keep. Support flags are cleared so that one format's answer does not
      // carry over to the next.
      details->dwFormatIndex = f;
      details->dwFormatTag = tag.dwFormatTag;
      details->fdwSupport = 0;
      if (Send(driver, ACMDM_FORMAT_DETAILS, reinterpret_cast<LPARAM>(details), ACM_FORMATDETAILSF_INDEX) !=
          MMSYSERR_NOERROR)
        continue;
      // A callback that returns false ends the whole walk, remaining tags included, and still
      // counts as success.
      if (!callback(driver->id, details, instance, details->fdwSupport)) return MMSYSERR_NOERROR;
    }
  }
  return MMSYSERR_NOERROR;
}

}  // namespace

AcmCalls& Acm() {
  // Filled by position, so the order must match the members of AcmCalls. The table is writable and
  // lives as long as the process, which lets an entry be replaced.
  static AcmCalls calls = {PosixAcmDriverEnum,  PosixAcmDriverDetails, PosixAcmDriverOpen,
                           PosixAcmFormatTagDetails, PosixAcmFormatEnum, PosixAcmDriverClose,
                           PosixAcmDriverAdd,   PosixAcmDriverRemove};
  return calls;
}

}  // namespace kx::platform
