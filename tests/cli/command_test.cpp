// The kestrix command on both builds: exit statuses and messages, the codec lists, and
// AVI metadata written, read back and refused, with the files left whole.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/command_runner.h"
#include "nlohmann/json.hpp"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WINDOWS_UTF8
#include "stb/stb_image_write.h"

namespace {

using kxtest::ReadWhole;
using kxtest::RunKestrix;
using kxtest::ScratchDir;
using kxtest::WriteWhole;
using nlohmann::json;

// A RIFF file that is not an AVI: the metadata commands must refuse it untouched.
const std::string kWaveFile = std::string("RIFF\x1c\0\0\0WAVEfmt \x10\0\0\0", 20) + std::string(16, '\x01');

// One command line the command must refuse for its wording alone. The name labels a failing case
// in the trace; args leaves out the program name, so an empty list runs the bare command.
struct UsageCase {
  const char* name;
  std::vector<std::string> args;
};

// Status 2 means the command line itself is wrong, status 1 that the work failed. The avi cases
// name a file that is no AVI: a well-formed "avi set" on the same bytes exits 1 in
// FailuresExitOneAndLeaveFilesAsTheyWere, so 2 here also shows that arguments are judged before
// the file's content.
TEST(CliCommand, UsageErrorsExitTwoWithAMessage) {
  ScratchDir dir("usage");
  const std::string avi = (dir / "a.avi").string();
  WriteWhole(avi, kWaveFile);
  const UsageCase cases[] = {
      {"no command", {}},
      {"unknown command", {"frobnicate"}},
      {"gif without output", {"gif", "a.png"}},
      {"gif colours out of range", {"gif", "--colors", "1", "-o", "x.gif", "a.png"}},
      {"gif dither word unknown", {"gif", "--dither", "sierra", "-o", "x.gif", "a.png"}},
      {"gif fps and delay together", {"gif", "--fps", "10", "--delay", "5", "-o", "x.gif", "a.png"}},
      {"gif stdin without raw", {"gif", "-o", "x.gif", "-"}},
      {"gif raw size malformed", {"gif", "--raw", "640by360", "-o", "x.gif", "-"}},
      {"avi without subcommand", {"avi"}},
      {"avi set with nothing to set", {"avi", "set", avi}},
      {"avi set pull-up malformed", {"avi", "set", avi, "--pullup", "2"}},
      {"avi set aspect malformed", {"avi", "set", avi, "--aspect", "10:x"}},
      {"avi set reel too long", {"avi", "set", avi, "--reel", std::string(41, 'r')}},
      {"avi get chunk ID too long", {"avi", "get", avi, "LONGER"}},
      {"avi put into a container ID", {"avi", "put", avi, "LIST", avi}},
      {"codecs video and audio only", {"codecs", "--video", "--audio"}},
  };
  // The checks in the loop are EXPECT, so one failing case does not hide those after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = RunKestrix(c.args, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(r.err.empty());
  }
  EXPECT_EQ(ReadWhole(avi), kWaveFile);
  EXPECT_FALSE(std::filesystem::exists(dir / "x.gif"));
}

