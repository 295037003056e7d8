/*
 * Provides fake video compressors and audio drivers, counted memory callbacks with failures on
 * demand, and temporary codec profiles. Installing a driver puts a pointer to the test's object
 * into a free slot of a global table and registers the function compiled for that slot. Messages
 * then run from this function through a shared procedure to the object, whose fields decide the
 * answers and whose counters record the calls. The objects are not owned, so they must outlive the
 * installer, whose destructor unregisters them and frees the slots. Slots, counts and budgets are
 * global and unlocked.
 */
#include "codecs/test_drivers.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "Stovan.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <unistd.h>
#endif

// The driver messages of audio drivers; Windows' SDK keeps them in a header that the
// cross compiler lacks.
#ifndef ACMDM_BASE
#  define ACMDM_BASE (DRV_USER + 0x2000)
#endif
#ifndef ACMDM_DRIVER_DETAILS
// The three messages are defined together, on the assumption that a header with the first one has
// the others as well.
#  define ACMDM_DRIVER_DETAILS (ACMDM_BASE + 10)
#  define ACMDM_FORMATTAG_DETAILS (ACMDM_BASE + 25)
#  define ACMDM_FORMAT_DETAILS (ACMDM_BASE + 26)
#endif
#if defined(_WIN32)
// The layout has to match what the platform passes with DRV_OPEN, because dwError is written
// through a pointer of this type. A field missing before it would send that write to the wrong
// place.
struct ACMDRVOPENDESCW {
  DWORD cbStruct;
  DWORD fccType;
  DWORD fccComp;
  DWORD dwVersion;
  DWORD dwFlags;
  DWORD dwError;
  LPCWSTR pszSectionName;
  LPCWSTR pszAliasName;
  DWORD dnDevNode;
};
#endif

