#include "codecs/codec_table.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Vorn.h"
#include "frame/entry.h"

#if defined(__ELF__)
// On ELF the table travels as a note of the library's image, which the host's module
// service finds the way Windows finds a resource: owner name = the type name, note
// type = the identifier, descriptor = the bytes (resources/codec_table.bin).
asm(".pushsection .note.kestrix.cdec, \"a\", %note\n"
    ".balign 4\n"
    ".long 5\n"
    ".long 2f - 1f\n"
    ".long 1000\n"
    ".asciz \"CDEC\"\n"
    ".balign 4\n"
    "1: .incbin \"" KX_CODEC_TABLE_FILE "\"\n"
    "2: .balign 4\n"
    ".popsection\n");
#endif

namespace kx::codecs {
namespace {

constexpr int kCodecTableId = 1000;
constexpr char kCodecTableType[] = "CDEC";
constexpr uint16_t kEndOfTable = 0xFFFF;
constexpr uint16_t kQualityNotStated = 0xFFFF;

// Offsets within a row; the name follows the fixed part.
constexpr std::size_t kKind = 0, kDepthMask = 2, kHasQuality = 4, kMinWidth = 6, kMinHeight = 8,
                      kMaxWidth = 10, kMaxHeight = 12, kFixedFormat = 14, kRateNumerator = 16,
                      kRateDenominator = 18, kHandler = 20, kOutput = 25, kName = 30;

uint16_t Word(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
int32_t SignedWord(const uint8_t* p) { return int16_t(Word(p)); }

// The table stores each FOURCC with its characters reversed: read as a big-endian
// number it is the FOURCC again.
uint32_t ReversedFourCC(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

void CopyName(const char* ascii, AVICodecRecord& record) {
  const std::u16string name = brenta::utility::UTF16ToWstring(Vorn::MakeString(ascii));
  const std::size_t n = std::min<std::size_t>(name.size(), KEL_CODEC_NAME_MAX - 1);
  for (std::size_t i = 0; i < n; ++i) record.name[i] = name[i];  // packed: no pointers into it
  record.name[n] = 0;
}

}  // namespace

void AppendCodecTableRows(const uint8_t* table, std::size_t size, AVICodecList& list) {
  std::size_t at = 0;
  while (size - at >= 2 && Word(table + at) != kEndOfTable) {
    if (size - at <= kName) return;
    const uint8_t* row = table + at;
    const auto* name = static_cast<const uint8_t*>(std::memchr(row + kName, 0, size - at - kName));
    if (!name) return;

    AVICodecRecord record{};
    record.kind = Word(row + kKind);
    record.depthMask = Word(row + kDepthMask);
    record.hasQuality = Word(row + kHasQuality);
    record.minWidth = SignedWord(row + kMinWidth);
    record.minHeight = SignedWord(row + kMinHeight);
    record.maxWidth = SignedWord(row + kMaxWidth);
    record.maxHeight = SignedWord(row + kMaxHeight);
    record.fixedFormat = row[kFixedFormat];
    record.rateNumerator = SignedWord(row + kRateNumerator);
    record.rateDenominator = SignedWord(row + kRateDenominator);
    record.fccHandler = ReversedFourCC(row + kHandler);
    record.outCompression = ReversedFourCC(row + kOutput);
    record.defaultQuality = kQualityNotStated;
    CopyName(reinterpret_cast<const char*>(row + kName), record);
    list.push_back(record);
    at = std::size_t(name - table) + 1;
  }
}

void LoadCodecTable(AVICodecList& list) {
  Vorn::ObjectPtr<Vorn::Module> module;
  if (Vorn::Module::Create(frame::InstanceHandle(), module) < 0) return;
  uint32_t size = 0;
  const void* table = module->GetResource(kCodecTableId, brenta::utility::AsciiToUTF16(kCodecTableType), &size);
  if (!table) return;
  struct Release {
    Vorn::Module* module;
    const void* table;
    ~Release() { module->ReleaseResource(table); }
  } release{module.Get(), table};
  AppendCodecTableRows(static_cast<const uint8_t*>(table), size, list);
}

}  // namespace kx::codecs
