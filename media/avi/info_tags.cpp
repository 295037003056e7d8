/*
 * Turns tag names and values into RIFF INFO chunks and an XMP packet, finds where a file holds
 * them, and plans the writes that lay them out again. Data passes from ReadTagSpace, which walks
 * the file and picks the run of chunks an edit may overwrite, through ApplyEdit, which works on
 * the tags in memory, to PlanTagWrites, which returns offsets and bytes and writes nothing itself.
 * The same TagSpace, result and edit must go to TagSpaceFits and PlanTagWrites, since both lay out
 * from all three. ApplyEdit does not check values, so CheckTagEdit has to run on an edit first.
 */
#include "avi/info_tags.h"

#include <algorithm>
#include <cstring>

#include "avi/chunk_walker.h"
#include "kestrix/media/error.h"
#include "kestrix/media/text.h"

namespace kestrix::media {

namespace {

// The INFO chunk IDs RIFF defined from the start, then the later additions that FFmpeg
// and exiftool name.
const std::vector<AviTagName> kStandardNames = {
    {"archival_location", "IARL"},
    {"artist", "IART"},
    {"commissioned", "ICMS"},
    {"comment", "ICMT"},
    {"copyright", "ICOP"},
    {"date", "ICRD"},
    {"cropped", "ICRP"},
    {"dimensions", "IDIM"},
    {"dots_per_inch", "IDPI"},
    {"engineer", "IENG"},
    {"genre", "IGNR"},
    {"keywords", "IKEY"},
    {"lightness", "ILGT"},
    {"medium", "IMED"},
    {"title", "INAM"},
    {"palette", "IPLT"},
    {"product", "IPRD"},
    {"subject", "ISBJ"},
    {"software", "ISFT"},
    {"sharpness", "ISHP"},
    {"source", "ISRC"},
    {"source_form", "ISRF"},
    {"technician", "ITCH"},
    {"language", "ILNG"},
    {"track", "ITRK"},
    {"rating", "IRTD"},
};

// Packs four characters with the first in the lowest byte, the order a little-endian size or ID
// field has on disk: "ICMT" becomes 0x544D4349. Each char goes through uint8_t first, so one above
// 0x7F cannot sign-extend into the other bytes. The text must hold at least four characters.
FourCC IdOf(const char* text) {
  return FourCC(uint8_t(text[0])) | FourCC(uint8_t(text[1])) << 8 | FourCC(uint8_t(text[2])) << 16 |
         FourCC(uint8_t(text[3])) << 24;
}

// Folds ASCII capitals only, so the result does not hang on the locale and bytes of UTF-8
// sequences pass unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Case matters here: "ICMT" is an ID, "icmt" is not. The size test comes first, so text[0] is not
// read from an empty string.
bool IsTagIdText(const std::string& text) {
  if (text.size() != 4 || text[0] != 'I') return false;
  return std::all_of(text.begin() + 1, text.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

}  // namespace

const std::vector<AviTagName>& StandardTagNames() { return kStandardNames; }

FourCC TagIdForKey(const std::string& key) {
  if (IsTagIdText(key)) return IdOf(key.c_str());
  std::string lower;
  for (char c : key) lower += Lower(c == '-' ? '_' : c);
  for (const AviTagName& n : kStandardNames)
    if (lower == n.name) return IdOf(n.id);
  throw Error(ErrorKind::kArgument, "unknown tag \"" + key +
                                        "\": give a name (title, artist, comment, copyright, date, genre, ...) "
                                        "or a four-character ID of I and three capitals or digits, such as ICMT");
}

// Empty means the ID has no standard name, which is no error; TagKeyOf falls back to the ID's own
// text then.
std::string TagNameOf(FourCC id) {
  for (const AviTagName& n : kStandardNames)
    if (IdOf(n.id) == id) return n.name;
  return "";
}

std::string TagKeyOf(FourCC id) {
  const std::string name = TagNameOf(id);
  return name.empty() ? FourCCText(id) : name;
}

// The limit leaves out the zero byte that ApplyEdit appends, which is why ReadTagSpace accepts
// chunks one byte longer than kMaxTagBytes.
void CheckTagValue(FourCC id, const std::string& value) {
  const std::string what = "tag " + TagKeyOf(id);
  if (value.size() > kMaxTagBytes)
    throw Error(ErrorKind::kArgument,
                what + ": at most " + std::to_string(kMaxTagBytes) + " bytes, got " + std::to_string(value.size()));
  if (value.find('\0') != std::string::npos)
    throw Error(ErrorKind::kArgument, what + ": holds a zero byte, which ends the text for every reader");
  if (!IsUtf8(value)) throw Error(ErrorKind::kArgument, what + ": not UTF-8 text");
}

// Looks at what would be written, not at edit.remove: an ID there that matches no chunk simply
// removes nothing.
void CheckTagEdit(const AviTagEdit& edit) {
  for (const AviTag& tag : edit.set) {
    if (!IsTagIdText(FourCCText(tag.id)))
      throw Error(ErrorKind::kArgument,
                  "\"" + FourCCText(tag.id) + "\" is no INFO tag ID (I and three capitals or digits)");
    CheckTagValue(tag.id, tag.value);
  }
  // An empty packet asks for the removal of the XMP, so there is no content to check.
  if (edit.xmp && !edit.xmp->empty()) CheckXmp(*edit.xmp);
}

}  // namespace kestrix::media

namespace kestrix::media::avi {

namespace {

inline constexpr FourCC kInfoChunkPad = 0;  // FFmpeg skips chunks of ID 0 inside INFO
// Many tags at their limit could pass what a list's size field holds; no reader wants
// a header that large in front of the media.
inline constexpr size_t kMaxInfoListBytes = size_t(64) << 20;

// The length counts header and pad, the size does not: a size field of 5 gives a length of 8 + 5 +
// 1 = 14. The sum is made in 64 bits so that a size near the 32-bit limit cannot wrap.
ChunkSpan SpanOf(const AviChunk& c) { return {c.offset, uint64_t(kChunkHeaderSize) + c.size + (c.size & 1), c.size}; }

void PutLe32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

void AppendChunk(std::vector<uint8_t>& out, FourCC id, const std::vector<uint8_t>& data) {
  PutLe32(out, id);
  // The size field holds the data's own length; the pad byte that follows odd data is not counted
  // in it.
  PutLe32(out, uint32_t(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() & 1) out.push_back(0);
}

// Allocates as many bytes as the size field claims, so the caller must have held the chunk against
// a limit and the file's end beforehand.
std::vector<uint8_t> ReadData(platform::OsFile file, const AviChunk& c, const std::string& name) {
  std::vector<uint8_t> data(c.size);
  size_t got = 0;
  if (int error = platform::Files().read_at(file, data.data(), data.size(), c.offset + kChunkHeaderSize, &got))
    ThrowSystemError(name + ": cannot read chunk " + Quoted(c.id) + " at offset " + std::to_string(c.offset), error);
  if (got != data.size())
    throw Error(ErrorKind::kFormat, name + ": chunk " + Quoted(c.id) + " at offset " + std::to_string(c.offset) +
                                        " runs past the end of the file");
  return data;
}

bool IsTagId(FourCC id) { return (id & 0xFF) == 'I'; }

// A later chunk with the same ID takes the place of the earlier one, as FFmpeg reads them.
void Merge(std::vector<InfoChunk>& info, InfoChunk chunk) {
  for (InfoChunk& have : info)
    if (have.id == chunk.id && chunk.id != kInfoChunkPad) {
      // The new chunk takes the slot of the old one, so replacing a tag does not change the order
      // of the list. Chunks of ID 0 are exempt from matching and are all kept.
      have = std::move(chunk);
      return;
    }
  info.push_back(std::move(chunk));
}

// Chunks at the top level of the first form that may belong to the tag space.
struct TopChunk {
  ChunkSpan span;
  enum Kind { kOther, kJunk, kInfo, kXmp } kind = kOther;
};

TopChunk::Kind KindOf(const AviChunk& c) {
  if (c.id == kJunkId) return TopChunk::kJunk;
  if (c.id == kXmpId) return TopChunk::kXmp;
  if (c.id == kListId && c.listType == kInfoList) return TopChunk::kInfo;
  return TopChunk::kOther;
}

// The run of adjacent JUNK, INFO and _PMX chunks that holds the first INFO list, else
// the first packet, else the largest run of JUNK.
ChunkSpan ChooseRun(const std::vector<TopChunk>& top) {
  struct Run {
    ChunkSpan span;
    bool info = false, xmp = false;
  };
  // Relies on the chunks coming in file order. With JUNK at 300 of length 100 and an INFO list at
  // 400 of length 50, the run starts at 300 and is 150 long; a chunk of any other kind ends it.
  std::vector<Run> runs;
  bool open = false;
  for (const TopChunk& t : top) {
    if (t.kind == TopChunk::kOther) {
      open = false;
      continue;
    }
    if (!open) runs.push_back({{t.span.offset, 0}});
    open = true;
    Run& r = runs.back();
    // Measured from the run's start to this chunk's end, pad included, so the run always stops on
    // a chunk boundary.
    r.span.length = t.span.offset + t.span.length - r.span.offset;
    r.info |= t.kind == TopChunk::kInfo;
    r.xmp |= t.kind == TopChunk::kXmp;
  }
  for (const Run& r : runs)
    if (r.info) return r.span;
  for (const Run& r : runs)
    if (r.xmp) return r.span;
  // Stays at length 0 when there is no run at all. Among runs of equal length the last one wins,
  // because of the >= below.
  ChunkSpan best;
  for (const Run& r : runs)
    if (r.span.length >= best.length) best = r.span;
  return best;
}

bool Inside(const ChunkSpan& inner, const ChunkSpan& outer) {
  return inner.offset >= outer.offset && inner.offset + inner.length <= outer.offset + outer.length;
}

void CheckLimit(const AviChunk& c, size_t limit, const std::string& what, const std::string& name) {
  if (c.size > limit)
    throw Error(ErrorKind::kFormat, name + ": " + what + " at offset " + std::to_string(c.offset) + " holds " +
                                        std::to_string(c.size) + " bytes, past the limit of " + std::to_string(limit));
}

// Whether an edit lays a kind of chunk out in the tag space (retiring the copies
// elsewhere) or leaves it where it lies.
bool LaidInRun(const std::vector<ChunkSpan>& spans, const ChunkSpan& run, bool changes) {
  // Copies only outside the run stay put unless the edit changes that kind. With no copies at all
  // the answer is true, which lets a first tag go into the run.
  bool inside = false, outside = false;
  for (const ChunkSpan& s : spans) (Inside(s, run) ? inside : outside) = true;
  return changes || inside || !outside;
}

}  // namespace

TagSpace ReadTagSpace(platform::OsFile file, uint64_t file_size, const std::string& name) {
  TagSpace space;
  std::vector<AviChunk> info_chunks, xmp_chunks;
  std::vector<TopChunk> top;
  std::vector<ChunkSpan> movi_lists;
  bool in_first_form = true, before_movi = true;
  const AviWalkEnd end = WalkRiff(file, file_size, name, [&](const ChunkPlace& p) {
    const AviChunk& c = p.chunk;
    // The first form starts at offset 0, so a top-level chunk at any other offset ends it.
    if (c.depth == 0 && c.offset != 0) in_first_form = false;
    // Collected at every depth and in every form, unlike space.movi, because the check for media
    // nested in a tag list needs them all.
    if (c.listType == kMoviList) movi_lists.push_back(SpanOf(c));
    // Must stand before the push to top: clearing before_movi here keeps the media list and all
    // that follows it out of the run.
    if (c.listType == kMoviList && c.depth == 1 && in_first_form && before_movi) {
      before_movi = false;
      space.movi = c.offset;
    }
    if (c.depth == 1 && in_first_form && before_movi) top.push_back({SpanOf(c), KindOf(c)});
    if (c.id == kListId && c.listType == kInfoList) space.info_lists.push_back(SpanOf(c));
    if (p.parent_type == kInfoList && c.id != kListId) {
      // Checked during the walk, before ReadData allocates memory by the chunk's size. The extra
      // byte is for the terminating zero.
      CheckLimit(c, kMaxTagBytes + 1, "INFO chunk " + Quoted(c.id), name);
      info_chunks.push_back(c);
    }
    if (c.id == kXmpId) {
      CheckLimit(c, kMaxXmpBytes + 1, "the XMP packet", name);
      xmp_chunks.push_back(c);
      space.xmp_chunks.push_back(SpanOf(c));
    }
    return true;
  });
  space.end = end;
  space.has_movi = !before_movi;
  // Media lists are never journaled, so a tag list or packet that holds one is not
  // edited: only a hostile file nests them so.
  for (const std::vector<ChunkSpan>* spans : {&space.info_lists, &space.xmp_chunks})
    for (const ChunkSpan& s : *spans)
      for (const ChunkSpan& m : movi_lists)
        if (m.offset > s.offset && m.offset < s.offset + s.length && !space.media_inside) space.media_inside = s.offset;
  // Up to any damage, what is there is read; a chunk cut short by the file's end is not.
  auto whole = [file_size](const AviChunk& c) { return c.offset + kChunkHeaderSize + c.size <= file_size; };
  for (const AviChunk& c : info_chunks)
    if (whole(c)) Merge(space.info, {c.id, ReadData(file, c, name)});
  // Trims only the local list, so that back() is the last packet that is whole; space.xmp_chunks
  // keeps the places of all of them.
  std::erase_if(xmp_chunks, [&](const AviChunk& c) { return !whole(c); });
  if (!xmp_chunks.empty()) space.xmp = ReadData(file, xmp_chunks.back(), name);
  space.run = ChooseRun(top);
  return space;
}

std::vector<AviTag> TagsOf(const std::vector<InfoChunk>& info) {
  std::vector<AviTag> tags;
  for (const InfoChunk& c : info) {
    if (!IsTagId(c.id)) continue;
    // The text ends at the first zero byte, or at the chunk's end when there is none; bytes after
    // the zero are not shown.
    const auto zero = std::find(c.data.begin(), c.data.end(), uint8_t(0));
    std::string text(c.data.begin(), zero);
    // Text that is not valid UTF-8 is taken as Latin-1, where every byte stands for a character.
    // Only the returned copy is converted; the chunk in TagSpace keeps its bytes, so an edit of
    // other tags writes it back as it was.
    tags.push_back({c.id, IsUtf8(text) ? text : Latin1ToUtf8(text)});
  }
  return tags;
}

std::optional<std::string> XmpOf(const TagSpace& space) {
  if (!space.xmp) return std::nullopt;
  std::string text(space.xmp->begin(), space.xmp->end());
  while (!text.empty() && text.back() == '\0') text.pop_back();  // the pad some writers add
  return text;
}

// The order is part of the meaning: clear, then remove, then set. A tag both removed and set ends
// up set, clear together with set leaves only the new tags, and of two values for one ID the later
// stays.
TagResult ApplyEdit(const TagSpace& space, const AviTagEdit& edit) {
  TagResult result{space.info, space.xmp};
  if (edit.clear) {
    result.info.clear();
    result.xmp.reset();
  }
  for (FourCC id : edit.remove) std::erase_if(result.info, [id](const InfoChunk& c) { return c.id == id; });
  for (const AviTag& tag : edit.set) {
    InfoChunk chunk{tag.id, std::vector<uint8_t>(tag.value.begin(), tag.value.end())};
    // The terminating zero is stored as data and counted in the size, so setting an empty value
    // yields a chunk of one byte rather than removing the tag.
    chunk.data.push_back(0);
    Merge(result.info, std::move(chunk));
  }
  if (edit.xmp) {
    if (edit.xmp->empty())
      result.xmp.reset();
    else
      result.xmp = std::vector<uint8_t>(edit.xmp->begin(), edit.xmp->end());
  }
  return result;
}

// For a single title "Hi" the data is 3 bytes with its zero, the chunk 8 + 3 + 1 = 12, the list
// body 4 + 12 = 16 and the output 24 bytes. AppendChunk pads each chunk, so the list body is even
// and needs no pad of its own. No tags means no list, not an empty one.
std::vector<uint8_t> TagSpaceBytes(const TagResult& result) {
  std::vector<uint8_t> out;
  if (!result.info.empty()) {
    std::vector<uint8_t> list;
    PutLe32(list, kInfoList);
    for (const InfoChunk& c : result.info) AppendChunk(list, c.id, c.data);
    if (list.size() > kMaxInfoListBytes)
      throw Error(ErrorKind::kArgument, "the INFO tags come to " + std::to_string(list.size()) +
                                            " bytes, past the limit of one list, " + std::to_string(kMaxInfoListBytes));
    PutLe32(out, kListId);
    PutLe32(out, uint32_t(list.size()));
    out.insert(out.end(), list.begin(), list.end());
  }
  if (result.xmp) AppendChunk(out, kXmpId, *result.xmp);
  return out;
}

namespace {

// What the tag space holds after the edit, and whether the INFO lists and packets that
// lie elsewhere move into it.
struct Layout {
  std::vector<uint8_t> bytes;
  bool info_in_run = false, xmp_in_run = false;
};

Layout LayOut(const TagSpace& space, const TagResult& result, const AviTagEdit& edit) {
  // Goes by what the edit asks for, not by whether the result differs: removing an absent tag
  // still counts as a change and moves the lists into the run.
  const bool info_changes = edit.clear || !edit.remove.empty() || !edit.set.empty();
  const bool xmp_changes = edit.clear || edit.xmp.has_value();
  // What lies only outside the tag space stays where it is unless the edit changes it;
  // what lies both inside and outside moves in whole, so the tag space holds one list.
  Layout layout;
  layout.info_in_run = LaidInRun(space.info_lists, space.run, info_changes);
  layout.xmp_in_run = LaidInRun(space.xmp_chunks, space.run, xmp_changes);
  // A kind left out here has no copy inside the run, since LaidInRun is false only then.
  // Overwriting the whole run therefore loses nothing of it.
  TagResult laid;
  if (layout.info_in_run) laid.info = result.info;
  if (layout.xmp_in_run) laid.xmp = result.xmp;
  layout.bytes = TagSpaceBytes(laid);
  return layout;
}

// The tags fill the space exactly, or leave room for a JUNK header.
bool Fits(size_t bytes, uint64_t free) { return bytes == free || bytes + kChunkHeaderSize <= free; }

}  // namespace

void RequireEditable(const TagSpace& space, const std::string& name) {
  if (!space.end.well_formed)
    throw Error(ErrorKind::kFormat, name + ": malformed at offset " + std::to_string(space.end.offset) + ": " +
                                        space.end.problem + "; the file is not changed");
  if (!space.has_movi) throw Error(ErrorKind::kFormat, name + ": holds no \"movi\" list in its first form");
  if (space.media_inside)
    throw Error(ErrorKind::kFormat, name + ": the tag list or packet at offset " + std::to_string(*space.media_inside) +
                                        " holds a \"movi\" list; the file is not changed");
}

// Compares sizes alone and does not call RequireEditable, so PlanTagWrites can still refuse the
// file after a true answer.
bool TagSpaceFits(const TagSpace& space, const TagResult& result, const AviTagEdit& edit) {
  return Fits(LayOut(space, result, edit).bytes.size(), space.run.length);
}

std::vector<TagWrite> PlanTagWrites(const TagSpace& space, const TagResult& result, const AviTagEdit& edit,
                                    const std::string& name) {
  RequireEditable(space, name);
  Layout layout = LayOut(space, result, edit);
  // A reference, so the JUNK added below goes straight into the layout; the buffer is moved out
  // later, and only the two flags are used after that.
  std::vector<uint8_t>& bytes = layout.bytes;
  const uint64_t free = space.run.length;
  if (!Fits(bytes.size(), free))
    throw Error(ErrorKind::kFormat, name + ": no room for the tags: they need " + std::to_string(bytes.size()) +
                                        " bytes in front of the " + "media list and " + std::to_string(free) +
                                        " are free there" +
                                        (bytes.size() < free ? " (what is left must hold an 8-byte JUNK header)" : ""));
  if (bytes.size() < free) {
    // With 100 bytes free and 60 needed, the JUNK holds 100 - 60 - 8 = 32 bytes. Fits has ruled
    // out a remainder of 1 to 7, which would make this subtraction wrap.
    const uint64_t junk = free - bytes.size() - kChunkHeaderSize;
    PutLe32(bytes, kJunkId);
    PutLe32(bytes, uint32_t(junk));
    // Fills the JUNK data with zeros up to the run's end, so old tag bytes there are overwritten
    // too.
    bytes.resize(free, 0);
  }
  std::vector<TagWrite> writes;
  // Without a run there is nothing to write here, yet removing tags that lie elsewhere still
  // works: no bytes are needed, and the lists are retired below.
  if (free != 0) writes.push_back({space.run.offset, std::move(bytes)});
  auto retire = [&](const std::vector<ChunkSpan>& spans) {
    for (const ChunkSpan& s : spans) {
      // Copies inside the run are already replaced by the write above; retiring them as well would
      // destroy the new tags.
      if (Inside(s, space.run)) continue;
      std::vector<uint8_t> junk;
      PutLe32(junk, kJunkId);
      // Keeps the old size field, so the chunks after it stay where readers expect them. A size of
      // 5 is written as 5, with 6 zero bytes after the header to cover the pad.
      PutLe32(junk, s.size);
      junk.resize(s.length, 0);
      writes.push_back({s.offset, std::move(junk)});
    }
  };
  if (layout.info_in_run) retire(space.info_lists);
  if (layout.xmp_in_run) retire(space.xmp_chunks);
  return writes;
}

}  // namespace kestrix::media::avi
