// vfwGetNextChunk over a whole file, and the probe of the first stream header.
#include <gtest/gtest.h>

#include <cstdlib>

#include "avi_test_file.h"
#include "riff_builder.h"

namespace kx::test {
namespace {

// An empty chunk gets "" whether or not a block came with it, so "null" stands only for a chunk
// with a size but no data.
struct Delivered {
  uint32_t size;
  std::string data;  // "null" when no block came back
};

// Passes the same state back on each call, which is how vfwGetNextChunk knows where to go on. An
// id or parent of 0 matches anything. Each block belongs to the caller and goes back through
// std::free once its bytes are copied.
std::vector<Delivered> Iterate(KelFile file, uint32_t id, uint32_t parent) {
  std::vector<Delivered> chunks;
  KelChunkIteration state = nullptr;
  for (int guard = 0; guard < 1000; ++guard) {
    void* data = nullptr;
    // A value no test expects, so a call that returns 1 without setting the size shows up in the
    // comparison.
    uint32_t size = 0xDEAD;
    if (vfwGetNextChunk(file, &state, &data, &size, id, parent) != 1) break;
    chunks.push_back({size, size == 0 ? "" : data ? std::string(static_cast<char*>(data), size) : "null"});
    std::free(data);
  }
  // The call that finds nothing more must also reset the state. A walk stopped by the limit of
  // 1000 would be caught here too.
  EXPECT_EQ(state, nullptr);
  return chunks;
}

TEST(ChunkIteration, DeliversEveryChunkInTableOrderThenEmptiesTheState) {
  // 44 bytes: the form header (12), "abcd" with 3 data bytes and a pad (12), the list header (12)
  // and an empty "abcd" (8). The form therefore delivers 36 - 4 = 32 bytes, and the list the 8
  // bytes of the header inside it.
  const Bytes bytes = RiffBuilder().Form("AVI ").Chunk("abcd", "xyz").List("list").Chunk("abcd", "").End().Build();
  TestFile file("iterate.avi", bytes);
  const std::vector<Delivered> all = Iterate(file.handle(), 0, 0);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].size, LE32(bytes, 4) - 4);  // the form, its bytes after the type
  EXPECT_EQ(all[0].data, Text(bytes, 12, all[0].size));
  EXPECT_EQ(all[1].data, "xyz");
  EXPECT_EQ(all[2].size, 8u);
  EXPECT_EQ(all[3].size, 0u);

  // "abcd" occurs twice; the parent filter leaves only the empty one in the list.
  const std::vector<Delivered> in_list = Iterate(file.handle(), Id("abcd"), Id("list"));
  ASSERT_EQ(in_list.size(), 1u);
  EXPECT_EQ(in_list[0].size, 0u);
}

TEST(ChunkIteration, MoviListIsOneChunkAndUnreadableDataComesBackAsNull) {
  RiffBuilder riff;
  riff.Form("AVI ");
  TestFile file("movi.avi", SmallAviBody(riff).Build());
  const std::vector<Delivered> movi = Iterate(file.handle(), Id("movi"), 0);
  ASSERT_EQ(movi.size(), 1u);
  // Unlike other lists, movi counts its type: 4 bytes, then two frames of 108 and 110 with their
  // headers. That is why the data starts with "movi".
  EXPECT_EQ(movi[0].size, 4u + 108 + 110);
  EXPECT_EQ(movi[0].data.substr(0, 8), "movi00dc");
  EXPECT_TRUE(Iterate(file.handle(), Id("00dc"), 0).empty());

  // A chunk that says it runs past the end of the file: its size, but no data.
  TestFile cut("cut.avi", RiffBuilder().Header("RIFF", 100).Raw32(Id("AVI ")).Header("abcd", 50).Build());
  const std::vector<Delivered> chunks = Iterate(cut.handle(), Id("abcd"), 0);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].size, 50u);
  EXPECT_EQ(chunks[0].data, "null");
}

