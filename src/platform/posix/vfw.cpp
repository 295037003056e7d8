// A small registry of installable compressors for POSIX, filled the way Windows takes
// function drivers: ICInstall with ICINSTALL_FUNCTION and the driver's function.
// Opening a compressor and sending it messages follow the installable-driver protocol:
// DRV_LOAD, DRV_ENABLE and DRV_OPEN on open, DRV_CLOSE, DRV_DISABLE and DRV_FREE on
// close, every other message handed to the function with the driver's own id.
#include <mutex>
#include <new>
#include <set>
#include <vector>

#include "platform/vfw.h"

namespace kx::platform {
namespace {

struct InstalledCompressor {
  DWORD type;
  DWORD handler;
  DRIVERPROC proc;
};

struct OpenCompressor {
  DRIVERPROC proc;
  DWORD_PTR driver_id;
};

// Held for a whole call, also while a driver function runs, so a driver may call back.
std::recursive_mutex& RegistryLock() {
  static std::recursive_mutex lock;
  return lock;
}

std::vector<InstalledCompressor>& Installed() {
  static std::vector<InstalledCompressor> installed;
  return installed;
}

std::set<OpenCompressor*>& OpenCompressors() {
  static std::set<OpenCompressor*> open;
  return open;
}

// Compressor types and handlers match without regard to the case of ASCII letters, as
// they do on Windows ("vidc" is "VIDC").
DWORD FoldCase(DWORD fcc) {
  DWORD folded = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    DWORD c = (fcc >> shift) & 0xFF;
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    folded |= c << shift;
  }
  return folded;
}

bool SameFourCC(DWORD a, DWORD b) { return FoldCase(a) == FoldCase(b); }

OpenCompressor* FindOpen(HIC hic) {
  auto* open = static_cast<OpenCompressor*>(hic);
  return OpenCompressors().count(open) ? open : nullptr;
}

BOOL WINAPI PosixICInstall(DWORD type, DWORD handler, LPARAM driverProc, LPSTR, UINT flags) {
  if (flags != ICINSTALL_FUNCTION || driverProc == 0) return FALSE;
  std::lock_guard hold(RegistryLock());
  for (const InstalledCompressor& c : Installed())
    if (SameFourCC(c.type, type) && SameFourCC(c.handler, handler)) return FALSE;
  try {
    Installed().push_back({type, handler, reinterpret_cast<DRIVERPROC>(driverProc)});
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI PosixICRemove(DWORD type, DWORD handler, UINT) {
  std::lock_guard hold(RegistryLock());
  auto& installed = Installed();
  for (auto it = installed.begin(); it != installed.end(); ++it) {
    if (SameFourCC(it->type, type) && SameFourCC(it->handler, handler)) {
      installed.erase(it);
      return TRUE;
    }
  }
  return FALSE;
}

BOOL WINAPI PosixICInfo(DWORD type, DWORD index, ICINFO* info) {
  if (!info) return FALSE;
  std::lock_guard hold(RegistryLock());
  for (const InstalledCompressor& c : Installed()) {
    if (!SameFourCC(c.type, type)) continue;
    if (index-- != 0) continue;
    info->dwSize = sizeof(ICINFO);
    info->fccType = c.type;
    info->fccHandler = c.handler;
    return TRUE;
  }
  return FALSE;
}

HIC WINAPI PosixICOpen(DWORD type, DWORD handler, UINT mode) {
  std::lock_guard hold(RegistryLock());
  DRIVERPROC proc = nullptr;
  for (const InstalledCompressor& c : Installed())
    if (SameFourCC(c.type, type) && SameFourCC(c.handler, handler)) proc = c.proc;
  if (!proc) return nullptr;

  auto* open = new (std::nothrow) OpenCompressor{proc, 0};
  if (!open) return nullptr;
  try {
    OpenCompressors().insert(open);
  } catch (const std::bad_alloc&) {
    delete open;
    return nullptr;
  }
  ICOPEN request{sizeof(ICOPEN), type, handler, ICVERSION, mode, ICERR_OK, nullptr, nullptr, 0};
  proc(0, open, DRV_LOAD, 0, 0);
  proc(0, open, DRV_ENABLE, 0, 0);
  open->driver_id = static_cast<DWORD_PTR>(proc(0, open, DRV_OPEN, 0, reinterpret_cast<LPARAM>(&request)));
  if (open->driver_id == 0) {
    proc(0, open, DRV_DISABLE, 0, 0);
    proc(0, open, DRV_FREE, 0, 0);
    OpenCompressors().erase(open);
    delete open;
    return nullptr;
  }
  return open;
}

LRESULT WINAPI PosixICSendMessage(HIC hic, UINT message, DWORD_PTR param1, DWORD_PTR param2) {
  std::lock_guard hold(RegistryLock());
  OpenCompressor* open = FindOpen(hic);
  if (!open) return ICERR_BADHANDLE;
  return open->proc(open->driver_id, hic, message, static_cast<LPARAM>(param1),
                    static_cast<LPARAM>(param2));
}

LRESULT WINAPI PosixICGetInfo(HIC hic, ICINFO* info, DWORD size) {
  if (!info) return 0;
  // Drivers seldom fill in the driver's file name; it must not be left as garbage.
  if (size >= sizeof(ICINFO)) info->szDriver[0] = 0;
  return PosixICSendMessage(hic, ICM_GETINFO, reinterpret_cast<DWORD_PTR>(info), size);
}

LRESULT WINAPI PosixICClose(HIC hic) {
  std::lock_guard hold(RegistryLock());
  OpenCompressor* open = FindOpen(hic);
  if (!open) return ICERR_BADHANDLE;
  open->proc(open->driver_id, hic, DRV_CLOSE, 0, 0);
  open->proc(0, hic, DRV_DISABLE, 0, 0);
  open->proc(0, hic, DRV_FREE, 0, 0);
  OpenCompressors().erase(open);
  delete open;
  return ICERR_OK;
}

}  // namespace

VfwCalls& Vfw() {
  static VfwCalls calls = {PosixICInfo,  PosixICOpen,    PosixICGetInfo, PosixICSendMessage,
                           PosixICClose, PosixICInstall, PosixICRemove};
  return calls;
}

}  // namespace kx::platform
