// The module service reaches a resource of the module whose instance handle it is
// given: here this test program itself, which carries a small fixture resource.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "Vorn.h"
#include "support/own_module.h"

#if !defined(_WIN32)
// The fixture as a resource note: owner "KXTS", type 7, the file's bytes.
asm(".pushsection .note.kxts, \"a\", %note\n"
    ".balign 4\n"
    ".long 5\n"
    ".long 2f - 1f\n"
    ".long 7\n"
    ".asciz \"KXTS\"\n"
    ".balign 4\n"
    "1: .incbin \"" KX_FIXTURE_RESOURCE "\"\n"
    "2: .balign 4\n"
    ".popsection\n");
#endif

namespace {

using kx::test::OwnModule;

std::string FixtureBytes() {
  std::ifstream in(std::string(KX_TEST_DATA) + "/fixture_resource.bin", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Module, FindsTheResourceOfItsModule) {
  Vorn::ObjectPtr<Vorn::Module> holder;
  ASSERT_EQ(Vorn::Module::Create(OwnModule(), holder), 0);
  ASSERT_TRUE(holder);
  uint32_t size = 0;
  const void* bytes = holder->GetResource(7, Vorn::MakeString("KXTS"), &size);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(bytes), size), FixtureBytes());
  holder->ReleaseResource(bytes);
}

TEST(Module, MissingResourcesAndModules) {
  Vorn::ObjectPtr<Vorn::Module> holder;
  ASSERT_EQ(Vorn::Module::Create(OwnModule(), holder), 0);
  uint32_t size = 123;
  EXPECT_EQ(holder->GetResource(8, Vorn::MakeString("KXTS"), &size), nullptr) << "other id";
  EXPECT_EQ(holder->GetResource(7, Vorn::MakeString("KXTZ"), &size), nullptr) << "other type";
  EXPECT_EQ(size, 123u) << "size untouched when nothing is found";

  Vorn::ObjectPtr<Vorn::Module> none;
  EXPECT_LT(Vorn::Module::Create(nullptr, none), 0);
  EXPECT_FALSE(none);
}

// The holder's count: copies share the object; the last one to let go destroys it.
struct Probe : Vorn::Module {
  explicit Probe(int* destroyed) : destroyed_(destroyed) {}
  ~Probe() override { ++*destroyed_; }
  const void* GetResource(int, const brenta::UTF16String&, uint32_t*) override { return nullptr; }
  void ReleaseResource(const void*) override {}
  int* destroyed_;
};

TEST(ObjectPtr, LastHolderDestroysTheObject) {
  int destroyed = 0;
  auto* count = new (Vorn::Allocator::Allocate(sizeof(Vorn::AtomicValue))) Vorn::AtomicValue(1);
  {
    Vorn::ObjectPtr<Vorn::Module> first;
    first.Adopt(count, new Probe(&destroyed));
    static_assert(sizeof first == 2 * sizeof(void*), "two words: count, then object");
    {
      Vorn::ObjectPtr<Vorn::Module> second = first;
      EXPECT_EQ(count->Value(), 2);
    }
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(count->Value(), 1);
  }
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