namespace kx::test {
namespace {

constexpr uint32_t kVidc = 0x63646976;  // "vidc"

// One driver function per slot, as for the audio drivers below: Windows asks a
// function driver for its information before opening it, with no id to tell which.
constexpr std::size_t kCompressorSlots = 64;
// A null entry marks a free slot. The index ties an object to the function with the same index in
// kCompressorProcs.
std::array<TestCompressor*, kCompressorSlots> g_compressor_slots{};

// Text that is too long is cut to N - 1 units, so the terminator always fits. Units are converted
// one by one because the target's character type need not be char16_t.
template <std::size_t N, class Char>
void CopyText(Char (&to)[N], const std::u16string& from) {
  std::size_t n = std::min(from.size(), N - 1);
  for (std::size_t i = 0; i < n; ++i) to[i] = Char(from[i]);
  to[n] = 0;
}

LRESULT CompressorMessage(TestCompressor& c, UINT message, LPARAM p1, LPARAM p2) {
  switch (message) {
    case ICM_GETINFO: {
      auto* info = reinterpret_cast<ICINFO*>(p1);
      info->dwSize = sizeof(ICINFO);
      info->fccType = kVidc;
      info->fccHandler = c.fcc;
      info->dwFlags = c.vidcf;
      info->dwVersion = 1;
      info->dwVersionICM = ICVERSION;
      CopyText(info->szName, u"test");
      CopyText(info->szDescription, c.description);
      return sizeof(ICINFO);
    }
    case ICM_COMPRESS_QUERY: {
      ++c.probe_messages;
      auto* in = reinterpret_cast<const BITMAPINFOHEADER*>(p1);
      // Depths 8, 16, 24 and 32 map to bits 0 to 3 of accepts, so a value of 0x4 takes 24-bit
      // input only. Depths below 8 give -1 and are refused before the shift.
      const int bit = in->biBitCount / 8 - 1;
      return bit >= 0 && bit < 4 && (c.accepts >> bit & 1) ? ICERR_OK : ICERR_BADFORMAT;
    }
    case ICM_COMPRESS_GET_FORMAT: {
      ++c.probe_messages;
      // A null output pointer asks only for the size. This is answered before the failure
      // switches, so a compressor can announce a size and still fail, or leave the buffer
      // untouched, on the second call.
      if (p2 == 0) return c.format_size;
      if (c.format_fails) return ICERR_BADFORMAT;
      if (c.format_left_unfilled) return ICERR_OK;
      auto* in = reinterpret_cast<const BITMAPINFOHEADER*>(p1);
      BITMAPINFOHEADER out = *in;
      out.biSize = sizeof out;
      // Zero in out_compression means the compressor's own FOURCC, and zero in out_bits keeps the
      // depth of the input.
      out.biCompression = c.out_compression ? c.out_compression : c.fcc;
      if (c.out_bits) out.biBitCount = c.out_bits;
      std::memcpy(reinterpret_cast<void*>(p2), &out, sizeof out);
      return ICERR_OK;
    }
    case ICM_CONFIGURE:
      return c.configures ? ICERR_OK : ICERR_UNSUPPORTED;
    case ICM_GETDEFAULTKEYFRAMERATE:
      // A negative value means that the driver has no default to offer; 0 is a real answer and is
      // reported.
      if (c.key_frame_rate < 0) return ICERR_UNSUPPORTED;
      *reinterpret_cast<DWORD*>(p1) = DWORD(c.key_frame_rate);
      return ICERR_OK;
    case ICM_GETDEFAULTQUALITY:
      if (c.quality < 0) return ICERR_UNSUPPORTED;
      *reinterpret_cast<DWORD*>(p1) = DWORD(c.quality);
      return ICERR_OK;
    default:
      return ICERR_UNSUPPORTED;
  }
}

LRESULT CompressorProc(std::size_t slot, DWORD_PTR id, UINT message, LPARAM p1, LPARAM p2) {
  TestCompressor* c = g_compressor_slots[slot];
  // An empty slot answers 0 to everything, loading and opening included, so a function without an
  // object cannot be used as a driver.
  if (!c) return 0;
  switch (message) {
    case DRV_LOAD:
    case DRV_ENABLE:
    case DRV_DISABLE:
    case DRV_FREE:
      return 1;
    case DRV_OPEN:
      if (!p2) return 1;  // opened for configuration, not as a compressor
      if (c->fails_to_open) return 0;
      ++c->opens;
      // Ids start at 2, since 0 reports a failed open and 1 is given to an open without a
      // description. Slot 0 thus yields id 2.
      return LRESULT(slot + 2);
    case DRV_CLOSE:
      // Opens with id 1 were not counted, so their closes are not either; otherwise opens and
      // closes could not be compared.
      if (id > 1) ++c->closes;
      return 1;
    default:
      // Without a real open, the request for information is the only compressor message answered.
      if (id <= 1 && message != ICM_GETINFO) return ICERR_UNSUPPORTED;
      return CompressorMessage(*c, message, p1, p2);
  }
}

// The slot number is fixed at compile time, which is how a plain function pointer finds its object
// although the call carries nothing that names it.
template <std::size_t N>
LRESULT CALLBACK CompressorSlotProc(DWORD_PTR id, HDRVR, UINT message, LPARAM p1, LPARAM p2) {
  return CompressorProc(N, id, message, p1, p2);
}

// The expansion places the function for slot N at index N, so the array and the slot table can
// share one index.
template <std::size_t... N>
constexpr std::array<DRIVERPROC, sizeof...(N)> MakeCompressorProcs(std::index_sequence<N...>) {
  return {CompressorSlotProc<N>...};
}
const std::array<DRIVERPROC, kCompressorSlots> kCompressorProcs =
    MakeCompressorProcs(std::make_index_sequence<kCompressorSlots>());

// ---- Audio drivers: one function per slot, since nothing in the open request tells
// the drivers apart.
constexpr std::size_t kAudioSlots = 64;
std::array<TestAudioDriver*, kAudioSlots> g_audio_slots{};

// The first match wins: with two tags of the same number, a lookup by tag reaches only the formats
// of the first. The pointer leads into d.tags, so that vector must not change while it is in use.
const TestFormatTag* FindTag(const TestAudioDriver& d, DWORD tag) {
  for (const TestFormatTag& t : d.tags)
    if (t.tag == tag) return &t;
  return nullptr;
}

LRESULT AudioMessage(TestAudioDriver& d, UINT message, LPARAM p1, LPARAM p2) {
  switch (message) {
    case ACMDM_DRIVER_DETAILS: {
      auto* out = reinterpret_cast<ACMDRIVERDETAILSW*>(p1);
      ACMDRIVERDETAILSW details{};
      details.fccType = 0x63647561;  // "audc"
      details.wMid = d.manufacturer;
      details.wPid = 1;
      details.vdwACM = 0x03320000;
      details.vdwDriver = 0x01000000;
      details.fdwSupport = 1;  // a codec
      details.cFormatTags = DWORD(d.tags.size());
      CopyText(details.szShortName, u"Test");
      CopyText(details.szLongName, u"Test audio driver");
      // No more is copied than the caller's structure has room for, and cbStruct reports how much
      // that was.
      details.cbStruct = std::min<DWORD>(out->cbStruct, sizeof details);
      std::memcpy(out, &details, details.cbStruct);
      return MMSYSERR_NOERROR;
    }
    case ACMDM_FORMATTAG_DETAILS: {
      auto* out = reinterpret_cast<ACMFORMATTAGDETAILSW*>(p1);
      const TestFormatTag* tag = nullptr;
      if (p2 == 0 /* by index */) {
        if (out->dwFormatTagIndex < d.tags.size()) tag = &d.tags[out->dwFormatTagIndex];
      } else if (p2 == 1 /* by tag */) {
        tag = FindTag(d, out->dwFormatTag);
        // FindTag returns an element of d.tags, so subtracting the start of the vector gives its
        // index.
        if (tag) out->dwFormatTagIndex = DWORD(tag - d.tags.data());
      }
      if (!tag) return MMSYSERR_NOTSUPPORTED;
      out->dwFormatTag = tag->tag;
      out->cbFormatSize = sizeof(WAVEFORMATEX);
      out->fdwSupport = 1;
      out->cStandardFormats = DWORD(tag->formats.size());
      CopyText(out->szFormatTag, tag->name);
      return MMSYSERR_NOERROR;
    }
    case ACMDM_FORMAT_DETAILS: {
      auto* out = reinterpret_cast<ACMFORMATDETAILSW*>(p1);
      const TestFormatTag* tag = FindTag(d, out->dwFormatTag);
      // Formats are served by index only. The size check protects the caller's buffer, into which
      // a whole WAVEFORMATEX is copied below.
      if (p2 != 0 || !tag || out->dwFormatIndex >= tag->formats.size() || out->cbwfx < sizeof(WAVEFORMATEX))
        return MMSYSERR_NOTSUPPORTED;
      const TestFormat& f = tag->formats[out->dwFormatIndex];
      WAVEFORMATEX wfx{};
      // The tag comes from the format and not from the tag it is listed under, so a test can place
      // PCM formats beneath a codec tag.
      wfx.wFormatTag = f.tag;
      wfx.nChannels = f.channels;
      wfx.nSamplesPerSec = f.rate;
      wfx.wBitsPerSample = 16;
      // Samples are fixed at 16 bits, or 2 bytes a channel: stereo at 44100 gives blocks of 4
      // bytes and 176400 bytes a second.
      wfx.nBlockAlign = WORD(f.channels * 2);
      wfx.nAvgBytesPerSec = f.rate * wfx.nBlockAlign;
      std::memcpy(out->pwfx, &wfx, sizeof wfx);
      out->fdwSupport = 1;
      CopyText(out->szFormat, u"format");
      return MMSYSERR_NOERROR;
    }
    default:
      return MMSYSERR_NOTSUPPORTED;
  }
}

LRESULT AudioProc(std::size_t slot, DWORD_PTR id, UINT message, LPARAM p1, LPARAM p2) {
  TestAudioDriver* d = g_audio_slots[slot];
  if (!d) return 0;
  switch (message) {
    case DRV_LOAD:
    case DRV_ENABLE:
    case DRV_DISABLE:
    case DRV_FREE:
      return 1;
    case DRV_OPEN:
      // The description may be null, and such an open still succeeds and is counted, unlike with
      // the compressors.
      if (auto* open = reinterpret_cast<ACMDRVOPENDESCW*>(p2)) open->dwError = MMSYSERR_NOERROR;
      ++d->opens;
      return LRESULT(slot + 1);
    case DRV_CLOSE:
      ++d->closes;
      return 1;
    default:
      return AudioMessage(*d, message, p1, p2);
  }
}

template <std::size_t N>
LRESULT CALLBACK AudioSlotProc(DWORD_PTR id, HACMDRIVERID, UINT message, LPARAM p1, LPARAM p2) {
  return AudioProc(N, id, message, p1, p2);
}

template <std::size_t... N>
constexpr std::array<ACMDRIVERPROC, sizeof...(N)> MakeAudioProcs(std::index_sequence<N...>) {
  return {AudioSlotProc<N>...};
}
const std::array<ACMDRIVERPROC, kAudioSlots> kAudioProcs = MakeAudioProcs(std::make_index_sequence<kAudioSlots>());

// Handles over Stovan, with the counts and failures the tests ask for.
int g_live = 0;
// A negative budget sets no limit. From 2, two calls succeed and bring it to 0, where it stays and
// each later call fails.
int g_create_budget = -1;
bool g_fail_zeroed = false;

KelHandle KX_CALL CreateHandle(uint32_t size) {
  if (g_create_budget == 0) return nullptr;
  if (g_create_budget > 0) --g_create_budget;
  Handle h = NewHandle(int32_t(size));
  // Only handles really made are counted, and ReleaseHandle skips null in the same way, so the
  // difference stays exact.
  if (h) ++g_live;
  return h;
}
KelHandle KX_CALL CreateZeroedHandle(uint32_t size) {
  // This has a switch of its own, apart from the budget, so a test can fail the list and the
  // working handles separately.
  if (g_fail_zeroed) return nullptr;
  Handle h = NewHandleClear(int32_t(size));
  if (h) ++g_live;
  return h;
}
uint32_t KX_CALL HandleSize(KelHandle h) { return uint32_t(GetHandleSize(h)); }
void KX_CALL ReleaseHandle(KelHandle h) {
  if (h) --g_live;
  DisposeHandle(h);
}

int g_heap_budget = 0;
decltype(platform::HeapCalls::GlobalAlloc) g_real_global_alloc = nullptr;

HGLOBAL WINAPI BudgetedGlobalAlloc(UINT flags, SIZE_T bytes) {
  if (g_heap_budget == 0) return nullptr;
  --g_heap_budget;
  return g_real_global_alloc(flags, bytes);
}

// The real function is saved here, before the override takes its place. Two overrides must not
// overlap: the second would save BudgetedGlobalAlloc as the real one, and it would then call
// itself.
decltype(platform::HeapCalls::GlobalAlloc) BudgetedAlloc(int successes) {
  g_real_global_alloc = platform::Heap().GlobalAlloc;
  g_heap_budget = successes;
  return BudgetedGlobalAlloc;
}

}  // namespace

ScopedHeapFailure::ScopedHeapFailure(int successes)
    : override_(platform::Heap().GlobalAlloc, BudgetedAlloc(successes)) {}

InstalledCompressors::InstalledCompressors(std::vector<TestCompressor*> compressors) {
  for (TestCompressor* c : compressors) {
    auto free_slot = std::find(g_compressor_slots.begin(), g_compressor_slots.end(), nullptr);
    if (free_slot == g_compressor_slots.end()) {
      ok_ = false;
      break;
    }
    *free_slot = c;
    char name[] = "test";
    // The slot is filled before this call, because the platform may already send messages to the
    // function while installing it. If the call fails, the slot is freed, ok_ turns false and the
    // next compressor is still tried.
    if (!platform::Vfw().ICInstall(kVidc, c->fcc, reinterpret_cast<LPARAM>(kCompressorProcs[free_slot - g_compressor_slots.begin()]),
                                   name, ICINSTALL_FUNCTION)) {
      *free_slot = nullptr;
      ok_ = false;
      continue;
    }
    // Only compressors that were really installed are kept, so the destructor does not remove one
    // that was refused.
    compressors_.push_back(c);
  }
}

InstalledCompressors::~InstalledCompressors() {
  for (TestCompressor* c : compressors_) {
    // Removal comes before the slot is cleared, so messages sent during it still reach the object.
    platform::Vfw().ICRemove(kVidc, c->fcc, 0);
    *std::find(g_compressor_slots.begin(), g_compressor_slots.end(), c) = nullptr;
  }
}

TestFormatTag PcmTag(std::vector<TestFormat> formats) { return {WAVE_FORMAT_PCM, u"PCM", std::move(formats)}; }

TestFormatTag CodecTag(WORD tag, std::u16string name, std::vector<TestFormat> formats) {
  return {tag, std::move(name), std::move(formats)};
}

InstalledAudioDrivers::InstalledAudioDrivers(std::vector<TestAudioDriver*> drivers) {
  for (TestAudioDriver* d : drivers) {
    auto free_slot = std::find(g_audio_slots.begin(), g_audio_slots.end(), nullptr);
    if (free_slot == g_audio_slots.end()) {
      ok_ = false;
      break;
    }
    const int slot = int(free_slot - g_audio_slots.begin());
    *free_slot = d;
#if defined(_WIN32)
    HINSTANCE module = GetModuleHandleW(nullptr);
#else
    HINSTANCE module = nullptr;
#endif
    // The call writes the new driver's id into the test object, where the tests look for it to
    // find their own entries.
    if (platform::Acm().acmDriverAddW(&d->id, module, reinterpret_cast<LPARAM>(kAudioProcs[slot]), 0,
                                      ACM_DRIVERADDF_FUNCTION) != MMSYSERR_NOERROR) {
      *free_slot = nullptr;
      ok_ = false;
      continue;
    }
    slots_.push_back(slot);
  }
}

InstalledAudioDrivers::~InstalledAudioDrivers() {
  for (int slot : slots_) {
    // The id is read through the slot, so the slot can be cleared only afterwards.
    platform::Acm().acmDriverRemove(g_audio_slots[slot]->id, 0);
    g_audio_slots[slot] = nullptr;
  }
}

// The counters are global, so each new object starts them afresh. Two of these objects alive at
// once would disturb each other's counts.
TestMemory::TestMemory() : callbacks{} {
  callbacks.createHandle = CreateHandle;
  callbacks.handleSize = HandleSize;
  callbacks.releaseHandle = ReleaseHandle;
  callbacks.createZeroedHandle = CreateZeroedHandle;
  g_live = 0;
  g_create_budget = -1;
  g_fail_zeroed = false;
}
// Failures still switched on are ended here, so they do not reach code that runs after the test.
TestMemory::~TestMemory() {
  g_create_budget = -1;
  g_fail_zeroed = false;
}
int TestMemory::live() const { return g_live; }
void TestMemory::FailCreateAfter(int successes) { g_create_budget = successes; }
void TestMemory::FailZeroed(bool fail) { g_fail_zeroed = fail; }

// The process id and a running number keep the names apart, both between test programs running at
// the same time and between several profiles in one.
ProfileFile::ProfileFile(const std::string& text) {
  static int serial = 0;
#if defined(_WIN32)
  char dir[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  path_ = std::string(dir) + "kx_codec_profile_" + std::to_string(GetCurrentProcessId()) + "_" +
          std::to_string(++serial) + ".ini";
#else
  const char* tmp = std::getenv("TMPDIR");
  path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kx_codec_profile_" + std::to_string(getpid()) + "_" +
          std::to_string(++serial) + ".ini";
#endif
  // Binary mode stores the text byte for byte, so tests control the line ends themselves.
  if (std::FILE* f = std::fopen(path_.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

ProfileFile::~ProfileFile() { std::remove(path_.c_str()); }

ScopedProfileVariable::ScopedProfileVariable(const std::string& path) {
#if defined(_WIN32)
  _putenv((std::string(KEL_CODEC_PROFILE_VARIABLE) + "=" + path).c_str());
#else
  setenv(KEL_CODEC_PROFILE_VARIABLE, path.c_str(), 1);
#endif
}

// The variable is removed, not set back to an earlier value, so these objects are not meant to be
// nested. On Windows an assignment with nothing after the equals sign removes it.
ScopedProfileVariable::~ScopedProfileVariable() {
#if defined(_WIN32)
  _putenv((std::string(KEL_CODEC_PROFILE_VARIABLE) + "=").c_str());
#else
  unsetenv(KEL_CODEC_PROFILE_VARIABLE);
#endif
}

// Reads 16-bit units up to a zero unit, which the text must have. Copying each unit by bytes works
// for any alignment, as in packed records, and for any 16-bit character type. Units from 0x80 up
// become a question mark.
std::string Narrow(const void* text) {
  std::string out;
  for (const auto* p = static_cast<const unsigned char*>(text);; p += 2) {
    uint16_t unit;
    std::memcpy(&unit, p, 2);
    if (unit == 0) return out;
    out.push_back(unit < 0x80 ? char(unit) : '?');
  }
}

}  // namespace kx::test