// Each value gets a message of its own that names the option and what is wrong.
TEST(CliCommand, GifValuesOutOfRangeNameTheOption) {
  // The test never creates a.png, the input of these command lines, so the expected message also
  // shows that a bad value is reported ahead of an unreadable input.
  ScratchDir dir("values");
  struct ValueCase {
    std::vector<std::string> args;
    // Searched for as a part of standard error, so an entry may stop before the end of the full
    // message, as "--fps 0: must be above 0" does.
    const char* message;
  };
  // Numbers too large for their type must count as out of range, not as malformed: 1e400 exceeds a
  // double and 99999999999999999999 exceeds 64 bits, yet both get the range message, while "ten"
  // and "1.5" get the one about form. Options that exclude each other, such as --max-size with
  // --lossy, are reported under the --max-size value.
  const ValueCase cases[] = {
      {{"--fps", "nan"}, "--fps nan: must be above 0, at most 100"},
      {{"--fps", "inf"}, "--fps inf: must be above 0, at most 100"},
      {{"--fps", "0"}, "--fps 0: must be above 0"},
      {{"--fps", "-5"}, "--fps -5: must be above 0"},
      {{"--fps", "1e400"}, "--fps 1e400: must be above 0, at most 100"},
      {{"--fps", "ten"}, "--fps ten: not a number"},
      {{"--colors", "abc"}, "--colors abc: not a whole number"},
      {{"--colors", "300"}, "--colors 300: must be 2 to 256"},
      {{"--colors", "1"}, "--colors 1: must be 2 to 256"},
      {{"--colors", "99999999999999999999"}, "--colors 99999999999999999999: must be 2 to 256"},
      {{"--delay", "1.5"}, "--delay 1.5: not a whole number"},
      {{"--delay", "70000"}, "--delay 70000: must be 0 to 65535"},
      {{"--delay", "-1"}, "--delay -1: must be 0 to 65535"},
      {{"--loop", "-1"}, "--loop -1: must be 0 to 65535"},
      {{"--palette-frames", "0"}, "--palette-frames 0: must be at least 1"},
      {{"--palette-frames", "-99999999999999999999"}, "--palette-frames -99999999999999999999: must be at least 1"},
      {{"--lossy", "101"}, "--lossy 101: must be 0 to 100"},
      {{"--lossy", "-1"}, "--lossy -1: must be 0 to 100"},
      {{"--lossy", "high"}, "--lossy high: not a whole number"},
      {{"--max-size", "0"}, "--max-size 0: must be at least 1 byte"},
      {{"--max-size", "10x"}, "--max-size 10x: not a size in bytes, k or M"},
      {{"--max-size", "-5k"}, "--max-size -5k: not a size in bytes, k or M"},
      {{"--max-size", "1M", "--lossy", "20"}, "--max-size 1M: must be at least 1 byte, given without a lossy level"},
      {{"--max-size", "1M", "--palette-frames", "5"}, "--max-size 1M: must be at least 1 byte, given without a lossy"},
      {{"--background", "red"}, "--background red: not a colour #RRGGBB"},
      {{"--strict", "b.png"}, "--strict applies to --raw and video input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The varied options go between the output and the input, giving for example: gif -o
    // <dir>/x.gif --fps nan a.png. The output path is absolute, so the check after the loop looks
    // where the command would have written.
    std::vector<std::string> args = {"gif", "-o", (dir / "x.gif").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("a.png");
    const auto r = RunKestrix(args, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "x.gif"));
}

TEST(CliCommand, HelpAndVersionExitZero) {
  ScratchDir dir("help");
  const auto version = RunKestrix({"--version"}, dir);
  EXPECT_EQ(version.status, 0);
  // The space after the name requires something to follow it; the version number itself is not
  // compared, so a new release does not break the test.
  EXPECT_NE(version.out.find("kestrix "), std::string::npos);
  for (const char* command : {"gif", "avi", "codecs", "demo"}) {
    SCOPED_TRACE(command);
    const auto help = RunKestrix({command, "--help"}, dir);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--help"), std::string::npos);
  }
}

TEST(CliCommand, CodecsListsVideoAndAudioAsJson) {
  ScratchDir dir("codecs");
  const auto r = RunKestrix({"codecs", "--json"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const json all = json::parse(r.out);
  const json& video = all.at("video");
  // This must be an ASSERT: back() on an empty array below would be undefined.
  ASSERT_GE(video.size(), 6u);  // the built-in rows at least
  // The uncompressed entry closes the list, after any codecs the system adds. Its code is four
  // characters long, the last one a space.
  EXPECT_EQ(video.back().at("fourcc"), "DIB ");
  EXPECT_EQ(video.back().at("name"), "None");
  for (const auto& c : video) EXPECT_FALSE(c.at("depths").empty()) << c.dump();
  // An empty audio list passes this loop without a check, so a build that lists no audio formats
  // does not fail here.
  for (const auto& a : all.at("audio")) EXPECT_FALSE(a.at("rates").empty()) << a.dump();
#if defined(_WIN32)
  // Wine installs real compressors and ACM drivers beside the built-in rows.
  EXPECT_GT(video.size(), 6u);
  EXPECT_FALSE(all.at("audio").empty());
#endif

  // With --video alone the audio section must be gone, heading included. Both switches together
  // are a usage error, tested above.
  const auto text = RunKestrix({"codecs", "--video"}, dir);
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("None"), std::string::npos);
  EXPECT_EQ(text.out.find("Audio formats"), std::string::npos);
}

TEST(CliCommand, GifToStandardOutputSaysNothingElse) {
  ScratchDir dir("stdout");
  std::vector<std::string> args = {"gif", "--fps", "5", "-o", "-"};
  for (int k = 0; k < 3; ++k) {
    std::vector<uint8_t> rgba(32 * 16 * 4);
    // Opaque grey 200 with one black column that moves by 8 pixels a frame: i / 4 % 32 is the
    // pixel's column, so frames 0, 1 and 2 have it at x = 0, 8 and 16. Each byte with i % 4 == 3
    // is alpha.
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i % 4 == 3 ? 255 : (i / 4 % 32 == size_t(k) * 8 ? 0 : 200));
    const std::string path = (dir / ("f" + std::to_string(k) + ".png")).string();
    ASSERT_NE(stbi_write_png(path.c_str(), 32, 16, 4, rgba.data(), 32 * 4), 0);
    args.push_back(path);
  }
  const auto r = RunKestrix(args, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  // The signature at the very start and the GIF trailer byte ';' at the very end show that no
  // message got into the stream on either side of the image.
  EXPECT_EQ(r.out.substr(0, 6), "GIF89a");
  EXPECT_EQ(r.out.back(), ';');
  EXPECT_EQ(r.err, "");  // no progress bar when standard error is no terminal
  // RunKestrix has already deleted its own capture files from this folder, so the three PNG files
  // are what should remain.
  EXPECT_EQ(dir.Names().size(), 3u);  // the frames only: nothing written beside them
}

// --max-size says what it chose and keeps to it; where nothing fits it names the
// smallest size reached, exits 1 and leaves no file.
TEST(CliCommand, GifMaxSizeSaysWhatItChoseOrWhatItReached) {
  ScratchDir dir("max-size");
  std::vector<std::string> frames;
  for (int k = 0; k < 4; ++k) {
    std::vector<uint8_t> rgba(64 * 32 * 4);
    // A varied pattern rather than flat colour gives the size search something to shrink. Frames
    // differ by an offset of 11: byte 0 is 0 in frame 0 and 11 in frame 1, and byte 1 is 37 and
    // 48.
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i % 4 == 3 ? 255 : (i * 37 + size_t(k) * 11) % 251);
    frames.push_back((dir / ("f" + std::to_string(k) + ".png")).string());
    ASSERT_NE(stbi_write_png(frames.back().c_str(), 64, 32, 4, rgba.data(), 64 * 4), 0);
  }
  // Runs the same four frames with another limit, so the two outcomes below differ only by the
  // size asked for.
  const auto run = [&](const std::string& size, const std::string& out) {
    std::vector<std::string> args = {"gif", "--max-size", size, "-o", (dir / out).string()};
    args.insert(args.end(), frames.begin(), frames.end());
    return RunKestrix(args, dir);
  };
  const auto fits = run("6k", "fits.gif");
  ASSERT_EQ(fits.status, 0) << fits.err;
  // The choice is reported on standard error, which keeps standard output free for a GIF written
  // there.
  EXPECT_NE(fits.err.find("--max-size: chose --lossy "), std::string::npos) << fits.err;
  // The suffix k counts 1000 bytes, not 1024: 6k allows 6000.
  EXPECT_LE(std::filesystem::file_size(dir / "fits.gif"), 6000u);
  const auto none = run("100", "none.gif");
  // The option is well formed, so failing to meet it is a failure of the work, status 1, not a
  // usage error.
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("no setting makes the GIF fit in 100 bytes: the smallest, "), std::string::npos) << none.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "none.gif"));
}

