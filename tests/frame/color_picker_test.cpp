#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "kestrix.h"

namespace {

// What the callback saw, to compare with what the caller passed.
struct Seen {
  int calls = 0;
  int32_t a = 0;
  const char* text = nullptr;
  double d = 0;
  int32_t stack[8] = {};
};
Seen g_seen;

// Arguments in registers and in stack slots, an integer, a pointer and a double, so a
// thunk that moved anything would be caught on either calling convention.
KelBool KX_CALL PickerRich(int32_t a, const char* text, double d, int32_t s0, int32_t s1,
                           int32_t s2, int32_t s3, int32_t s4, int32_t s5, int32_t s6,
                           int32_t s7) {
  ++g_seen.calls;
  g_seen.a = a;
  g_seen.text = text;
  g_seen.d = d;
  const int32_t s[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
  std::memcpy(g_seen.stack, s, sizeof s);
  return 0x5A;  // an unusual true value must come back unchanged
}
using RichFn = KelBool(KX_CALL*)(int32_t, const char*, double, int32_t, int32_t, int32_t,
                                 int32_t, int32_t, int32_t, int32_t, int32_t);

KelBool KX_CALL PickerFalse(void*) { return 0; }
using OneArgFn = KelBool(KX_CALL*)(void*);

class ColorPicker : public ::testing::Test {
 protected:
  void TearDown() override { SetColorPickerCallback(nullptr); }
};

TEST_F(ColorPicker, NoCallbackGivesFalse) {
  SetColorPickerCallback(nullptr);
  EXPECT_EQ(reinterpret_cast<OneArgFn>(&kelColorPicker)(nullptr), 0);
}

TEST_F(ColorPicker, CallbackSeesTheCallersArgumentsAndItsResultComesBack) {
  g_seen = Seen();
  SetColorPickerCallback(reinterpret_cast<KelColorPickerCallback>(&PickerRich));
  const char* text = "pick a colour";
  const KelBool result = reinterpret_cast<RichFn>(&kelColorPicker)(-7, text, 2.5, 10, 11, 12, 13,
                                                                   14, 15, 16, 17);
  EXPECT_EQ(result, 0x5A);
  EXPECT_EQ(g_seen.calls, 1);
  EXPECT_EQ(g_seen.a, -7);
  EXPECT_EQ(g_seen.text, text);
  EXPECT_EQ(g_seen.d, 2.5);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(g_seen.stack[i], 10 + i) << "argument " << i;
}

TEST_F(ColorPicker, ReplacingAndRemovingTheCallback) {
  g_seen = Seen();
  SetColorPickerCallback(reinterpret_cast<KelColorPickerCallback>(&PickerRich));
  SetColorPickerCallback(reinterpret_cast<KelColorPickerCallback>(&PickerFalse));
  EXPECT_EQ(reinterpret_cast<OneArgFn>(&kelColorPicker)(nullptr), 0);
  EXPECT_EQ(g_seen.calls, 0) << "the replaced callback is not called";
  SetColorPickerCallback(nullptr);
  EXPECT_EQ(reinterpret_cast<OneArgFn>(&kelColorPicker)(nullptr), 0);
}

}  // namespace
