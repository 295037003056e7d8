// center_wnd_higher on real windows of the platform (Win32 windows, or the POSIX window
// model). Top-level windows get their monitor's work area through the call table,
// because Wine without an X server reports a work area of zeros; the POSIX model's own
// monitors are tested on their own.
#include <gtest/gtest.h>

#include <cstdint>

#include "kestrix.h"
#include "platform/window_calls.h"

#if !defined(_WIN32)
#  include "platform/posix/window_model.h"
#endif

namespace {

using kx::platform::ScopedOverride;
using kx::platform::Windows;

// Windows made for one test and destroyed with it; positions read back the same way on
// both platforms.
class TestWindows {
 public:
  // Newest first, so a child goes before its parent. Destroying a Win32 parent destroys its
  // children too, and their recorded handles would then be stale.
  ~TestWindows() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) Destroy(*it);
  }

  HWND TopLevel(int x, int y, int width, int height) { return Make(nullptr, 0, x, y, width, height); }
  HWND Child(HWND parent, int x, int y, int width, int height) {
    return Make(parent, WS_CHILD, x, y, width, height);
  }

  static RECT ScreenRect(HWND window) {
    RECT r{};
    Windows().GetWindowRect(window, &r);
    return r;
  }

  // The window's top left corner in its parent's client coordinates.
  static POINT InParent(HWND window, HWND parent) {
    RECT r = ScreenRect(window);
#if defined(_WIN32)
    // The rectangle is passed as two points, its corners, and the null source window means screen
    // coordinates.
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
#else
    const RECT p = ScreenRect(parent);  // the model draws no frames
    r.left -= p.left;
    r.top -= p.top;
#endif
    return POINT{r.left, r.top};
  }

 private:
#if defined(_WIN32)
  static constexpr const wchar_t* kClass = L"KestrixPlacementTest";
  HWND Make(HWND parent, LONG style, int x, int y, int width, int height) {
    // A static initialiser runs once per process; registering the same class name a second time
    // would fail.
    static const ATOM registered = [] {
      WNDCLASSW c{};
      c.lpfnWndProc = DefWindowProcW;
      c.hInstance = GetModuleHandleW(nullptr);
      c.lpszClassName = kClass;
      return RegisterClassW(&c);
    }();
    (void)registered;
    // A popup without border styles has no frame, so its client area is exactly the size asked
    // for. The expected positions of children count on that.
    HWND w = CreateWindowExW(0, kClass, L"", parent ? style : WS_POPUP, x, y, width, height, parent, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    if (w) made_.push_back(w);
    return w;
  }
  static void Destroy(HWND w) { DestroyWindow(w); }
#else
  HWND Make(HWND parent, LONG style, int x, int y, int width, int height) {
    // The model takes edges, not a size, hence x + width and y + height.
    HWND w = kx::platform::window_model::CreateModelWindow(parent, style, RECT{x, y, x + width, y + height});
    if (w) made_.push_back(w);
    return w;
  }
  static void Destroy(HWND w) { kx::platform::window_model::DestroyModelWindow(w); }
#endif
  // In order of creation, which the destructor relies on; windows that could not be made are left
  // out.
  std::vector<HWND> made_;
};

// Half of the free width goes to the left and a third of the free height above, which puts the
// window higher than the middle. For 50 x 20 in 300 x 200 that is 250 / 2 = 125 and 180 / 3 = 60.
// A window too large by 5 and 7 gets -5 / 2 = -2 and -7 / 3 = -2.
TEST(CenterWndHigher, ChildWindowsGoInsideTheParentsClientArea) {
  struct Case {
    const char* what;
    int parent_width, parent_height, width, height;
    POINT expected;
  } cases[] = {
      {"50 x 20 in 300 x 200", 300, 200, 50, 20, {125, 60}},
      {"larger than its area: truncated toward zero", 100, 100, 105, 107, {-2, -2}},
      {"exactly its area", 80, 60, 80, 60, {0, 0}},
      {"odd free space", 101, 100, 50, 50, {25, 16}},
  };
  for (const Case& c : cases) {
    TestWindows windows;
    // The parent lies away from the screen origin, so mixing up screen and client coordinates
    // would show. The child starts at 7, 9, which no case expects, so a window that was not moved
    // fails as well.
    HWND parent = windows.TopLevel(40, 30, c.parent_width, c.parent_height);
    HWND child = windows.Child(parent, 7, 9, c.width, c.height);
    ASSERT_NE(child, nullptr) << c.what;
    EXPECT_NE(center_wnd_higher(child, nullptr), 0) << c.what;
    const POINT at = TestWindows::InParent(child, parent);
    EXPECT_EQ(at.x, c.expected.x) << c.what;
    EXPECT_EQ(at.y, c.expected.y) << c.what;
    const RECT r = TestWindows::ScreenRect(child);
    EXPECT_EQ(r.right - r.left, c.width) << c.what << ": the size stays";
    EXPECT_EQ(r.bottom - r.top, c.height) << c.what << ": the size stays";
  }
}

