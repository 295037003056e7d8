// Loads Kestrix by name the way a host does, without linking against it, and prints
// what it finds: every export by name (and on Windows by its ordinal, which must reach
// the same function), then unloads it and loads it again to see that the process-wide
// state starts afresh. Exits 0 when everything was found as expected.
//
//   kx_load_library <exports.txt>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/dynamic_library.h"
#include "support/export_list.h"

namespace {

using GetClassDataFn = uintptr_t (*)(uint32_t);
using SetClassDataFn = int32_t (*)(uint32_t, uintptr_t);
using SetPickerFn = void (*)(void*);
using PickerFn = uint8_t (*)(void*);

uint8_t AlwaysTrue(void*) { return 1; }

int FindExports(const kx::test::DynamicLibrary& lib, const std::map<std::string, int>& ordinals) {
  // In ordinal order, as a host reading the table would list them.
  std::vector<std::pair<int, std::string>> by_ordinal;
  for (const auto& [name, ordinal] : ordinals) by_ordinal.emplace_back(ordinal, name);
  std::sort(by_ordinal.begin(), by_ordinal.end());
  int failures = 0;
  for (const auto& [ordinal, name] : by_ordinal) {
    void* by_name = lib.Symbol(name.c_str());
#if defined(_WIN32)
    const bool ok = by_name && lib.SymbolByOrdinal(ordinal) == by_name;
    std::printf("  %-28s ordinal %2d  %s\n", name.c_str(), ordinal,
                ok ? "found by name and by ordinal" : "NOT FOUND AS EXPECTED");
#else
    const bool ok = by_name != nullptr;
    std::printf("  %-28s %s\n", name.c_str(), ok ? "found by name" : "NOT FOUND");
#endif
    if (!ok) ++failures;
  }
  return failures;
}

// Leaves state behind, unloads, loads again and checks that it is gone.
int ReloadStartsAfresh(kx::test::DynamicLibrary& lib) {
  constexpr uint32_t kKey = 0x6B787430;  // 'kxt0'
  lib.Function<SetClassDataFn>("SetClassData")(kKey, 99);
  lib.Function<SetPickerFn>("SetColorPickerCallback")(reinterpret_cast<void*>(&AlwaysTrue));
  lib.Close();
  if (!lib.Open("Kestrix")) {
    std::printf("reload: the library did not load again\n");
    return 1;
  }
  const uintptr_t value = lib.Function<GetClassDataFn>("GetClassData")(kKey);
  const uint8_t picked = lib.Function<PickerFn>("kelColorPicker")(nullptr);
  std::printf("reload: class data %s, colour picker %s\n", value == 0 ? "empty" : "NOT EMPTY",
              picked == 0 ? "unset" : "STILL SET");
  return value == 0 && picked == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <exports.txt>\n", argv[0]);
    return 2;
  }
  const auto ordinals = kx::test::OrdinalsFromList(argv[1]);
  if (ordinals.size() != size_t(kx::test::kExportCount)) {
    std::fprintf(stderr, "cannot read the export list %s\n", argv[1]);
    return 2;
  }

  kx::test::DynamicLibrary lib;
  if (!lib.Open("Kestrix")) {
    std::printf("%s did not load: %s\n", kx::test::LibraryFileName("Kestrix").c_str(),
                kx::test::DynamicLibrary::LastError().c_str());
    return 1;
  }
  std::printf("loaded %s\n", kx::test::LibraryFileName("Kestrix").c_str());
  int failures = FindExports(lib, ordinals);
  failures += ReloadStartsAfresh(lib);
  std::printf("%s\n", failures == 0 ? "all found" : "some exports were not found as expected");
  return failures == 0 ? 0 : 1;
}
