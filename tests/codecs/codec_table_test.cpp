// The built-in codec table: its bytes give exactly the six documented rows, the reader
// stops at the end marker or the end of the bytes, and the module carries the table.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/codec_table.h"
#include "codecs/fourcc.h"
#include "codecs/test_drivers.h"
#include "frame/entry.h"
#include "support/own_module.h"


namespace {

using kx::test::OwnModule;

using kx::test::Copy;

using kx::codecs::FourCC;

// Reads the table from the source tree, independently of the copy built into the module. A missing
// file gives an empty vector, which the size check in the first test catches.
std::vector<uint8_t> TableBytes() {
  std::ifstream in(std::string(KX_SOURCE_DIR) + "/resources/codec_table.bin", std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The reader appends to the list it is given, so starting from an empty one makes the row count
// that of the bytes alone.
AVICodecList Parse(const std::vector<uint8_t>& bytes) {
  AVICodecList list;
  kx::codecs::AppendCodecTableRows(bytes.data(), bytes.size(), list);
  return list;
}

TEST(CodecTable, GivesTheSixRowsInTableOrder) {
  const std::vector<uint8_t> bytes = TableBytes();
  ASSERT_EQ(bytes.size(), 263u);
  const AVICodecList list = Parse(bytes);
  // Frame rates are fractions: 2997/100 is 29.97 and 23976/1000 is 23.976 frames a second, while
  // 0/0 stands in the rows without a rate. Those with fixed set to 1 have equal minimum and
  // maximum sizes.
  struct Row {
    uint16_t kind, depth_mask;
    int32_t min_w, min_h, max_w, max_h;
    uint8_t fixed;
    int32_t num, den;
    uint32_t fcc, out;
    const char* name;
  } rows[] = {
      {0, 0x0F, 0, 0, 0, 0, 0, 0, 0, FourCC("DIB "), 0, "None"},
      {0, 0x04, 0, 0, 1920, 1080, 0, 0, 0, FourCC("UYVY"), FourCC("UYVY"), "Uncompressed UYVY 422 8bit"},
      {1, 0x04, 720, 480, 720, 480, 1, 2997, 100, FourCC("nvsd"), FourCC("dvsd"), "DV NTSC"},
      {1, 0x04, 720, 576, 720, 576, 1, 25, 1, FourCC("pvsd"), FourCC("dvsd"), "DV PAL"},
      {1, 0x04, 720, 480, 720, 480, 1, 23976, 1000, FourCC("2vsd"), FourCC("dvsd"), "DV (24p Advanced)"},
      {3, 0x04, 0, 0, 1920, 1080, 0, 2997, 100, FourCC("v210"), FourCC("v210"), "V210 10-bit YUV"},
  };
  // The loop indexes rows by the size of the list, so a longer list must end the test here.
  ASSERT_EQ(list.size(), std::size(rows));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const AVICodecRecord& r = list[i];
    const Row& e = rows[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(Copy(r.kind), e.kind);
    EXPECT_EQ(Copy(r.fccHandler), e.fcc);
    EXPECT_EQ(Copy(r.outCompression), e.out);
    EXPECT_EQ(Copy(r.depthMask), e.depth_mask);
    EXPECT_EQ(Copy(r.hasQuality), 0);
    EXPECT_EQ(Copy(r.flags), 0u);
    EXPECT_EQ(Copy(r.openHandle), 0u);
    // Together with flags of 0, this value is what the exports test uses to pick the built-in rows
    // out of the full list.
    EXPECT_EQ(Copy(r.defaultQuality), 0xFFFF);
    EXPECT_EQ(Copy(r.defaultKeyFrameRate), 0);
    EXPECT_EQ(Copy(r.minWidth), e.min_w);
    EXPECT_EQ(Copy(r.minHeight), e.min_h);
    EXPECT_EQ(Copy(r.maxWidth), e.max_w);
    EXPECT_EQ(Copy(r.maxHeight), e.max_h);
    EXPECT_EQ(Copy(r.fixedFormat), e.fixed);
    EXPECT_EQ(Copy(r.rateNumerator), e.num);
    EXPECT_EQ(Copy(r.rateDenominator), e.den);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(Copy(r.compatible[k]), 0u);
    EXPECT_EQ(kx::test::Narrow(r.name), e.name);
  }
}

TEST(CodecTable, StopsAtTheEndMarkerOrTheEndOfTheBytes) {
  // The two bytes after the marker must not be taken for the start of a row.
  EXPECT_TRUE(Parse({0xFF, 0xFF, 0x00, 0x00}).empty()) << "end marker first";
  EXPECT_TRUE(Parse({}).empty());
  const std::vector<uint8_t> bytes = TableBytes();
  // Rows begin at 0, 35, 92, 130, 167 and 215: a cut keeps the rows that fit whole.
  struct Cut {
    // The first row takes 35 bytes, so 34 give no row and 35 give one. At 100 the third row, begun
    // at 92, is incomplete and is dropped as a whole; it counts only from 130 on.
    std::size_t size;
    std::size_t rows;
  } cuts[] = {{1, 0}, {30, 0}, {34, 0}, {35, 1}, {100, 2}, {129, 2}, {130, 3}, {261, 6}};
  for (const Cut& c : cuts) {
    // A copy of exactly that size, so reading past it is caught by the sanitizers.
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + c.size);
    EXPECT_EQ(Parse(cut).size(), c.rows) << c.size << " bytes";
  }
}

TEST(CodecTable, TheModuleCarriesTheTable) {
  // This program holds the library's objects and the table resource: it is the module.
  kx::frame::OnEntry(OwnModule(), kx::frame::kProcessAttach);
  // The entry call above has to come first, since it supplies the module in which LoadCodecTable
  // looks for the table.
  AVICodecList loaded;
  kx::codecs::LoadCodecTable(loaded);
  const AVICodecList parsed = Parse(TableBytes());
  ASSERT_EQ(loaded.size(), parsed.size());
  // Comparing whole records as bytes also covers what follows the end of each name, which the
  // field checks above do not see.
  for (std::size_t i = 0; i < loaded.size(); ++i)
    EXPECT_EQ(std::memcmp(&loaded[i], &parsed[i], sizeof(AVICodecRecord)), 0) << i;

  // Entering with a null module takes the table away from the loader, which then has to leave the
  // list empty instead of failing.
  kx::frame::OnEntry(nullptr, kx::frame::kProcessAttach);
  AVICodecList none;
  kx::codecs::LoadCodecTable(none);
  EXPECT_TRUE(none.empty()) << "no module, no rows";
  // The module is shared by the whole program, so it is set again for tests that run later.
  kx::frame::OnEntry(OwnModule(), kx::frame::kProcessAttach);
}

}  // namespace
