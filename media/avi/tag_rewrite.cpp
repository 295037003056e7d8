/*
 * Copies an AVI to a sink with a new tag block in front of the media, in two passes over the
 * original. The first walks the chunks and collects Patch records for old tag chunks, indexes and
 * the first form's size. The second streams the bytes before the cut, the new block and the bytes
 * after it, laying the patches over what it copies. Rewriter::Shift must run before the walk,
 * since the index fixes take new offsets from it. The index and structure checks finish before the
 * sink gets its first byte.
 */
#include "avi/tag_rewrite.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "avi/chunk_walker.h"
#include "avi/little_endian.h"
#include "kestrix/media/error.h"

namespace kestrix::media::avi {

namespace {

constexpr size_t kCopyBlock = size_t(1) << 20;
constexpr FourCC kIdx1Id = 0x31786469;  // "idx1"
constexpr FourCC kIndxId = 0x78646E69;  // "indx"
// OpenDML's index types: an index of indexes (a super index) and an index of chunks.
constexpr uint8_t kIndexOfIndexes = 0;
constexpr uint8_t kIndexOfChunks = 1;
constexpr size_t kIndexHeaderSize = 24;  // of both kinds, after the chunk header
constexpr size_t kBaseOffsetAt = 12;     // qwBaseOffset of an index of chunks
constexpr size_t kIdx1EntrySize = 16;    // ckid, flags, offset, size
// Bounds one idx1 or indx chunk, which is held whole in memory while it is fixed; of an ix## index
// only the head is read.
constexpr size_t kMaxIndexBytes = size_t(256) << 20;

// Bytes that replace the file's own at an offset of the original file.
struct Patch {
  // Counted in the original file even when the bytes land elsewhere in the copy, so CopyRange can
  // match patches against the offsets it reads.
  uint64_t at = 0;
  std::vector<uint8_t> bytes;
};

class Rewriter {
 public:
  Rewriter(platform::OsFile file, uint64_t size, const std::string& name) : file_(file), size_(size), name_(name) {}

  void ReadInto(uint8_t* data, uint64_t at, size_t count) const {
    size_t got = 0;
    if (int error = platform::Files().read_at(file_, data, count, at, &got))
      ThrowSystemError(name_ + ": cannot read at offset " + std::to_string(at), error);
    // A read that succeeds but comes up short is a format error; a failing one is a system error.
    if (got != count) Refuse("offset " + std::to_string(at) + " lies past the end of the file");
  }
  std::vector<uint8_t> Read(uint64_t at, size_t count) const {
    std::vector<uint8_t> data(count);
    ReadInto(data.data(), at, count);
    return data;
  }
  [[noreturn]] void Refuse(const std::string& why) const {
    throw Error(ErrorKind::kFormat, name_ + ": cannot be copied with new tags: " + why + "; the file is not changed");
  }
  // Maps an original offset to its place in the copy. With from_ 6000 and a delta of 6104, 6000
  // becomes 12104 and 5999 stays.
  uint64_t Moved(uint64_t at) const { return at >= from_ ? at + delta_ : at; }
  void Shift(uint64_t from, int64_t delta) {
    from_ = from;
    delta_ = uint64_t(delta);
  }
  // Needs room for a whole chunk header, so an offset too near the end gives false instead of the
  // refusal a short read raises.
  bool IsChunkAt(uint64_t at, FourCC id) const { return at + 8 <= size_ && Get32(Read(at, 4).data()) == id; }