TEST(ChunkIteration, FileWithoutRiffFormGivesNothing) {
  TestFile file("none.avi", RiffBuilder().Chunk("JUNK", 4).Build());
  EXPECT_TRUE(Iterate(file.handle(), 0, 0).empty());
  KelChunkIteration state = nullptr;
  EXPECT_EQ(vfwGetNextChunk(file.handle(), nullptr, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(vfwGetNextChunk(INVALID_HANDLE_VALUE, &state, nullptr, nullptr, 0, 0), 0);
}

// The bytes after the type count upwards, so a copy taken from a shifted offset cannot compare
// equal.
Bytes StreamHeader(const char* type) {
  Bytes header(56, 0);
  std::copy_n(type, 4, header.begin());
  for (size_t i = 4; i < header.size(); ++i) header[i] = uint8_t(i);
  return header;
}

Bytes AviWithStream(const char* type) {
  RiffBuilder riff;
  riff.Form("AVI ");
  return SmallAviBody(riff, StreamHeader(type)).Build();
}

// Handles the process holds open: the probe opens the file itself and must close it.
size_t OpenHandles() {
#if defined(_WIN32)
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return count;
#else
  // The iterator's own descriptor is in the listing too, but equally in both counts, so comparing
  // them still works.
  return size_t(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
#endif
}

uint32_t Probe(const Bytes& bytes, uint8_t* header) {
  const fs::path path = TestDirectory() / "probe.avi";
  WriteBytes(path, bytes);
  const std::u16string wide = path.u16string();
  return IsAVIType2File(wide.c_str(), header);
}

TEST(AviProbe, RecognisesAnInterleavedFirstStream) {
  uint8_t header[64];
  std::fill(std::begin(header), std::end(header), 0xEE);
  const Bytes iavs = AviWithStream("iavs");
  ASSERT_EQ(Probe(iavs, header), 1u);
  // The stream header from its type on, and what follows it up to 64 bytes.
  EXPECT_EQ(Bytes(header, header + 64), Bytes(iavs.begin() + 56 + 52, iavs.begin() + 56 + 52 + 64));
  EXPECT_EQ(Probe(iavs, nullptr), 1u);
}

TEST(AviProbe, AnythingElseGivesZeroAndLeavesTheBufferAlone) {
  const Bytes iavs = AviWithStream("iavs");
  RiffBuilder junk_first;
  junk_first.Form("AVI ").Chunk("JUNK", 4);
  struct Case {
    const char* name;
    Bytes bytes;
  };
  std::vector<Case> cases = {
      {"video stream", AviWithStream("vids")},
      {"hdrl not first", SmallAviBody(junk_first, StreamHeader("iavs")).Build()},
      {"zero bytes", {}},
      {"main header size past 2 GiB", [&] {
         Bytes b = iavs;
         // The size field of avih, whose data starts at 32. Taken as signed, 0xFFFFFFF8 is -8 and
         // would lead back to offset 24.
         b[28] = 0xF8, b[29] = 0xFF, b[30] = 0xFF, b[31] = 0xFF;
         return b;
       }()},
  };
  // Cut inside the 64 bytes it reads, and at every earlier offset.
  for (size_t cut = 0; cut < 56 + 52 + 64; ++cut) {
    // The stream header starts at 108 and 64 bytes are read, so 172 are needed; the longest cut,
    // 171, is one short.
    cases.push_back({"cut", Bytes(iavs.begin(), iavs.begin() + cut)});
  }
  const size_t handles = OpenHandles();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.bytes.size()));
    uint8_t header[64];
    std::fill(std::begin(header), std::end(header), 0xEE);
    EXPECT_EQ(Probe(c.bytes, header), 0u);
    EXPECT_EQ(Bytes(header, header + 64), Bytes(64, 0xEE));
  }
  const std::u16string missing = (TestDirectory() / "missing.avi").u16string();
  EXPECT_EQ(IsAVIType2File(missing.c_str(), nullptr), 0u);
  // A successful probe comes before the handle count as well, so both outcomes are held to closing
  // the file.
  EXPECT_EQ(Probe(AviWithStream("iavs"), nullptr), 1u);
  EXPECT_EQ(OpenHandles(), handles);
}

}  // namespace
}  // namespace kx::test
