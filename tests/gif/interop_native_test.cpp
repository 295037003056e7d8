// Streams written by the library, read back by independent decoders: giflib's
// DGifSlurp in this process, Pillow and ffprobe as programs.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gif/gif_builder.h"
#include "gif/command_output.h"
#include "gif/giflib_memory.h"
#include "kestrix.h"

namespace {

using kx::test::FrameOptions;
using kx::test::Indices;
using Bytes = std::vector<uint8_t>;

struct FrameInput {
  Indices image;  // the whole frame buffer
  FrameOptions options;
  // In the buffer's own coordinates, right and bottom exclusive; options.left and options.top are
  // added later. Empty means the whole buffer.
  std::optional<Rect> area;
};

struct Case {
  std::string name;
  int width, height, depth;
  // With 1 the checks expect no looping extension at all; any other count, 0 included, must be
  // read back as it is.
  int loops = 1;
  std::optional<std::string> comment;  // as the caller passes it: a length byte first
  std::vector<FrameInput> frames;
};

// What every decoder must see for one frame: its rectangle and its indices.
struct ExpectedFrame {
  int left, top, width, height;
  Bytes pixels;
};

// A 30 x 20 image at left 2, top 1 with area {13, 2, 30, 9} gives left 15, top 3, width 17, height
// 7 and 119 pixels. Rows run top to bottom for interlaced frames too, because the decoders hand
// back rows in display order.
ExpectedFrame Expected(const FrameInput& f) {
  Rect a = f.area.value_or(Rect{0, 0, f.image.width, f.image.height});
  ExpectedFrame e{f.options.left + a.left, f.options.top + a.top, a.right - a.left, a.bottom - a.top, {}};
  for (int r = a.top; r < a.bottom; ++r)
    for (int c = a.left; c < a.right; ++c) e.pixels.push_back(f.image.At(c, r));
  return e;
}

Bytes Write(const Case& c) {
  kx::test::GifStream stream;
  EXPECT_EQ(stream.Header(c.width, c.height, c.depth, c.loops,
                          c.comment ? reinterpret_cast<const uint8_t*>(c.comment->data()) : nullptr),
            0);
  for (const FrameInput& f : c.frames) {
    FrameOptions o = f.options;
    // The pointer is set on a copy at the last moment: one stored in the case would still refer to
    // the old object once the FrameInput is copied into a vector. Here it points into c, which
    // outlives the call.
    o.area = f.area ? &*f.area : nullptr;
    EXPECT_EQ(stream.Frame(f.image, o), 0) << c.name;
  }
  return stream.Finish();
}

Bytes Hex(const std::string& hex) {
  Bytes out;
  // An odd last digit is ignored, so "abc" gives the single byte 0xab, and an empty string gives
  // no bytes.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string HexOf(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  // The unsigned type keeps ch >> 4 between 0 and 15; a signed char above 0x7f would give a
  // negative index.
  for (unsigned char ch : bytes) hex += {kDigits[ch >> 4], kDigits[ch & 15]};
  return hex;
}

// The global colour table the stream header writes for depth.
Bytes ColourTable(int depth) {
  const Bytes palette = kx::test::Palette(depth);
  Bytes table;
  // The palette holds four bytes an entry, a GIF colour table three, so the fourth is dropped.
  for (size_t i = 0; i < palette.size(); i += 4) table.insert(table.end(), {palette[i], palette[i + 1], palette[i + 2]});
  return table;
}

// Owns a file for the length of a scope. The process id keeps parallel runs apart; within one
// process, files alive together need different names.
class TempFile {
 public:
  TempFile(const std::string& name, const Bytes& bytes)
      : path_(std::filesystem::temp_directory_path() /
              ("kestrix-gif-" + std::to_string(getpid()) + "-" + name + ".gif")) {
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before a decoder opens it.
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  ~TempFile() { std::filesystem::remove(path_); }
  std::string Path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// ---- giflib -----------------------------------------------------------------------

using kx::test::CommandOutput;
using kx::test::MemoryInput;
using kx::test::ReadMemory;

void CheckWithGiflib(const Case& c, const Bytes& stream) {
  SCOPED_TRACE("giflib: " + c.name);
  MemoryInput input{&stream};
  int error = 0;
  GifFileType* gif = DGifOpen(&input, ReadMemory, &error);
  ASSERT_NE(gif, nullptr) << GifErrorString(error);
  ASSERT_EQ(DGifSlurp(gif), GIF_OK) << GifErrorString(gif->Error);
  EXPECT_EQ(gif->SWidth, c.width);
  EXPECT_EQ(gif->SHeight, c.height);
  ASSERT_NE(gif->SColorMap, nullptr);
  Bytes table;
  for (int i = 0; i < gif->SColorMap->ColorCount; ++i) {
    const GifColorType& colour = gif->SColorMap->Colors[i];
    table.insert(table.end(), {colour.Red, colour.Green, colour.Blue});
  }
  // Comparing whole vectors checks the number of entries as well as the colours.
  EXPECT_EQ(table, ColourTable(c.depth));
  ASSERT_EQ(gif->ImageCount, int(c.frames.size()));
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    const ExpectedFrame e = Expected(c.frames[size_t(i)]);
    EXPECT_EQ(image.ImageDesc.Left, e.left) << "frame " << i;
    EXPECT_EQ(image.ImageDesc.Top, e.top) << "frame " << i;
    // Size mismatches stop the check here, because the raster is read below for as many bytes as
    // the expected frame has.
    ASSERT_EQ(image.ImageDesc.Width, e.width) << "frame " << i;
    ASSERT_EQ(image.ImageDesc.Height, e.height) << "frame " << i;
    EXPECT_EQ(bool(image.ImageDesc.Interlace), c.frames[size_t(i)].options.interlaced);
    EXPECT_EQ(Bytes(image.RasterBits, image.RasterBits + e.pixels.size()), e.pixels) << "frame " << i;
    GraphicsControlBlock control;
    // A frame without a graphics control extension is accepted only if it asked for no transparent
    // index.
    if (DGifSavedExtensionToGCB(gif, i, &control) == GIF_OK) {
      EXPECT_EQ(control.TransparentColor, c.frames[size_t(i)].options.transparentIndex) << "frame " << i;
      EXPECT_EQ(control.DelayTime, std::max(c.frames[size_t(i)].options.delay, 0)) << "frame " << i;
      EXPECT_EQ(control.DisposalMode, c.frames[size_t(i)].options.disposal) << "frame " << i;
    } else {
      EXPECT_LT(c.frames[size_t(i)].options.transparentIndex, 0) << "frame " << i;
    }
  }
  // The looping and comment extensions come before the first image.
  int loops = -1;
  std::string comment;
  // giflib attaches the extensions that precede an image to that image. This needs a case with at
  // least one frame.
  const SavedImage& first = gif->SavedImages[0];
  for (int k = 0; k < first.ExtensionBlockCount; ++k) {
    const ExtensionBlock& block = first.ExtensionBlocks[k];
    // giflib keeps the data after the application name as the next block, hence the test on k + 1.
    // Its bytes 1 and 2 are the count, low byte first: 0x2C, 0x01 reads as 300.
    if (block.Function == APPLICATION_EXT_FUNC_CODE && k + 1 < first.ExtensionBlockCount &&
        std::memcmp(block.Bytes, "NETSCAPE2.0", 11) == 0)
      loops = first.ExtensionBlocks[k + 1].Bytes[1] | first.ExtensionBlocks[k + 1].Bytes[2] << 8;
    if (block.Function == COMMENT_EXT_FUNC_CODE) comment.assign(reinterpret_cast<char*>(block.Bytes), size_t(block.ByteCount));
  }
  EXPECT_EQ(loops, c.loops == 1 ? -1 : c.loops);
  // Skips the length byte and keeps two characters, so "\x03ok!" is expected back as "ok". The
  // Pillow check has the same fixed length; a case with a longer comment needs both changed.
  EXPECT_EQ(comment, c.comment ? c.comment->substr(1, 2) : "");
  DGifCloseFile(gif, &error);
}

// ---- Pillow -----------------------------------------------------------------------

void CheckWithPillow(const Case& c, const Bytes& stream, const std::vector<Bytes>& canvases) {
  SCOPED_TRACE("Pillow: " + c.name);
  TempFile file(c.name, stream);
  // The script's output is read as words in a fixed order: the screen size, the colour table, the
  // loop count, the comment, then one group of eight words for each frame.
  std::istringstream lines(CommandOutput("/usr/bin/python3 " KX_TEST_DATA "/pillow_read.py " + file.Path()));
  std::string word, value;
  int width = 0, height = 0;
  lines >> word >> width >> height;
  // If the script did not run or printed an error instead, the first word differs and nothing
  // further is parsed.
  ASSERT_EQ(word, "screen");
  EXPECT_EQ(width, c.width);
  EXPECT_EQ(height, c.height);
  lines >> word >> value;
  EXPECT_EQ(Hex(value), ColourTable(c.depth));
  lines >> word >> value;
  EXPECT_EQ(value, c.loops == 1 ? "none" : std::to_string(c.loops));
  lines >> word >> value;
  EXPECT_EQ(value, c.comment ? HexOf(c.comment->substr(1, 2)) : std::string("none"));
  for (size_t i = 0; i < c.frames.size(); ++i) {
    int x0, y0, x1, y1;
    std::string box, canvas;
    ASSERT_TRUE(lines >> word >> x0 >> y0 >> x1 >> y1 >> box >> canvas) << "frame " << i;
    const ExpectedFrame e = Expected(c.frames[i]);
    EXPECT_EQ(x0, e.left);
    EXPECT_EQ(y0, e.top);
    EXPECT_EQ(x1, e.left + e.width);
    EXPECT_EQ(y1, e.top + e.height);
    // Without canvases the frame's own rectangle is compared. With them, the whole composed
    // picture is, which shows that partial frames add up; there must then be one canvas for each
    // frame.
    if (canvases.empty()) {
      EXPECT_EQ(Hex(box), e.pixels) << "frame " << i;
    } else {
      EXPECT_EQ(Hex(canvas), canvases[i]) << "frame " << i;
    }
  }
  EXPECT_FALSE(lines >> word) << "more frames than written";
}

// ---- the cases --------------------------------------------------------------------

FrameInput Whole(Indices image, FrameOptions o = FrameOptions()) { return {std::move(image), o, std::nullopt}; }

std::vector<Case> SingleFrameCases() {
  std::vector<Case> cases;
  for (int depth = 1; depth <= 8; ++depth)
    for (bool interlaced : {false, true}) {
      FrameOptions o;
      o.depth = depth;
      o.interlaced = interlaced;
      const std::string name = "depth" + std::to_string(depth) + (interlaced ? "-interlaced" : "");
      // Both widths are odd, so at depths 1 to 7 a packed row never ends on a byte boundary.
      // Neither height is a multiple of 8, so the interlace passes are uneven: 29 rows split into
      // 4, 4, 7 and 14.
      cases.push_back({name + "-noise", 37, 29, depth, 1, std::nullopt, {Whole(kx::test::Noise(37, 29, depth, uint32_t(depth)), o)}});
      cases.push_back({name + "-gradient", 61, 23, depth, 1, std::nullopt, {Whole(kx::test::Gradient(61, 23, depth), o)}});
    }
  FrameOptions depth8;
  cases.push_back({"flat", 50, 40, 8, 1, std::nullopt, {Whole(kx::test::Flat(50, 40, 200), depth8)}});
  // 120,000 pixels of noise hardly repeat, so the LZW codes reach the 4096 limit of the format.
  cases.push_back({"fills-the-code-table", 400, 300, 8, 1, std::nullopt, {Whole(kx::test::Noise(400, 300, 8, 77), depth8)}});
  for (int depth : {1, 2, 4, 8}) {
    FrameOptions o;
    o.depth = depth;
    // The highest index of the depth: 1 at depth 1, 255 at depth 8.
    o.transparentIndex = (1 << depth) - 1;
    o.delay = 4;
    o.disposal = 2;
    cases.push_back({"transparent-depth" + std::to_string(depth), 20, 20, depth, 1, std::nullopt,
                     {Whole(kx::test::Noise(20, 20, depth, 9), o)}});
  }
  // A sub-rectangle against each edge of the frame, at depths whose pixels share bytes.
  const Rect edges[] = {{0, 5, 7, 14}, {13, 2, 30, 9}, {3, 0, 26, 6}, {9, 11, 30, 20}, {0, 0, 30, 20}};
  const char* edgeNames[] = {"left", "right", "top", "bottom", "all"};
  for (int depth : {1, 2, 3, 5, 8})
    for (size_t k = 0; k < 5; ++k) {
      FrameOptions o;
      o.depth = depth;
      o.left = 2;
      o.top = 1;
      o.interlaced = k % 2 == 1;
      // At left 2 and top 1 the 30 x 20 frame ends exactly at the corner of the 32 x 21 screen.
      cases.push_back({std::string("area-") + edgeNames[k] + "-depth" + std::to_string(depth), 32, 21, depth, 1,
                       std::nullopt, {{kx::test::Noise(30, 20, depth, uint32_t(k)), o, edges[k]}}});
    }
  return cases;
}

// A moving block over a gradient, each frame after the first sent as the rectangle that
// changed, found and kept through the library's offscreens.
struct Animation {
  Case stream;
  // The full picture after each frame, in the order of stream.frames.
  std::vector<Bytes> canvases;
};

Animation DifferencedAnimation() {
  constexpr int kW = 64, kH = 48, kFrames = 24;
  Animation a{{"animation", kW, kH, 8, 0, std::string("\x03ok!", 4), {}}, {}};
  Bytes previous(kW * kH), current(kW * kH);
  Offscreen before{previous.data(), kW, kH, kW}, now{current.data(), kW, kH, kW};
  for (int f = 0; f < kFrames; ++f) {
    Indices frame = kx::test::Gradient(kW, kH, 8);
    // The block is 12 columns wide and moves 2 a frame; in the last frame, 23, it covers columns
    // 46 to 57, still inside the 64.
    for (int r = 10; r < 20; ++r)
      for (int c = f * 2; c < f * 2 + 12; ++c) frame.values[size_t(r) * kW + c] = 255;
    // Copied in place, because now holds a raw pointer into current, which must keep its storage.
    std::copy(frame.values.begin(), frame.values.end(), current.begin());
    FrameOptions o;
    o.delay = 5;
    // Leaves the frame on the canvas, so the next one need only carry what changed.
    o.disposal = 1;
    // The first frame has nothing before it to differ from and keeps the full rectangle.
    Rect changed{0, 0, kW, kH};
    if (f > 0) {
      EXPECT_FALSE(CompareOffscreens(&before, &now));
      // In frame 1 only columns 0, 1, 12 and 13 of rows 10 to 19 can differ, so the rectangle lies
      // within {0, 10, 14, 20}.
      EXPECT_EQ(SmallestDifferentRect(&before, &now, &changed), 1);
    }
    a.stream.frames.push_back({frame, o, changed});
    a.canvases.push_back(frame.values);
    // Must follow the comparison: the next frame is compared with this one.
    CopyOffscreens(&now, &before);
  }
  return a;
}

TEST(GifInterop, GiflibReadsEveryCase) {
  for (const Case& c : SingleFrameCases()) CheckWithGiflib(c, Write(c));
  CheckWithGiflib(DifferencedAnimation().stream, Write(DifferencedAnimation().stream));
}

TEST(GifInterop, PillowReadsEveryCase) {
  for (const Case& c : SingleFrameCases()) CheckWithPillow(c, Write(c), {});
  const Animation a = DifferencedAnimation();
  CheckWithPillow(a.stream, Write(a.stream), a.canvases);
}

TEST(GifInterop, FfprobeCountsTheAnimationsFrames) {
  const Animation a = DifferencedAnimation();
  TempFile file("ffprobe", Write(a.stream));
  // -count_frames makes ffprobe decode the stream to count, and csv=p=0 prints the bare number.
  const std::string count = CommandOutput("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                "stream=nb_read_frames -of csv=p=0 " + file.Path());
  // Output that does not begin with a number makes stoi throw, which also fails the test.
  EXPECT_EQ(std::stoi(count), int(a.stream.frames.size())) << count;
}

}  // namespace