BOOL WINAPI FailingClientRect(HWND, RECT*) { return FALSE; }

// An unreadable client area counts as 0 x 0: x is (0 - 50) / 2 = -25, and the call still reports
// success. A top-level window whose work area cannot be read is treated differently: it stays put
// and the call returns 0.
TEST(CenterWndHigher, ChildWhoseParentAreaCannotBeReadUsesTheZeroArea) {
  TestWindows windows;
  HWND parent = windows.TopLevel(0, 0, 300, 200);
  HWND child = windows.Child(parent, 7, 9, 50, 20);
  ScopedOverride client(Windows().GetClientRect, &FailingClientRect);
  EXPECT_NE(center_wnd_higher(child, nullptr), 0);
  const POINT at = TestWindows::InParent(child, parent);
  EXPECT_EQ(at.x, -25);
  EXPECT_EQ(at.y, -6);  // 2 * -20 / 6, truncated toward zero
}

// The monitor side of a top-level placement, answered by the test: which window the
// monitor was asked for, and a chosen work area for the monitor given back.
struct MonitorAnswer {
  // The test sets work and fail; the replacement calls fill in the rest. Tests initialise the
  // record by position, so the order of the fields matters.
  RECT work;
  bool fail;
  HWND asked_for;
  DWORD flags;
  DWORD info_size;
  int calls;
};
MonitorAnswer g_answer;
// Only compared, never used as a real monitor. ChosenMonitorInfo is what recognises it, so the two
// replacements have to be installed together.
HMONITOR const kMonitor = reinterpret_cast<HMONITOR>(uintptr_t(0x4D4F4E));

HMONITOR WINAPI ChosenMonitor(HWND window, DWORD flags) {
  g_answer.asked_for = window;
  g_answer.flags = flags;
  return kMonitor;
}
BOOL WINAPI ChosenMonitorInfo(HMONITOR monitor, MONITORINFO* info) {
  ++g_answer.calls;
  // Noted before the failure check, so a refused call is recorded too.
  g_answer.info_size = info->cbSize;
  if (g_answer.fail || monitor != kMonitor) return FALSE;
  info->rcMonitor = g_answer.work;
  info->rcWork = g_answer.work;
  info->dwFlags = 0;
  return TRUE;
}

HWND g_host_window = nullptr;
// Reads the variable at each call, so a test can change the host window while the tables below
// stay constant.
KelWindow KX_CALL HostWindow(void) { return g_host_window; }
const HostWindowFunctions kHostWindowFunctions = {nullptr, &HostWindow};
const HostServices kHostServices = {nullptr, nullptr, &kHostWindowFunctions};

// The offsets are added to the work area's own corner. On 700, 20 to 900, 320 a 100 x 60 window
// goes to 700 + 100 / 2 = 750 and 20 + 240 / 3 = 100. Left of the primary monitor it is -1280 +
// 1000 / 2 = -780.
TEST(CenterWndHigher, TopLevelWindowsGoInsideTheHostMonitorsWorkArea) {
  struct Case {
    const char* what;
    RECT work;
    int width, height;
    POINT expected;
  } cases[] = {
      {"200 x 100 on 1920 x 1040", {0, 0, 1920, 1040}, 200, 100, {860, 313}},
      {"100 x 60 on a work area away from the origin", {700, 20, 900, 320}, 100, 60, {750, 100}},
      {"larger than the work area", {0, 0, 100, 100}, 105, 107, {-2, -2}},
      {"a monitor left of the primary", {-1280, 0, 0, 1000}, 280, 100, {-780, 300}},
  };
  for (const Case& c : cases) {
    TestWindows windows;
    g_host_window = windows.TopLevel(5, 5, 640, 480);
    HWND window = windows.TopLevel(10, 20, c.width, c.height);
    g_answer = MonitorAnswer{c.work, false, nullptr, 0, 0, 0};
    ScopedOverride from(Windows().MonitorFromWindow, &ChosenMonitor);
    ScopedOverride info(Windows().GetMonitorInfoW, &ChosenMonitorInfo);
    EXPECT_NE(center_wnd_higher(window, &kHostServices), 0) << c.what;
    EXPECT_EQ(g_answer.asked_for, g_host_window) << c.what << ": the host's window picks the monitor";
    EXPECT_EQ(g_answer.flags, DWORD(MONITOR_DEFAULTTOPRIMARY)) << c.what;
    // 104 is the 40 bytes of MONITORINFO plus a device name of 32 two-byte characters.
    EXPECT_EQ(g_answer.info_size, 104u) << c.what << ": asked with the extended record";
    const RECT r = TestWindows::ScreenRect(window);
    EXPECT_EQ(r.left, c.expected.x) << c.what;
    EXPECT_EQ(r.top, c.expected.y) << c.what;
    EXPECT_EQ(r.right - r.left, c.width) << c.what << ": the size stays";
  }
}

