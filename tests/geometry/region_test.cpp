// EmptyRgn on regions made through the same platform calls the library uses, and its
// scratch region: made once, deleted once, the caller's region left alone.
#include <gtest/gtest.h>

#include <vector>

#include "kestrix.h"
#include "platform/regions.h"

namespace {

using kx::platform::Regions;
using kx::platform::ScopedOverride;

// The platform puts swapped corners in order when it makes a region, so 5, 5, 0, 0 covers 25
// pixels and is not empty, whereas xEmptyRect calls the same four numbers empty.
TEST(EmptyRgn, RegionsOfEveryShape) {
  struct Case {
    const char* what;
    int left, top, right, bottom;
    bool empty;
  } cases[] = {
      {"no width", 3, 3, 3, 8, true},
      {"no height", 3, 3, 8, 3, true},
      {"nothing at the origin", 0, 0, 0, 0, true},
      {"one pixel", 4, 4, 5, 5, false},
      {"far from the scratch region", 1000, -500, 1200, -400, false},
      {"given with its corners swapped", 5, 5, 0, 0, false},
  };
  for (const Case& c : cases) {
    HRGN region = Regions().CreateRectRgn(c.left, c.top, c.right, c.bottom);
    ASSERT_NE(region, nullptr) << c.what;
    EXPECT_EQ(EmptyRgn(region), c.empty ? 1 : 0) << c.what;
    // The second question shows that the first neither changed nor consumed the region.
    EXPECT_EQ(EmptyRgn(region), c.empty ? 1 : 0) << c.what << ", asked again";
    EXPECT_TRUE(Regions().DeleteObject(region)) << c.what << ": the region is still the caller's";
  }
}

// An answer of 0 therefore does not prove that the handle is a valid region.
TEST(EmptyRgn, HandlesThatAreNoRegionAreNotEmpty) {
  EXPECT_EQ(EmptyRgn(nullptr), 0);
  HRGN region = Regions().CreateRectRgn(0, 0, 0, 0);
  Regions().DeleteObject(region);
  EXPECT_EQ(EmptyRgn(region), 0) << "a deleted region";
}

// Kept at namespace scope because the call table holds plain function pointers, which cannot carry
// state of their own.
std::vector<HGDIOBJ> g_made, g_deleted;
// The recorders call the platform through these saved pointers. Going through the table would lead
// back into the recorder without end.
decltype(kx::platform::RegionCalls::CreateRectRgn) g_real_create;
decltype(kx::platform::RegionCalls::DeleteObject) g_real_delete;

HRGN WINAPI RecordingCreate(int l, int t, int r, int b) {
  HRGN region = g_real_create(l, t, r, b);
  g_made.push_back(region);
  return region;
}
BOOL WINAPI RecordingDelete(HGDIOBJ object) {
  g_deleted.push_back(object);
  return g_real_delete(object);
}
HRGN WINAPI FailingCreate(int, int, int, int) { return nullptr; }

// The caller's region is made before the recorders go in and deleted after they are gone, so both
// lists hold only what EmptyRgn itself did.
TEST(EmptyRgn, TheScratchRegionIsDeletedAndNothingElse) {
  HRGN region = Regions().CreateRectRgn(0, 0, 1, 1);
  g_real_create = Regions().CreateRectRgn;
  g_real_delete = Regions().DeleteObject;
  g_made.clear();
  g_deleted.clear();
  {
    ScopedOverride create(Regions().CreateRectRgn, &RecordingCreate);
    ScopedOverride remove(Regions().DeleteObject, &RecordingDelete);
    EXPECT_EQ(EmptyRgn(region), 0);
  }
  // Checked first because two empty lists would also compare equal below.
  ASSERT_EQ(g_made.size(), 1u);
  EXPECT_EQ(g_deleted, g_made);
  EXPECT_TRUE(Regions().DeleteObject(region));
}

// The region really is empty, so the 0 can only come from the failed creation. The 1 after the
// block shows that the original call is back and the region unharmed.
TEST(EmptyRgn, AScratchRegionThatCannotBeMadeGivesNotEmpty) {
  HRGN region = Regions().CreateRectRgn(0, 0, 0, 0);
  {
    ScopedOverride create(Regions().CreateRectRgn, &FailingCreate);
    EXPECT_EQ(EmptyRgn(region), 0);
  }
  EXPECT_EQ(EmptyRgn(region), 1);
  Regions().DeleteObject(region);
}

}  // namespace
