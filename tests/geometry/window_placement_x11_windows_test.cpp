// center_wnd_higher of a top-level window with nothing answered by the test: Wine on an X
// server gives monitors a real work area, which Wine's null graphics driver cannot. Run
// by run_under_x.sh on a screen of kScreenWidth x kScreenHeight without task bars.
#include <gtest/gtest.h>

#include <windows.h>

#include "kestrix.h"

namespace {

constexpr int kScreenWidth = 1600, kScreenHeight = 900;

HWND g_host_window = nullptr;
KelWindow KX_CALL HostWindow(void) { return g_host_window; }

HWND MakeWindow(int x, int y, int width, int height) {
  static const wchar_t* const kClass = L"KestrixPlacementX11Test";
  static const ATOM registered = [] {
    WNDCLASSW c{};
    c.lpfnWndProc = DefWindowProcW;
    c.hInstance = GetModuleHandleW(nullptr);
    c.lpszClassName = kClass;
    return RegisterClassW(&c);
  }();
  (void)registered;
  return CreateWindowExW(0, kClass, L"", WS_POPUP, x, y, width, height, nullptr, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

TEST(CenterWndHigherOnX, TopLevelWindowGoesToTheRealWorkArea) {
  g_host_window = MakeWindow(50, 60, 640, 480);
  ASSERT_NE(g_host_window, nullptr);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(g_host_window, MONITOR_DEFAULTTOPRIMARY), &info));
  ASSERT_EQ(info.rcWork.right - info.rcWork.left, kScreenWidth) << "not on the expected X screen";
  ASSERT_EQ(info.rcWork.bottom - info.rcWork.top, kScreenHeight) << "not on the expected X screen";

  const HostWindowFunctions functions = {nullptr, &HostWindow};
  const HostServices services = {nullptr, nullptr, &functions};
  HWND window = MakeWindow(10, 20, 200, 100);
  ASSERT_NE(window, nullptr);
  EXPECT_NE(center_wnd_higher(window, &services), 0);
  RECT r{};
  GetWindowRect(window, &r);
  EXPECT_EQ(r.left, (kScreenWidth - 200) / 2);
  EXPECT_EQ(r.top, (kScreenHeight - 100) / 3);
  EXPECT_EQ(r.right - r.left, 200);
  EXPECT_EQ(r.bottom - r.top, 100);
  DestroyWindow(window);
  DestroyWindow(g_host_window);
}

}  // namespace