  void FixIdx1(const AviChunk& c, uint64_t movi, std::vector<Patch>& patches) const {
    if (c.size < kIdx1EntrySize) return;
    if (c.size > kMaxIndexBytes) Refuse("its idx1 index holds more than 256 MiB");
    std::vector<uint8_t> data = Read(c.offset + kChunkHeaderSize, c.size);
    // The first entry decides for the whole index. With the media list at 10000 and a first offset
    // of 4, the relative reading looks for the entry's id at 10012; if it is there, no patch is
    // made.
    const FourCC first_id = Get32(data.data());
    const uint64_t first = Get32(data.data() + 8);
    // Offsets count from the "movi" type of the media list, or from the file's start.
    if (IsChunkAt(movi + kChunkHeaderSize + first, first_id)) return;
    if (!IsChunkAt(first, first_id)) Refuse("its idx1 index does not point at its chunks");
    for (size_t at = 0; at + kIdx1EntrySize <= data.size(); at += kIdx1EntrySize) {
      const uint64_t moved = Moved(Get32(&data[at + 8]));
      // The field has 32 bits, so a larger offset is refused rather than cut short.
      if (moved > UINT32_MAX) Refuse("its idx1 index would point past 4 GiB");
      Set32(&data[at + 8], uint32_t(moved));
    }
    patches.push_back({c.offset + kChunkHeaderSize, std::move(data)});
  }

  // A super index in the header; the indexes of chunks it points to lie in the media.
  void FixIndx(const AviChunk& c, std::vector<Patch>& patches) const {
    if (c.size < kIndexHeaderSize) return;
    if (c.size > kMaxIndexBytes) Refuse("an indx index holds more than 256 MiB");
    std::vector<uint8_t> data = Read(c.offset + kChunkHeaderSize, c.size);
    // The first two bytes give the entry size in units of 4 bytes: 4 means 16.
    const size_t entry = size_t(data[0] | data[1] << 8) * 4;
    const uint8_t type = data[3];
    const uint32_t in_use = Get32(&data[4]);
    if (type == kIndexOfChunks) {
      FixBase(data.data() + kBaseOffsetAt);
    } else if (type == kIndexOfIndexes && entry >= 8) {
      // Stops at the count in use or at the chunk's end, whichever comes first: 56 bytes hold two
      // 16-byte entries after the 24-byte header.
      for (uint64_t i = 0; i < in_use && kIndexHeaderSize + (i + 1) * entry <= data.size(); ++i) {
        uint8_t* e = &data[kIndexHeaderSize + i * entry];
        const uint64_t ix = Get64(e);
        // This takes the original offset, because the ix## chunk is read from the original file;
        // the moved one goes only into the entry.
        FixIndexOfChunks(ix, patches);
        Set64(e, Moved(ix));
      }
    }
    patches.push_back({c.offset + kChunkHeaderSize, std::move(data)});
  }

 private:
  void FixBase(uint8_t* base) const { Set64(base, Moved(Get64(base))); }

  // Patches just the 8 bytes of the base, at offset 20 of the chunk. They are worked out from the
  // original file, so an index named twice gets two equal patches, not a double move.
  void FixIndexOfChunks(uint64_t at, std::vector<Patch>& patches) const {
    if (at + kChunkHeaderSize + kIndexHeaderSize > size_) Refuse("an indx entry points past the end of the file");
    std::vector<uint8_t> head = Read(at, kChunkHeaderSize + kIndexHeaderSize);
    const char* id = reinterpret_cast<const char*>(head.data());
    if (!(id[0] == 'i' && id[1] == 'x') || head[kChunkHeaderSize + 3] != kIndexOfChunks)
      Refuse("an indx entry at offset " + std::to_string(at) + " does not point at an ix## index");
    FixBase(&head[kChunkHeaderSize + kBaseOffsetAt]);
    patches.push_back({at + kChunkHeaderSize + kBaseOffsetAt,
                       std::vector<uint8_t>(head.begin() + kChunkHeaderSize + kBaseOffsetAt,
                                            head.begin() + kChunkHeaderSize + kBaseOffsetAt + 8)});
  }

