#include "avi/chunk_walker.h"

#include <algorithm>
#include <vector>

#include "avi/little_endian.h"
#include "kestrix/media/error.h"

namespace kestrix::media::avi {
namespace {

struct OpenList {
  uint64_t contents_end;  // the end its size field gives
  uint64_t end;           // with the pad byte of an odd size
  FourCC type;
  bool in_hdrl;
};

}  // namespace

// Built by appending: GCC 12 warns wrongly (-Wrestrict) about "\"" + text + "\"".
std::string Quoted(FourCC id) {
  std::string text(1, '"');
  text += FourCCText(id);
  text += '"';
  return text;
}

AviWalkEnd WalkRiff(platform::OsFile file, uint64_t file_size, const std::string& path,
                    const std::function<bool(const ChunkPlace&)>& visit) {
  std::vector<OpenList> open;
  uint64_t offset = 0;
  size_t count = 0;
  AviWalkEnd end;
  auto fail = [&end](uint64_t at, std::string problem) {
    end.well_formed = false;
    end.offset = at;
    end.problem = std::move(problem);
    return end;
  };
  // A chunk that claims more than its list or the file holds is reported and cut to
  // what is there, so that the chunks before the damage are still listed.
  auto note = [&end](uint64_t at, std::string problem) {
    if (!end.well_formed) return;
    end.well_formed = false;
    end.offset = at;
    end.problem = std::move(problem);
  };
  for (;;) {
    // A list is done once the walk reaches its end; an odd list's pad byte follows.
    while (!open.empty() && offset >= open.back().contents_end) {
      offset = std::max(offset, open.back().end);
      open.pop_back();
    }
    const uint64_t limit = open.empty() ? file_size : open.back().contents_end;
    if (offset >= file_size && open.empty()) return end;
    uint8_t header[kListHeaderSize];
    size_t got = 0;
    if (const int error = platform::Files().read_at(file, header, sizeof header, offset, &got))
      ThrowSystemError(path + ": cannot read the chunk header at offset " + std::to_string(offset), error);
    const FourCC id = got >= 4 ? Get32(header) : 0;
    if (open.empty() && (got < kChunkHeaderSize || id != kRiffId))
      return fail(offset, std::to_string(file_size - offset) + " bytes after the last RIFF form are not a RIFF form");
    if (got < kChunkHeaderSize)
      return fail(offset, "the file ends inside a chunk header (" + std::to_string(file_size) + " bytes)");
    if (limit - offset < kChunkHeaderSize) {
      note(offset,
           "only " + std::to_string(limit - offset) + " bytes are left in the list, too few for a chunk header");
      offset = limit;
      continue;
    }
    if (!open.empty() && id == kRiffId) return fail(offset, "a RIFF form lies inside a list");
    const uint32_t size = Get32(header + 4);
    const bool container = id == kRiffId || id == kListId;
    if (container && (size < 4 || got < kListHeaderSize))
      return fail(offset, "list " + Quoted(id) + " is too short to hold its type");
    if (++count > kMaxChunks)
      throw Error(ErrorKind::kFormat, path + ": holds more than " + std::to_string(kMaxChunks) +
                                          " chunks, past the limit of the walk (a hostile file's doing)");
    ChunkPlace place;
    place.chunk.id = id;
    place.chunk.listType = container ? Get32(header + 8) : 0;
    place.chunk.offset = offset;
    place.chunk.size = size;
    place.chunk.depth = int(open.size());
    place.parent_type = open.empty() ? 0 : open.back().type;
    place.in_hdrl = !open.empty() && (open.back().in_hdrl || open.back().type == kHdrlList);
    if (!visit(place)) return end;
    uint64_t contents_end = offset + kChunkHeaderSize + size;
    uint64_t padded_end = contents_end + (size & 1);
    // The pad byte of a chunk that ends its list may be the list's own pad byte.
    const uint64_t room = open.empty() ? file_size : (size & 1 ? open.back().end : open.back().contents_end);
    if (contents_end > limit || padded_end > room) {
      const std::string where = open.empty() ? "the file ends at " + std::to_string(file_size) + " (it is cut short)"
                                             : "its list ends at " + std::to_string(limit);
      note(offset, "chunk " + Quoted(id) + " claims " + std::to_string(size) + " bytes but " + where);
      contents_end = std::min(contents_end, limit);
      padded_end = std::min(padded_end, limit);
    }
    const bool descend = container && place.chunk.listType != kMoviList;
    if (descend && int(open.size()) >= kMaxNesting && !end.nesting_cut) end.nesting_cut = offset;
    if (descend && int(open.size()) < kMaxNesting) {
      open.push_back({contents_end, padded_end, place.chunk.listType, place.in_hdrl});
      offset += kListHeaderSize;
    } else {
      offset = padded_end;
    }
  }
}

}  // namespace kestrix::media::avi
