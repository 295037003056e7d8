// The codec exports as a host sees them, through the shipped library: the FOURCC
// mapping over a stored codec list, and the built-in rows the library carries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Stovan.h"
#include "kestrix.h"

namespace {

// A field of a packed record as a value, for the test macros that bind references.
template <class T>
T Copy(T value) {
  return value;
}

// The first character becomes the lowest byte, so "cvid" gives 0x64697663. The array parameter
// accepts only four characters plus the terminator, and the uint8_t casts keep characters above
// 0x7F from spreading their sign into the upper bytes.
constexpr uint32_t FourCC(const char (&t)[5]) {
  return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
         uint32_t(uint8_t(t[3])) << 24;
}

uint32_t KX_CALL HandleSize(KelHandle h) { return uint32_t(GetHandleSize(h)); }

class FourCCMapping : public ::testing::Test {
 protected:
  // The size call is the only callback filled in; the others stay null, so the mapping must manage
  // with measuring the stored handle.
  void SetUp() override { memory_.handleSize = HandleSize; }
  void TearDown() override {
    // The class data is cleared before the handle is disposed of, so the library is not left with
    // a pointer to a freed list.
    SetClassData(KEL_CLASS_DATA_CODEC_LIST, 0);
    DisposeHandle(stored_);
  }
  // Stores the records, followed by extra bytes, as the host's codec list.
  void Store(const std::vector<AVICodecRecord>& records, int extra = 0) {
    DisposeHandle(stored_);
    stored_ = NewHandleClear(int32_t(records.size() * sizeof(AVICodecRecord)) + extra);
    // An empty vector may return a null data pointer, which memcpy must not be given.
    if (!records.empty()) std::memcpy(*stored_, records.data(), records.size() * sizeof(AVICodecRecord));
    SetClassData(KEL_CLASS_DATA_CODEC_LIST, reinterpret_cast<KelClassData>(stored_));
  }
  static AVICodecRecord Record(uint32_t fcc, uint32_t out) {
    AVICodecRecord r{};
    r.fccHandler = fcc;
    r.outCompression = out;
    return r;
  }

  HostMemoryCallbacks memory_{};
  Handle stored_ = nullptr;
};

TEST_F(FourCCMapping, AnswersFromTheStoredList) {
  // Starting without a list proves that the next two answers do not come from a record.
  SetClassData(KEL_CLASS_DATA_CODEC_LIST, 0);
  EXPECT_EQ(FccType2BiType(FourCC("nvsd"), nullptr), FourCC("dvsd")) << "no list needed for DV";
  EXPECT_EQ(FccType2BiType(FourCC("pvsd"), nullptr), FourCC("dvsd"));
  EXPECT_EQ(FccType2BiType(FourCC("2vsd"), &memory_), 0u) << "no shortcut for 24p";
  EXPECT_EQ(FccType2BiType(FourCC("cvid"), &memory_), 0u) << "no list stored";

  Store({Record(FourCC("cvid"), FourCC("cvid")), Record(FourCC("MRLE"), KEL_CODEC_OUTPUT_UNKNOWN),
         Record(FourCC("cvid"), FourCC("late")), Record(FourCC("2vsd"), FourCC("dvsd")),
         Record(FourCC("DIB "), 0)},
        100);
  // A result of 0 has two causes here: "DIB " is found and its record says 0, while "CVID" matches
  // no record.
  struct Case {
    const char* fcc;
    uint32_t out;
  } cases[] = {{"cvid", FourCC("cvid")},  // the first of two records
               {"MRLE", KEL_CODEC_OUTPUT_UNKNOWN},
               {"2vsd", FourCC("dvsd")},
               {"DIB ", 0},
               {"CVID", 0},  // case matters
               {"nvsd", FourCC("dvsd")}};
  for (const Case& c : cases) {
    char fcc[5] = {};
    std::memcpy(fcc, c.fcc, 4);
    EXPECT_EQ(FccType2BiType(FourCC(fcc), &memory_), c.out) << c.fcc;
  }
}

TEST_F(FourCCMapping, AListShorterThanOneRecordHoldsNothing) {
  AVICodecRecord r = Record(FourCC("cvid"), FourCC("cvid"));
  Store({r});
  // The bytes of the record are still in place, only the size is one short, so a lookup that
  // ignored the size would find cvid.
  SetHandleSize(stored_, int32_t(sizeof r) - 1);
  EXPECT_EQ(FccType2BiType(FourCC("cvid"), &memory_), 0u);
  EXPECT_EQ(FccType2BiType(FourCC("cvid"), nullptr), 0u) << "no memory table: nothing to measure with";
}

TEST(BuiltInCodecs, TheLibraryCarriesItsSixRows) {
  AVICodecList list;
  GetAVICodecs(&list);
  std::vector<std::string> built_in;
  for (const AVICodecRecord& r : list) {
    // The list can hold other rows too, so a row counts as built in only with these field values
    // and one of the six names.
    if (r.defaultQuality != 0xFFFF || r.flags != 0 || r.kind == 0xFFFF) continue;
    std::string name;
    for (int i = 0; r.name[i]; ++i) name.push_back(char(r.name[i]));
    for (const char* n : {"None", "Uncompressed UYVY 422 8bit", "DV NTSC", "DV PAL", "DV (24p Advanced)",
                          "V210 10-bit YUV"})
      if (name == n) built_in.push_back(name);
  }
  // The rows come back ordered by name with "None" moved to the end, unlike the table, where
  // "None" is first.
  const std::vector<std::string> expected = {"DV (24p Advanced)", "DV NTSC", "DV PAL", "Uncompressed UYVY 422 8bit",
                                             "V210 10-bit YUV", "None"};
  EXPECT_EQ(built_in, expected);
  EXPECT_EQ(Copy(list.back().fccHandler), FourCC("DIB "));
}

}  // namespace
