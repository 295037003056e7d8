// The DLL entry point. The C runtime constructs the library's static objects before it
// calls DllMain on attach, and runs their tear-downs after DllMain on detach.
#include <windows.h>

#include "frame/entry.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  return kx::frame::OnEntry(instance, reason);
}
