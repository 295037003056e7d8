// The module service. On Windows a module's resources are the PE resources that the
// loader maps with it. An ELF module carries each resource as a note in a PT_NOTE
// segment, the way a PE file carries them in its resource section:
//   owner name  = the resource type name in ASCII ("CDEC"), zero-terminated
//   note type   = the resource identifier (1000)
//   descriptor  = the resource bytes
#include <new>

#include "Vorn.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <link.h>

#  include <cstring>
#endif

namespace Vorn {

Module::~Module() = default;

namespace {

constexpr int kNoSuchModule = -1;
constexpr int kNoMemory = -2;

#if defined(_WIN32)

class PeModule final : public Module {
 public:
  explicit PeModule(HMODULE module) : module_(module) {}

  const void* GetResource(int id, const brenta::UTF16String& type, uint32_t* size) override {
    const std::u16string name = brenta::utility::UTF16ToWstring(type);
    HRSRC info = FindResourceW(module_, MAKEINTRESOURCEW(id),
                               reinterpret_cast<const wchar_t*>(name.c_str()));
    if (!info) return nullptr;
    HGLOBAL loaded = LoadResource(module_, info);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (bytes && size) *size = SizeofResource(module_, info);
    return bytes;
  }

  // Resources stay mapped with their module; there is nothing to give back.
  void ReleaseResource(const void*) override {}

 private:
  HMODULE module_;
};

bool IsLoadedModule(void* instance) {
  wchar_t path[MAX_PATH];
  return instance && GetModuleFileNameW(static_cast<HMODULE>(instance), path, MAX_PATH) != 0;
}

Module* NewModule(void* instance) { return new PeModule(static_cast<HMODULE>(instance)); }

#else

struct NoteSearch {
  const unsigned char* want;  // an address inside the module
  int id;
  std::string type;
  const void* found = nullptr;
  uint32_t size = 0;
  bool module_seen = false;
};

bool ContainsAddress(const dl_phdr_info* info, const unsigned char* address) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    const unsigned char* start = reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr);
    if (address >= start && address < start + ph.p_memsz) return true;
  }
  return false;
}

std::size_t AlignUp(std::size_t n, std::size_t a) { return (n + a - 1) & ~(a - 1); }

// Walks one PT_NOTE segment; notes are padded to 4 bytes, or to 8 in a segment aligned to 8.
void SearchNotes(const unsigned char* p, std::size_t length, std::size_t align, NoteSearch* s) {
  std::size_t at = 0;
  while (length - at >= sizeof(ElfW(Nhdr))) {
    ElfW(Nhdr) header;
    std::memcpy(&header, p + at, sizeof header);
    std::size_t name_at = at + sizeof header;
    std::size_t desc_at = name_at + AlignUp(header.n_namesz, align);
    std::size_t next = desc_at + AlignUp(header.n_descsz, align);
    if (desc_at > length || header.n_descsz > length - desc_at) return;
    const char* name = reinterpret_cast<const char*>(p + name_at);
    if (header.n_type == static_cast<uint32_t>(s->id) && header.n_namesz == s->type.size() + 1 &&
        std::memcmp(name, s->type.c_str(), header.n_namesz) == 0) {
      s->found = p + desc_at;
      s->size = header.n_descsz;
      return;
    }
    if (next <= at) return;
    at = next;
  }
}

int VisitModule(dl_phdr_info* info, size_t, void* data) {
  auto* s = static_cast<NoteSearch*>(data);
  if (!ContainsAddress(info, s->want)) return 0;
  s->module_seen = true;
  for (int i = 0; i < info->dlpi_phnum && !s->found; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    const auto* start = reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr);
    SearchNotes(start, ph.p_memsz, ph.p_align == 8 ? 8 : 4, s);
  }
  return 1;
}

class ElfModule final : public Module {
 public:
  explicit ElfModule(void* base) : base_(static_cast<const unsigned char*>(base)) {}

  const void* GetResource(int id, const brenta::UTF16String& type, uint32_t* size) override {
    NoteSearch search{base_, id, MakeStdString(type)};
    dl_iterate_phdr(VisitModule, &search);
    if (search.found && size) *size = search.size;
    return search.found;
  }

  // Notes are part of the mapped image; there is nothing to give back.
  void ReleaseResource(const void*) override {}

 private:
  const unsigned char* base_;
};

bool IsLoadedModule(void* instance) {
  if (!instance) return false;
  NoteSearch search{static_cast<const unsigned char*>(instance), -1, std::string()};
  dl_iterate_phdr(VisitModule, &search);
  return search.module_seen;
}

Module* NewModule(void* instance) { return new ElfModule(instance); }

#endif

}  // namespace

int Module::Create(void* instance, ObjectPtr<Module>& holder) {
  if (!IsLoadedModule(instance)) return kNoSuchModule;
  AtomicValue* count = nullptr;
  try {
    count = new (Allocator::Allocate(sizeof(AtomicValue))) AtomicValue(1);
    holder.Adopt(count, NewModule(instance));
  } catch (const std::bad_alloc&) {
    if (count) Allocator::Dispose(count, sizeof(AtomicValue));
    return kNoMemory;
  }
  return 0;
}

}  // namespace Vorn
