// kestrix avi tag held to the readers users have: after every edit of FFmpeg-made AVIs
// (with and without tags, OpenDML past 1 GiB kept sparse, one without padding, a 64 KiB
// tag by --rewrite) FFmpeg, mediainfo and exiftool must show exactly the new tags, and
// FFmpeg must read the same packets and decode the same frames.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "cli/command_runner.h"
#include "kestrix/media/text.h"
#include "nlohmann/json.hpp"

namespace {

namespace fs = std::filesystem;
using kxtest::Quote;
using kxtest::ReadWhole;
using kxtest::RunKestrix;
using kxtest::ScratchDir;
using kxtest::WriteWhole;
using nlohmann::json;
using Tags = std::map<std::string, std::string>;  // kestrix's key -> value

std::string Capture(const std::string& line, const ScratchDir& dir) {
  const fs::path out = dir / ".capture";
  if (std::system((line + " >" + Quote(out.string()) + " 2>/dev/null").c_str()) != 0) return "(failed) " + line;
  std::string text = ReadWhole(out);
  fs::remove(out);
  return text;
}

// The name each reader gives a tag: FFmpeg's, mediainfo's ("Director" is its word for
// the artist) and exiftool's.
struct ReaderNames {
  const char* key;
  const char* ffmpeg;
  const char* mediainfo;
  const char* exiftool;
};
const ReaderNames kNames[] = {
    {"title", "title", "Title", "Title"},         {"artist", "artist", "Director", "Artist"},
    {"comment", "comment", "Comment", "Comment"}, {"copyright", "copyright", "Copyright", "Copyright"},
    {"genre", "genre", "Genre", "Genre"},         {"keywords", "IKEY", "Keywords", "Keywords"},
    {"subject", "subject", "Subject", "Subject"}, {"software", "software", "Encoded_Application", "Software"},
};

struct Views {
  Tags ffmpeg, mediainfo, exiftool;
};

Views ReadersView(const std::string& path, const ScratchDir& dir) {
  const json ff = json::parse(
      Capture(std::string(KX_FFPROBE) + " -v error -show_entries format_tags -of json " + Quote(path), dir));
  const json mi = json::parse(Capture(std::string(KX_MEDIAINFO) + " --Output=JSON " + Quote(path), dir));
  const json ex =
      json::parse(Capture(std::string(KX_EXIFTOOL) + " -j -charset RIFF=UTF8 -RIFF:all " + Quote(path), dir));
  const json ff_tags = ff["format"].value("tags", json::object());
  const json& general = mi["media"]["track"][0];
  Views v;
  for (const ReaderNames& n : kNames) {
    if (ff_tags.contains(n.ffmpeg)) v.ffmpeg[n.key] = ff_tags[n.ffmpeg];
    if (general.contains(n.mediainfo)) v.mediainfo[n.key] = general[n.mediainfo];
    if (ex[0].contains(n.exiftool)) v.exiftool[n.key] = ex[0][n.exiftool];
  }
  return v;
}

// mediainfo reads INFO text as Latin-1, so UTF-8 shows as its bytes one by one.
Tags Latin1View(const Tags& tags) {
  Tags out;
  for (const auto& [k, v] : tags) out[k] = kestrix::media::Latin1ToUtf8(v);
  return out;
}

struct MediaView {
  std::string packets, frames;
};

MediaView FfmpegMedia(const std::string& path, const ScratchDir& dir) {
  return {Capture(std::string(KX_FFPROBE) + " -v error -count_packets -show_entries stream=nb_read_packets -of csv " +
                      Quote(path),
                  dir),
          Capture(std::string(KX_FFMPEG) + " -v error -i " + Quote(path) + " -f framemd5 -", dir)};
}

// Where the media list starts, from the command's own listing.
uint64_t MoviOffset(const std::string& path, const ScratchDir& dir) {
  const auto r = RunKestrix({"avi", "chunks", path, "--json"}, dir);
  const json listing = json::parse(r.out);
  for (const json& c : listing["chunks"])
    if (c.value("type", std::string()) == "movi") return c["offset"];
  return 0;
}

// The file with the JUNK in front of its media list cut out (the index is relative to
// the media list, so it stays right): no room for tags to grow.
void CutPadding(const fs::path& path) {
  std::string bytes = ReadWhole(path);
  const size_t movi = bytes.find("movi") - 8;
  const size_t junk = bytes.rfind("JUNK", movi);
  ASSERT_NE(junk, std::string::npos);
  uint32_t junk_size = 0;  // at any alignment
  std::memcpy(&junk_size, &bytes[junk + 4], 4);
  ASSERT_EQ(junk + 8 + junk_size, movi);
  bytes.erase(junk, movi - junk);
  const uint32_t riff = uint32_t(bytes.size() - 8);
  std::memcpy(&bytes[4], &riff, 4);
  WriteWhole(path, bytes);
}

struct Source {
  const char* name;
  std::string ffmpeg_args;  // after "-y", before the output name
  Tags tags;                // what the file holds to begin with
  bool cut_padding = false;
  bool dig_holes = false;  // an OpenDML file made sparse
};

struct Edit {
  const char* name;
  std::vector<std::string> args;
  Tags expect;
};

class AviTagPeers : public ::testing::Test {
 protected:
  ScratchDir dir_{"avi-tag-peers"};