// PNG images are decoded several at once ahead of the writer, yet reach it in order: a
// list gives the GIF its frames give as raw input, and of two files that cannot be read
// the first in the list is the one named.
TEST(CliCommand, APngListGivesTheGifOfItsFramesInOrder) {
  ScratchDir dir("png-list");
  constexpr int kWidth = 48, kHeight = 32, kFrames = 40;
  // Kept as a variable because the same command line runs again below, after two of its images
  // have been spoilt.
  std::vector<std::string> list = {"gif", "-q", "--fps", "10", "-o", (dir / "list.gif").string()};
  std::string raw;
  for (int k = 0; k < kFrames; ++k) {
    std::vector<uint8_t> rgba(size_t(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        uint8_t* p = &rgba[(size_t(y) * kWidth + x) * 4];
        // Every frame is unique, so a swapped pair would change the GIF. Red is 255 in column k
        // and 6 * k elsewhere, at most 234 for k = 39, so the marked column stands out in each
        // frame. Forty frames fit the 48 columns, and 8 * y and 5 * x reach 248 and 235 without
        // wrapping.
        p[0] = uint8_t(x == k ? 255 : 6 * k), p[1] = uint8_t(8 * y), p[2] = uint8_t(5 * x), p[3] = 255;
      }
    const std::string path = (dir / ("f" + std::to_string(k) + ".png")).string();
    ASSERT_NE(stbi_write_png(path.c_str(), kWidth, kHeight, 4, rgba.data(), kWidth * 4), 0);
    list.push_back(path);
    // The same pixels, appended in list order without headers, become the raw input: 40 frames of
    // 48 * 32 * 4 = 6144 bytes, 245760 in all.
    raw.append(reinterpret_cast<const char*>(rgba.data()), rgba.size());
  }
  WriteWhole(dir / "frames.rgba", raw);
  ASSERT_EQ(RunKestrix(list, dir).status, 0);
  // Frame rate and the other settings must match the list's command line, and 48x32 must match
  // kWidth and kHeight; then the two GIFs can differ only through the way the frames came in.
  const auto r = RunKestrix({"gif", "-q", "--fps", "10", "--raw", "48x32", "--pix-fmt", "rgba", "-o",
                             (dir / "raw.gif").string(), (dir / "frames.rgba").string()},
                            dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ReadWhole(dir / "list.gif") == ReadWhole(dir / "raw.gif"));

  // Both files keep their place in the list but no longer decode. Whichever decoder fails first,
  // the error must name f7.png and stay silent about f30.png.
  WriteWhole(dir / "f7.png", "not a picture");
  WriteWhole(dir / "f30.png", "nor this");
  const auto bad = RunKestrix(list, dir);
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("f7.png: not a PNG file"), std::string::npos) << bad.err;
  EXPECT_EQ(bad.err.find("f30.png"), std::string::npos) << bad.err;
}

