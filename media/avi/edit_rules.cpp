#include "avi/edit_rules.h"

#include "kestrix/media/error.h"

namespace kestrix::media {

// The first character lands in the lowest byte, as a little-endian read of the file gives it:
// "RIFF" becomes 0x46464952, which is kRiffId. The casts to uint8_t keep a negative char from
// spreading its sign over the higher bytes.
FourCC MakeFourCC(const char (&text)[5]) {
  return FourCC(uint8_t(text[0])) | FourCC(uint8_t(text[1])) << 8 | FourCC(uint8_t(text[2])) << 16 |
         FourCC(uint8_t(text[3])) << 24;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The caller must have checked that at + 1 lies within text. With limit 24, "23" passes and "24"
// does not.
bool TwoDigitsBelow(const std::string& text, size_t at, int limit) {
  return IsDigit(text[at]) && IsDigit(text[at + 1]) && (text[at] - '0') * 10 + (text[at + 1] - '0') < limit;
}

// An unset value passes, and so does one of exactly width bytes. Bytes are counted, not
// characters, so UTF-8 text may reach the limit sooner than it looks.
void CheckWidth(const std::optional<std::string>& text, size_t width, const std::string& what) {
  if (text && text->size() > width)
    throw Error(ErrorKind::kArgument,
                what + ": at most " + std::to_string(width) + " bytes, got " + std::to_string(text->size()));
}

}  // namespace

// SMPTE HH:MM:SS:FF; drop-frame timecodes put ";" (or ".") before the frames.
void CheckTimecode(const std::string& text, const std::string& what) {
  // The length is tested first, so the fixed positions read after it, here and in TwoDigitsBelow,
  // exist.
  const bool shaped =
      text.size() == 11 && text[2] == ':' && text[5] == ':' && (text[8] == ':' || text[8] == ';' || text[8] == '.');
  // The limit of 100 lets any two digits stand for the frames, since the frame rate is not known
  // here.
  if (!shaped || !TwoDigitsBelow(text, 0, 24) || !TwoDigitsBelow(text, 3, 60) || !TwoDigitsBelow(text, 6, 60) ||
      !TwoDigitsBelow(text, 9, 100))
    throw Error(ErrorKind::kArgument, what +
                                          ": expected a timecode HH:MM:SS:FF (hours below 24, minutes and "
                                          "seconds below 60; ';' before the frames for drop-frame), got \"" +
                                          text + "\"");
}

void CheckAspect(const ValuePair& aspect) {
  if (aspect.first == 0 || aspect.second == 0)
    throw Error(ErrorKind::kArgument, "aspect: both terms must be above 0, got " + std::to_string(aspect.first) + ":" +
                                          std::to_string(aspect.second));
}

// Unset fields are skipped. Widths come first, so a timecode over its width is reported as too
// long rather than misshapen.
void CheckChanges(const AviChanges& c) {
  CheckWidth(c.timecode, kTimecodeWidth, "timecode");
  CheckWidth(c.alternateTimecode, kTimecodeWidth, "alternate timecode");
  CheckWidth(c.reel, kReelWidth, "reel");
  CheckWidth(c.alternateReel, kReelWidth, "alternate reel");
  CheckWidth(c.comment, kCommentWidth, "comment");
  if (c.timecode) CheckTimecode(*c.timecode, "timecode");
  if (c.alternateTimecode) CheckTimecode(*c.alternateTimecode, "alternate timecode");
  if (c.aspect) CheckAspect(*c.aspect);
}

void CheckDataChunkId(FourCC id) {
  if (avi::IsContainerId(id))
    throw Error(ErrorKind::kArgument, "\"" + FourCCText(id) + "\" names a container, not a data chunk");
}

}  // namespace kestrix::media

namespace kestrix::media::avi {

bool IsContainerId(FourCC id) { return id == 0 || id == kRiffId || id == kListId || id == kMoviList; }

// The ID is judged before the place, so a reserved name is refused even when the file holds no
// such chunk and place is empty.
std::string MediaChunkReason(FourCC id, const std::optional<ChunkPlace>& place) {
  const std::string text = FourCCText(id);
  // The headers, formats and indexes of the streams, and OpenDML's extended header.
  static const char* const kDescribing[] = {"avih", "strh", "strf", "strd", "strn", "indx", "idx1", "dmlh"};
  for (const char* d : kDescribing)
    if (text == d) return "\"" + text + "\" describes the streams; readers would see other media";
  if (text[0] == 'i' && text[1] == 'x' && IsDigit(text[2]) && IsDigit(text[3]))
    return "\"" + text + "\" is an OpenDML index of a stream";
  static const char* const kMediaSuffixes[] = {"dc", "db", "wb", "pc"};
  // Two digits and a known suffix are both needed: "01wb" is refused here, while "01zz" goes on to
  // the tests of its place.
  if (IsDigit(text[0]) && IsDigit(text[1]))
    for (const char* s : kMediaSuffixes)
      if (text.compare(2, 2, s) == 0) return "\"" + text + "\" names media data of a stream";
  if (place && place->in_hdrl)
    return "the first \"" + text + "\" lies inside the \"hdrl\" list, which describes the streams";
  // Only the direct parent counts here, unlike in_hdrl, which holds at any depth.
  if (place && place->parent_type == kInfoList)
    return "the first \"" + text + "\" is a tag inside an \"INFO\" list, which readers show as such";
  return "";
}

std::vector<FourCC> MetadataChunkIds() {
  return {MakeFourCC("ISMT"), MakeFourCC("tc_O"), MakeFourCC("tc_A"), MakeFourCC("rn_O"), MakeFourCC("rn_A"),
          MakeFourCC("ts_O"), MakeFourCC("tz_O"), MakeFourCC("ts_A"), MakeFourCC("tz_A"), MakeFourCC("cmnt"),
          MakeFourCC("pulT"), MakeFourCC("pulS"), MakeFourCC("QvxA")};
}

}  // namespace kestrix::media::avi
