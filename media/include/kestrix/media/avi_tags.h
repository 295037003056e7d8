// The standard tags of an AVI file as players, file managers and archive tools show them:
// the RIFF "INFO" list (one chunk per tag, "INAM" the title, "IART" the artist, ...) and
// the XMP packet in a "_PMX" chunk. AviEditor reads and edits them in place.
//
// Values are UTF-8, the way FFmpeg writes and reads them; each is stored with its
// terminating zero and, for an odd size, the pad byte. A stored value that is not UTF-8
// (older writers used the ANSI code page) is read as Latin-1.
#ifndef KESTRIX_MEDIA_AVI_TAGS_H
#define KESTRIX_MEDIA_AVI_TAGS_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/media/text.h"

namespace kestrix::media {

struct AviTag {
  FourCC id = 0;      // "INAM", "ICMT", ... any "I" and three more characters
  std::string value;  // UTF-8
  bool operator==(const AviTag&) const = default;
};

// What EditTags changes; the tags not named keep what the file holds.
struct AviTagEdit {
  bool clear = false;              // first drop every tag and the XMP packet
  std::vector<FourCC> remove;      // then drop these
  std::vector<AviTag> set;         // then set these, each in place of the one with its ID
  std::optional<std::string> xmp;  // a new packet; empty drops it
  bool Empty() const { return !clear && remove.empty() && set.empty() && !xmp; }
};

// A value longer than this, or an XMP packet longer than kMaxXmpBytes, is kArgument:
// both travel in the header space before the media, which real files keep small.
inline constexpr size_t kMaxTagBytes = size_t(1) << 20;
inline constexpr size_t kMaxXmpBytes = size_t(16) << 20;

// A tag's name ("title", "artist", "ICMT" ...) as its ID: the standard names below, in
// any case, or a four-character ID of "I" and three capitals or digits. kArgument else.
FourCC TagIdForKey(const std::string& key);
// The standard name of an ID ("title" for "INAM"), or empty for one without a name.
std::string TagNameOf(FourCC id);
// The name of an ID, else its four characters: the key the shells show.
std::string TagKeyOf(FourCC id);
// Every standard name with its ID, in the order of the RIFF INFO list.
struct AviTagName {
  const char* name;
  const char* id;
};
const std::vector<AviTagName>& StandardTagNames();

// A value must be UTF-8 without a zero byte, at most kMaxTagBytes: kArgument else.
void CheckTagValue(FourCC id, const std::string& value);
// An XMP packet must be well-formed XML (the message gives the XML parser's line and
// column) whose document element is x:xmpmeta or rdf:RDF, at most kMaxXmpBytes:
// kArgument else. Builds without an XML parser refuse every packet (kFormat).
void CheckXmp(const std::string& packet);
// Whether this build can check, and so store, XMP packets.
bool CanCheckXmp();

// All of EditTags' checks, for callers that want them before opening a file.
void CheckTagEdit(const AviTagEdit& edit);

}  // namespace kestrix::media

#endif