// The demo makes the fixtures of the AVI tests: it writes its own AVI and its metadata.
class CliAvi : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so every test edits a fresh demo file in its
  // own folder. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    const auto r = RunKestrix({"demo", dir_.path().string()}, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    avi_ = (dir_ / "kestrix-demo.avi").string();
    ASSERT_TRUE(std::filesystem::exists(avi_));
    ASSERT_TRUE(std::filesystem::exists(dir_ / "kestrix-demo.gif"));
  }
  // Reads the metadata back through the command itself. The status check is an EXPECT because
  // ASSERT cannot be used in a function that returns a value; output that is not JSON makes parse
  // throw, which fails the test.
  json Show() {
    const auto r = RunKestrix({"avi", "show", avi_, "--json"}, dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out);
  }
  ScratchDir dir_{"avi"};
  std::string avi_;
};

TEST_F(CliAvi, SetThenShowGivesBackWhatWasSet) {
  // Taken before the edit, as the reference for fields the edit does not name.
  const json demo = Show();
  EXPECT_EQ(demo.at("timecode").at("original"), "01:00:00:00");
  EXPECT_EQ(demo.at("aspect"), json::array({10, 11}));

  const auto r = RunKestrix({"avi", "set", avi_, "--timecode", "10:20:30:40", "--reel", "B-ROLL",
                             "--pullup", "4,5", "--aspect", "40:33"},
                            dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  const json after = Show();
  EXPECT_EQ(after.at("timecode").at("original"), "10:20:30:40");
  EXPECT_EQ(after.at("timecode").at("alternate"), "00:59:59:00");  // not given: kept
  EXPECT_EQ(after.at("reel").at("original"), "B-ROLL");
  EXPECT_EQ(after.at("comment"), demo.at("comment"));               // not given: kept
  EXPECT_EQ(after.at("pullUp"), json::array({4, 5}));
  EXPECT_EQ(after.at("aspect"), json::array({40, 33}));
  EXPECT_EQ(after.at("interleaved"), false);

  const auto text = RunKestrix({"avi", "show", avi_}, dir_);
  EXPECT_NE(text.out.find("B-ROLL"), std::string::npos);
}

TEST_F(CliAvi, PutThenGetRoundTripsAChunk) {
  // 25 bytes, two of them control characters. RIFF pads a chunk of odd length to an even one, and
  // that extra byte must not come back with the data.
  const std::string data = "host data\x01\x02 of odd length";
  const auto in = dir_ / "in.bin";
  WriteWhole(in, data);
  ASSERT_EQ(RunKestrix({"avi", "put", avi_, "hOst", in.string()}, dir_).status, 0);
  const auto out = dir_ / "out.bin";
  const auto r = RunKestrix({"avi", "get", avi_, "hOst", "-o", out.string()}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadWhole(out), data);

  // Without -o the chunk goes to standard output as bare bytes, with no newline or message added.
  const auto to_stdout = RunKestrix({"avi", "get", avi_, "hOst"}, dir_);
  EXPECT_EQ(to_stdout.out, data);

  const auto chunks = RunKestrix({"avi", "chunks", avi_, "--json"}, dir_);
  ASSERT_EQ(chunks.status, 0) << chunks.err;
  const json list = json::parse(chunks.out).at("chunks");
  const auto host = std::find_if(list.begin(), list.end(), [](const json& c) { return c.at("id") == "hOst"; });
  // The iterator is dereferenced next, so a missing chunk has to end the test here.
  ASSERT_NE(host, list.end());
  // The listed size is that of the data, 25, without the pad byte.
  EXPECT_EQ(host->at("size"), data.size());
  EXPECT_EQ(list.front().at("id"), "RIFF");
  EXPECT_EQ(list.front().at("type"), "AVI ");
}

TEST_F(CliAvi, FailuresExitOneAndLeaveFilesAsTheyWere) {
  const std::string before = ReadWhole(avi_);
  const auto wave = (dir_ / "sound.wav").string();
  WriteWhole(wave, kWaveFile);
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  // These command lines are well formed and fail on the files they name, hence status 1. They
  // cover a wrong file type, a missing file, a missing chunk and an output folder that does not
  // exist.
  const Case cases[] = {
      {"set on a RIFF file that is no AVI", {"avi", "set", wave, "--comment", "x"}},
      {"put on a RIFF file that is no AVI", {"avi", "put", wave, "abcd", avi_}},
      {"show of a missing file", {"avi", "show", (dir_ / "missing.avi").string()}},
      {"set on a missing file", {"avi", "set", (dir_ / "missing.avi").string(), "--reel", "x"}},
      {"get of a chunk the file lacks", {"avi", "get", avi_, "nOne", "-o", (dir_ / "none.bin").string()}},
      {"put from a missing input", {"avi", "put", avi_, "abcd", (dir_ / "missing.bin").string()}},
      {"gif from a file that is no image", {"gif", "-o", (dir_ / "bad.gif").string(), wave}},
      {"gif into a missing folder", {"gif", "-o", (dir_ / "no" / "x.gif").string(), (dir_ / "kestrix-demo.gif").string()}},
  };
  // Taken after the wave file is written, so that file belongs to the expected count.
  const auto names_before = dir_.Names();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = RunKestrix(c.args, dir_);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("kestrix: "), std::string::npos) << r.err;
    // Checked within the loop so that the trace names the case that left a file behind.
    EXPECT_EQ(dir_.Names().size(), names_before.size());  // no partial or working file left
  }
  EXPECT_EQ(ReadWhole(avi_), before);
  EXPECT_EQ(ReadWhole(wave), kWaveFile);
}

}  // namespace