// The host window can be absent at three depths: no services, no window functions, or no entry
// among them. Each has to end in a null window, for which the flag selects the primary monitor.
TEST(CenterWndHigher, WithoutHostWindowThePrimaryMonitorIsUsed) {
  const HostWindowFunctions no_entry = {nullptr, nullptr};
  const HostServices no_table = {nullptr, nullptr, nullptr}, empty_table = {nullptr, nullptr, &no_entry};
  const HostServices* services[] = {nullptr, &no_table, &empty_table};
  for (const HostServices* s : services) {
    TestWindows windows;
    HWND window = windows.TopLevel(10, 20, 200, 100);
    // asked_for starts as a non-null value, so the null expected below must have been written by
    // the call.
    g_answer = MonitorAnswer{{0, 0, 1920, 1040}, false, reinterpret_cast<HWND>(1), 0, 0, 0};
    ScopedOverride from(Windows().MonitorFromWindow, &ChosenMonitor);
    ScopedOverride info(Windows().GetMonitorInfoW, &ChosenMonitorInfo);
    EXPECT_NE(center_wnd_higher(window, s), 0);
    EXPECT_EQ(g_answer.asked_for, nullptr);
    EXPECT_EQ(g_answer.flags, DWORD(MONITOR_DEFAULTTOPRIMARY));
    EXPECT_EQ(TestWindows::ScreenRect(window).left, 860);
  }
}

// The return value is the caller's only sign that nothing was moved.
TEST(CenterWndHigher, AnUnreadableWorkAreaLeavesTheWindowWhereItIs) {
  TestWindows windows;
  HWND window = windows.TopLevel(10, 20, 200, 100);
  g_answer = MonitorAnswer{{0, 0, 1920, 1040}, true, nullptr, 0, 0, 0};
  ScopedOverride from(Windows().MonitorFromWindow, &ChosenMonitor);
  ScopedOverride info(Windows().GetMonitorInfoW, &ChosenMonitorInfo);
  EXPECT_EQ(center_wnd_higher(window, &kHostServices), 0);
  // Shows that the work area was really asked for, once, so the 0 does not come from an earlier
  // exit.
  EXPECT_EQ(g_answer.calls, 1);
  const RECT r = TestWindows::ScreenRect(window);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 20);
}

#if !defined(_WIN32)
using kx::platform::window_model::AddModelMonitor;
using kx::platform::window_model::RemoveModelMonitor;

// The model's monitors: the host window's monitor is the one showing most of it, and a
// host window on no monitor gets the primary one.
TEST(CenterWndHigherPosixModel, TopLevelWindowsGoOnTheHostWindowsMonitor) {
  // The work areas differ from the monitors so that using the wrong rectangle shows: on the
  // primary, (1040 - 100) / 3 is 313, but the full height would give 326. On the second, the top
  // is 20 + (1060 - 100) / 3 = 340. The host at 1800 to 2600 has 120 columns on the primary and
  // 680 on the second.
  HMONITOR primary = AddModelMonitor(RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040});
  HMONITOR second = AddModelMonitor(RECT{1920, 0, 3840, 1080}, RECT{1920, 20, 3840, 1080});
  struct Case {
    const char* what;
    RECT host;
    POINT expected;
  } cases[] = {
      {"host on the primary monitor", {100, 100, 900, 700}, {860, 313}},
      {"host mostly on the second monitor", {1800, 100, 2600, 700}, {1920 + 860, 20 + 320}},
      {"host on no monitor", {9000, 9000, 9100, 9100}, {860, 313}},
  };
  for (const Case& c : cases) {
    TestWindows windows;
    g_host_window = windows.TopLevel(c.host.left, c.host.top, c.host.right - c.host.left, c.host.bottom - c.host.top);
    HWND window = windows.TopLevel(10, 20, 200, 100);
    EXPECT_NE(center_wnd_higher(window, &kHostServices), 0) << c.what;
    const RECT r = TestWindows::ScreenRect(window);
    EXPECT_EQ(r.left, c.expected.x) << c.what;
    EXPECT_EQ(r.top, c.expected.y) << c.what;
  }
  // Monitors belong to the model, not to TestWindows, and would outlive the test. The next test
  // needs a model without monitors.
  RemoveModelMonitor(second);
  RemoveModelMonitor(primary);
}

TEST(CenterWndHigherPosixModel, NoMonitorAtAllLeavesTheWindowWhereItIs) {
  TestWindows windows;
  HWND window = windows.TopLevel(10, 20, 200, 100);
  EXPECT_EQ(center_wnd_higher(window, nullptr), 0);
  EXPECT_EQ(TestWindows::ScreenRect(window).left, 10);
}
#endif

}  // namespace