  platform::OsFile file_;
  uint64_t size_;
  // A reference: the caller's string must outlive the Rewriter.
  const std::string& name_;
  uint64_t from_ = 0, delta_ = 0;  // delta as two's complement: a move back wraps
};

// Copies [from, to) of the file to sink, the patches that fall in it applied.
// One block buffer serves the whole copy.
void CopyRange(const Rewriter& r, uint64_t from, uint64_t to, const std::vector<Patch>& patches, const ByteSink& sink) {
  std::unique_ptr<uint8_t[]> block(new uint8_t[kCopyBlock]);
  for (uint64_t at = from; at < to;) {
    const size_t count = size_t(std::min<uint64_t>(kCopyBlock, to - at));
    r.ReadInto(block.get(), at, count);
    for (const Patch& p : patches) {
      // Clips the patch to this block. A 20-byte patch at 1048570 puts 6 bytes into the first
      // block of a copy from 0 and 14 into the next.
      const uint64_t begin = std::max(p.at, at), end = std::min(p.at + p.bytes.size(), at + count);
      if (begin < end) std::memcpy(&block[begin - at], &p.bytes[begin - p.at], end - begin);
    }
    sink(block.get(), count);
    at += count;
  }
}

}  // namespace

void WriteRetaggedCopy(platform::OsFile file, uint64_t file_size, const std::string& name, const TagSpace& space,
                       const TagResult& result, const ByteSink& sink) {
  RequireEditable(space, name);
  Rewriter r(file, file_size, name);
  std::vector<uint8_t> region = TagSpaceBytes(result);
  const size_t tags = region.size();
  region.resize(tags + kChunkHeaderSize + kRewritePadding, 0);
  std::memcpy(&region[tags], "JUNK", 4);
  Set32(&region[tags + 4], kRewritePadding);
  // Without an old run the block goes in right before the media list and nothing is dropped. With
  // a run of 1000 bytes at 5000 and 3000 bytes of tags, the block is 7104 bytes, resume is 6000
  // and delta 6104.
  const uint64_t cut = space.run.length ? space.run.offset : space.movi;
  const uint64_t resume = cut + space.run.length;
  const int64_t delta = int64_t(region.size()) - int64_t(space.run.length);
  r.Shift(resume, delta);
  std::vector<Patch> patches;
  // The chunks the tag space takes the place of are zeroed JUNK where they lay.
  for (const std::vector<ChunkSpan>* spans : {&space.info_lists, &space.xmp_chunks})
    for (const ChunkSpan& s : *spans) {
      // Chunks inside the run need no patch, since that range is not copied.
      if (s.offset >= space.run.offset && s.offset < resume) continue;
      std::vector<uint8_t> junk(s.length, 0);
      std::memcpy(junk.data(), "JUNK", 4);
      // Keeping the old size leaves the chunks that follow where a walk expects them.
      Set32(&junk[4], s.size);
      patches.push_back({s.offset, std::move(junk)});
    }
  bool first_form = true;
  uint64_t form_size = 0;
  const AviWalkEnd end = WalkRiff(file, file_size, name, [&](const ChunkPlace& p) {
    const AviChunk& c = p.chunk;
    if (c.depth == 0) {
      // Only the form at offset 0 has its size and idx1 rewritten; the flag stays false through
      // the chunks of later forms.
      first_form = c.offset == 0;
      if (first_form) form_size = c.size;
    }
    if (first_form && c.id == kIdx1Id && c.depth == 1) r.FixIdx1(c, space.movi, patches);
    if (c.id == kIndxId && p.in_hdrl) r.FixIndx(c, patches);
    return true;
  });
  if (!end.well_formed) r.Refuse("it is malformed at offset " + std::to_string(end.offset));
  // A negative delta wraps in the sum and comes out as the smaller size.
  if (form_size + uint64_t(delta) > UINT32_MAX) r.Refuse("its first form would pass 4 GiB");
  std::vector<uint8_t> size_field(4);
  Set32(size_field.data(), uint32_t(form_size + uint64_t(delta)));
  patches.push_back({4, std::move(size_field)});
  CopyRange(r, 0, cut, patches, sink);
  sink(region.data(), region.size());
  CopyRange(r, resume, file_size, patches, sink);
}

}  // namespace kestrix::media::avi
