// Reads the library's export table back from the built module and holds it against the
// export list: the 80 names, each with the ordinal the list gives it, and nothing else. On Windows it also checks the module name and that the DLL imports only system
// DLLs and the host's libraries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kestrix.h"
#include "support/export_list.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#  include <elf.h>
#  include <link.h>

#  include <fstream>
#  include <iterator>
#endif

namespace {

struct ExportTable {
  std::string module_name;          // Windows only
  std::map<std::string, int> names;  // name to ordinal (0 on ELF)
  std::vector<std::string> imports;  // Windows only
};

#if defined(_WIN32)

// Walks the headers of the DLL as it is mapped in memory, where each relative address is simply an
// offset from the module's base. An empty table comes back if the DLL is not loaded.
ExportTable ReadTable() {
  ExportTable table;
  auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleA("Kestrix.dll"));
  if (!base) return table;
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  // The data directories sit at another offset in the 64-bit headers, so this layout fits a 32-bit
  // DLL only.
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& ed = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + ed.VirtualAddress);
  table.module_name = reinterpret_cast<const char*>(base + exports->Name);
  // Names and name ordinals are parallel arrays. The second holds indexes counted from 0, to which
  // Base must be added: with a Base of 1, index 12 is ordinal 13.
  auto* name_rvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  auto* name_ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i)
    table.names[reinterpret_cast<const char*>(base + name_rvas[i])] =
        int(name_ordinals[i] + exports->Base);

  const IMAGE_DATA_DIRECTORY& id = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  // The import table carries no count; a descriptor with a zero Name ends it.
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + id.VirtualAddress);
       d->Name != 0; ++d)
    table.imports.push_back(reinterpret_cast<const char*>(base + d->Name));
  return table;
}

#else

// Asks the dynamic linker which loaded object holds GetClassData. info is zeroed so that dli_fname
// is null if the lookup fails, and a std::string must not be built from null.
std::string OwnFile() {
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(&GetClassData), &info);
  return info.dli_fname ? info.dli_fname : "";
}

// The defined, globally visible symbols of the ELF file's dynamic symbol table.
ExportTable ReadTable() {
  ExportTable table;
  // The file is read from disk because section headers need not be part of what the loader maps.
  std::ifstream in(OwnFile(), std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // This also covers a file that could not be opened, which reads as zero bytes; the header is not
  // touched before this check.
  if (file.size() < sizeof(ElfW(Ehdr))) return table;
  auto* eh = reinterpret_cast<const ElfW(Ehdr)*>(file.data());
  auto* sections = reinterpret_cast<const ElfW(Shdr)*>(file.data() + eh->e_shoff);
  for (int i = 0; i < eh->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNSYM) continue;
    // For a dynamic symbol section, sh_link is the index of its string table, and each st_name is
    // an offset into that table.
    const char* strings = file.data() + sections[sections[i].sh_link].sh_offset;
    auto* syms = reinterpret_cast<const ElfW(Sym)*>(file.data() + sections[i].sh_offset);
    const size_t count = sections[i].sh_size / sizeof(ElfW(Sym));
    // Entry 0 of an ELF symbol table is a reserved null symbol.
    for (size_t s = 1; s < count; ++s) {
      const int bind = ELF64_ST_BIND(syms[s].st_info);
      // Undefined entries are what the library takes from others; absolute ones, such as the names
      // of symbol versions, belong to no section.
      if (syms[s].st_shndx == SHN_UNDEF || syms[s].st_shndx == SHN_ABS) continue;
      if (bind != STB_GLOBAL && bind != STB_WEAK) continue;
      if (ELF64_ST_VISIBILITY(syms[s].st_other) != STV_DEFAULT) continue;
      table.names[strings + syms[s].st_name] = 0;
    }
  }
  return table;
}

#endif

TEST(ExportTable, HoldsExactlyTheEightyNamesWithTheirOrdinals) {
  const auto ordinals = kx::test::OrdinalsFromList(kx::test::ExportsFile(KX_SOURCE_DIR));
  ASSERT_EQ(ordinals.size(), size_t(kx::test::kExportCount));
  // Two fixed entries tie the parsed list to known numbers before the table is held against it.
  EXPECT_EQ(ordinals.at("DepthToPixBytes"), 1);
  EXPECT_EQ(ordinals.at("vfwSetPullUpData"), 13);

  const ExportTable table = ReadTable();
  ASSERT_FALSE(table.names.empty()) << "no export table read";

  std::set<std::string> expected;
  for (const auto& [name, ordinal] : ordinals) expected.insert(name);
  std::set<std::string> actual;
  for (const auto& [name, ordinal] : table.names) {
    actual.insert(name);
    // ASSERT is needed because ordinals.at below throws for an unknown name. The loop finds names
    // too many; the comparison of the sets after it also finds names that are missing.
    ASSERT_TRUE(ordinals.count(name)) << name << " is exported but not in the list";
#if defined(_WIN32)
    EXPECT_EQ(ordinal, ordinals.at(name)) << name;
#endif
  }
  EXPECT_EQ(actual, expected);
}

#if defined(_WIN32)
// Windows ignores case in DLL names, so they are lowered before the lookup in the all-lowercase
// set. The parameter is unsigned char because tolower is undefined for negative values other than
// EOF.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

TEST(ExportTable, ModuleNameIsKestrix) { EXPECT_EQ(ReadTable().module_name, "Kestrix.dll"); }

TEST(ExportTable, ImportsOnlySystemAndHostLibraries) {
  const std::set<std::string> allowed = {
      "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "msvfw32.dll", "msacm32.dll",
      "winmm.dll", "msvcrt.dll", "ntdll.dll", "vornfoundation.dll", "brenta.dll",
      "qvxlib.dll", "stovan.dll", "pixmoor.dll"};
  const ExportTable table = ReadTable();
  ASSERT_FALSE(table.imports.empty());
  for (const std::string& dll : table.imports)
    EXPECT_TRUE(allowed.count(Lower(dll))) << "unexpected import of " << dll;
}
#endif

}  // namespace

#if defined(_WIN32)
namespace {

// The version block: product name and a file version taken from the project's version.
TEST(VersionBlock, NamesTheProductAndTheProjectVersion) {
  wchar_t path[MAX_PATH];
  ASSERT_NE(GetModuleFileNameW(GetModuleHandleA("Kestrix.dll"), path, MAX_PATH), 0u);
  DWORD ignored = 0;
  // A size of 0 means that no version block could be read.
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  ASSERT_GT(size, 0u);
  std::vector<unsigned char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, block.data()));

  // VerQueryValueW hands back pointers into block, so block must outlive both fixed and product.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // Each DWORD packs two 16-bit parts: version 1.2.3 has 0x00010002 in the MS half and 3 in the
  // high word of the LS half.
  EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), KX_VERSION_MAJOR);
  EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), KX_VERSION_MINOR);
  EXPECT_EQ(HIWORD(fixed->dwFileVersionLS), KX_VERSION_PATCH);

  wchar_t* product = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\ProductName",
                             reinterpret_cast<void**>(&product), &length));
  EXPECT_STREQ(product, L"Kestrix");
}

}  // namespace
#endif