  std::string Make(const Source& s) {
    const std::string path = (dir_ / (std::string(s.name) + ".avi")).string();
    EXPECT_EQ(std::system((std::string(KX_FFMPEG) + " -v error -y " + s.ffmpeg_args + " " + Quote(path)).c_str()), 0);
    if (s.dig_holes) {
      EXPECT_EQ(std::system(("fallocate --dig-holes " + Quote(path)).c_str()), 0);
    }
    if (s.cut_padding) CutPadding(path);
    return path;
  }
};

const std::string kClip =
    "-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=sample_rate=8000 -t 1 -c:v mjpeg -c:a pcm_s16le";

TEST_F(AviTagPeers, EveryReaderSeesExactlyTheNewTags) {
  const Source sources[] = {
      {"tagged", kClip + " -metadata title=T1 -metadata artist=A1", {}},
      {"untagged", kClip + " -fflags +bitexact", {}},
      // 1 GiB of black frames past the first form: OpenDML, and all hole once dug.
      {"opendml",
       "-f lavfi -i color=black:s=1920x1080:r=25 -t 7 -c:v rawvideo -pix_fmt bgr24 -metadata title=Big",
       {},
       false,
       true},
  };
  const std::string non_ascii = "Grüße aus Köln — 東京 ✓";
  for (const Source& s : sources) {
    SCOPED_TRACE(s.name);
    const std::string path = Make(s);
    const MediaView media = FfmpegMedia(path, dir_);
    const uint64_t size = fs::file_size(path), movi = MoviOffset(path, dir_);
    ASSERT_NE(movi, 0u);
    Tags all = ReadersView(path, dir_).ffmpeg;  // FFmpeg's own software tag stays
    for (const auto& [key, value] : Tags{{"title", "Kestrix"},
                                         {"artist", "A2"},
                                         {"comment", "take 3"},
                                         {"copyright", "(c) 2027 K"},
                                         {"genre", "Documentary"},
                                         {"keywords", "river; boat"},
                                         {"subject", "tests"}})
      all[key] = value;
    Tags accented = all;
    accented["title"] = non_ascii;
    Tags fewer = accented;
    fewer.erase("artist");
    fewer.erase("keywords");
    const Edit edits[] = {
        {"set seven",
         {"title=Kestrix", "artist=A2", "ICMT=take 3", "copyright=(c) 2027 K", "genre=Documentary",
          "keywords=river; boat", "ISBJ=tests"},
         all},
        {"non-ASCII", {"title=" + non_ascii}, accented},
        {"remove two", {"--remove", "artist", "--remove", "IKEY"}, fewer},
        {"remove all", {"--clear"}, {}},
        {"set again after clearing", {"title=back"}, {{"title", "back"}}},
    };
    for (const Edit& e : edits) {
      SCOPED_TRACE(e.name);
      std::vector<std::string> args = {"avi", "tag", path};
      args.insert(args.end(), e.args.begin(), e.args.end());
      const auto r = RunKestrix(args, dir_);
      ASSERT_EQ(r.status, 0) << r.err;
      const Views v = ReadersView(path, dir_);
      EXPECT_EQ(v.ffmpeg, e.expect);
      EXPECT_EQ(v.exiftool, e.expect);
      EXPECT_EQ(v.mediainfo, Latin1View(e.expect));
      const json listed = json::parse(RunKestrix({"avi", "tag", path, "--json"}, dir_).out)["tags"];
      EXPECT_EQ(listed.get<Tags>(), e.expect);
      EXPECT_EQ(fs::file_size(path), size);
      EXPECT_EQ(MoviOffset(path, dir_), movi);
    }
    const MediaView after = FfmpegMedia(path, dir_);
    EXPECT_EQ(after.packets, media.packets);
    EXPECT_TRUE(after.frames == media.frames);
    if (s.dig_holes) {
      struct stat st {};
      stat(path.c_str(), &st);
      EXPECT_LT(uint64_t(st.st_blocks) * 512, uint64_t(4) << 20);  // still a hole, not a gigabyte
    }
    fs::remove(path);
  }
}

TEST_F(AviTagPeers, WithoutRoomTheFileIsLeftAsItWasAndTheMessageSaysWhy) {
  const std::string path = Make({"cut", kClip + " -metadata title=T1", {}, true});
  const std::string before = ReadWhole(path);
  ASSERT_EQ(ReadersView(path, dir_).ffmpeg.at("title"), "T1");
  const auto r = RunKestrix({"avi", "tag", path, "comment=a longer comment than fits"}, dir_);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no room for the tags: they need"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("are free there"), std::string::npos) << r.err;
  EXPECT_TRUE(ReadWhole(path) == before);
  // Removing a tag needs no room, and leaves JUNK behind.
  const auto removed = RunKestrix({"avi", "tag", path, "--remove", "title"}, dir_);
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(ReadersView(path, dir_).ffmpeg.count("title"), 0u);
  EXPECT_EQ(FfmpegMedia(path, dir_).packets, "stream,10\nstream,8\n");
}

TEST_F(AviTagPeers, TheXmpPacketReachesExiftool) {
  const std::string path = Make({"xmp", kClip, {}});
  const fs::path xml = dir_ / "packet.xml";
  WriteWhole(xml,
             "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
             "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
             "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title><rdf:Alt>"
             "<rdf:li xml:lang=\"x-default\">Flußufer</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF>"
             "</x:xmpmeta>\n<?xpacket end=\"w\"?>");
  const MediaView media = FfmpegMedia(path, dir_);
  ASSERT_EQ(RunKestrix({"avi", "tag", path, "--xmp", xml.string(), "title=INFO title"}, dir_).status, 0);
  const json ex =
      json::parse(Capture(std::string(KX_EXIFTOOL) + " -j -G1 -charset RIFF=UTF8 -Title " + Quote(path), dir_));
  EXPECT_EQ(ex[0].value("XMP-dc:Title", std::string()), "Flußufer");
  EXPECT_EQ(ex[0].value("RIFF:Title", std::string()), "INFO title");
  const auto exported = RunKestrix({"avi", "tag", path, "--export-xmp", "-"}, dir_);
  EXPECT_TRUE(exported.out == ReadWhole(xml));
  ASSERT_EQ(RunKestrix({"avi", "tag", path, "--remove", "xmp"}, dir_).status, 0);
  const json gone = json::parse(Capture(std::string(KX_EXIFTOOL) + " -j -G1 -Title " + Quote(path), dir_));
  EXPECT_FALSE(gone[0].contains("XMP-dc:Title"));
  EXPECT_EQ(gone[0].value("RIFF:Title", std::string()), "INFO title");
  EXPECT_EQ(FfmpegMedia(path, dir_).frames, media.frames);
}

// Each OpenDML super index entry must point at an "ix##" index whose first entry, from
// its base offset, points at a chunk of its stream: the offsets a move must fix.
void ExpectOpenDmlIndexesPointAtTheirChunks(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  auto read = [&in](uint64_t at, size_t count) {
    std::string bytes(count, '\0');
    in.seekg(std::streamoff(at));
    in.read(bytes.data(), std::streamsize(count));
    return bytes;
  };
  auto u32 = [](const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
  };
  auto u64 = [&u32](const std::string& b, size_t at) { return u32(b, at) | uint64_t(u32(b, at + 4)) << 32; };
  const std::string head = read(0, 65536);
  const size_t indx = head.find("indx");
  ASSERT_NE(indx, std::string::npos);
  const uint32_t entries = u32(head, indx + 8 + 4);
  ASSERT_GE(entries, 2u);  // the first form's index and the AVIX form's
  for (uint32_t i = 0; i < entries; ++i) {
    const uint64_t ix = u64(head, indx + 8 + 24 + 16 * i);
    const std::string index = read(ix, 40);
    EXPECT_EQ(index.substr(0, 2), "ix");
    const uint64_t base = u64(index, 8 + 12);
    EXPECT_EQ(read(base + u32(index, 32) - 8, 4), "00dc") << "index " << i;
  }
}

TEST_F(AviTagPeers, RewriteMakesRoomAndKeepsEveryFrame) {
  const Source sources[] = {
      {"cut", kClip + " -metadata title=T1", {}, true},
      {"opendml", "-f lavfi -i color=black:s=1920x1080:r=25 -t 7 -c:v rawvideo -pix_fmt bgr24", {}, false, true},
  };
  // A 64 KiB tag, far past FFmpeg's padding; every reader must show all of it.
  std::string long_comment;
  while (long_comment.size() < 65536) long_comment += "0123456789abcdef";
  for (const Source& s : sources) {
    SCOPED_TRACE(s.name);
    const std::string path = Make(s);
    const MediaView media = FfmpegMedia(path, dir_);
    struct stat before {};
    stat(path.c_str(), &before);
    Tags expect = ReadersView(path, dir_).ffmpeg;
    expect["comment"] = long_comment;
    expect["artist"] = "Ito";
    const auto refused = RunKestrix({"avi", "tag", path, "comment=" + long_comment}, dir_);
    ASSERT_EQ(refused.status, 1) << refused.err;
    const auto r = RunKestrix({"avi", "tag", path, "comment=" + long_comment, "artist=Ito", "--rewrite"}, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("copied with room for later edits"), std::string::npos) << r.out;
    const Views v = ReadersView(path, dir_);
    EXPECT_EQ(v.ffmpeg, expect);
    EXPECT_EQ(v.exiftool, expect);
    EXPECT_EQ(v.mediainfo, expect);
    const MediaView after = FfmpegMedia(path, dir_);
    EXPECT_EQ(after.packets, media.packets);
    EXPECT_TRUE(after.frames == media.frames);
    struct stat now {};
    stat(path.c_str(), &now);
    EXPECT_NE(now.st_ino, before.st_ino);  // a copy renamed over the file
    EXPECT_EQ(now.st_mode, before.st_mode);
    EXPECT_EQ(dir_.Names().size(), 1u);  // no working file left beside it
    if (s.dig_holes) {
      ExpectOpenDmlIndexesPointAtTheirChunks(path);
      EXPECT_EQ(std::system(("fallocate --dig-holes " + Quote(path)).c_str()), 0);
    }
    // The padding it left takes the next edit in place.
    const uint64_t size = fs::file_size(path);
    ASSERT_EQ(RunKestrix({"avi", "tag", path, "title=in place again"}, dir_).status, 0);
    EXPECT_EQ(fs::file_size(path), size);
    EXPECT_EQ(ReadersView(path, dir_).ffmpeg.at("title"), "in place again");
    fs::remove(path);
  }
}

}  // namespace
