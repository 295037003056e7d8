// EncodeGIF against giflib's EGifPutLine on the same indices, six kinds of frame at
// three sizes, in one process. The program times itself (no benchmark library), so it
// runs the same on the native build and on the 32-bit one under Wine. Runs alternate
// between the two encoders; each ratio is the median of the per-pair ratios.
//   speed   giflib's time / Kestrix's time (above 1: Kestrix is faster)
//   size    Kestrix's frame bytes / giflib's
#include <gif_lib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_images.h"
#include "kestrix.h"

namespace {

using Clock = std::chrono::steady_clock;
// Enough pixels per measurement that a timer tick does not matter, and at least a few
// pairs however large the frame.
constexpr double kPixelsPerCase = 150e6;
constexpr int kMinPairs = 5;

struct Size {
  int width, height;
};
constexpr Size kSizes[] = {{320, 240}, {1920, 1080}, {3840, 2160}};

struct Frame {
  int width = 0, height = 0, depth = 8;
  std::vector<uint8_t> indices;  // one byte a pixel, as giflib takes them
  std::vector<uint8_t> packed;   // at the frame's depth, as EncodeGIF takes them
  int packedRowBytes = 0;
};

// The photograph-like scene mapped to 256 colours with error diffusion, as a host maps
// video.
void Photograph(Frame& f) {
  const int w = f.width, h = f.height;
  std::vector<uint8_t> source = kxbench::PhotoLikeSource(w, h);
  static const kxbench::Palette332 palette;
  Offscreen o{f.indices.data(), w, h, w};
  gifCopy(source.data(), w * 4, &o, palette.palette.data(), 0, nullptr, 0, 0, palette.table.data(), 1);
}

// The escape time of the classic view, one colour per iteration count.
void Mandelbrot(Frame& f) {
  constexpr int kMaxIterations = 255;
  for (int r = 0; r < f.height; ++r)
    for (int c = 0; c < f.width; ++c) {
      const double x0 = -2.5 + 3.5 * c / f.width, y0 = -1.0 + 2.0 * r / f.height;
      double x = 0, y = 0;
      int i = 0;
      while (i < kMaxIterations && x * x + y * y <= 4.0) {
        const double t = x * x - y * y + x0;
        y = 2 * x * y + y0;
        x = t;
        ++i;
      }
      f.indices[size_t(r) * f.width + c] = uint8_t(i);
    }
}

// Lines of 6 x 10 glyphs, ink 1 on paper 0; every fifth line is a selection, ink 3 on
// 2. Each glyph is one of 64 random bitmaps, so words repeat as they do in real text.
void Text(Frame& f) {
  constexpr int kCellWidth = 8, kCellHeight = 14, kGlyphWidth = 6, kGlyphHeight = 10;
  std::mt19937 random(3);
  std::vector<uint64_t> glyphs(64);
  for (uint64_t& g : glyphs) g = uint64_t(random()) << 32 | random();
  for (int r = 0; r < f.height; ++r) {
    const int line = r / kCellHeight, y = r % kCellHeight - 2;
    const bool selected = line % 5 == 4;
    for (int c = 0; c < f.width; ++c) {
      const int cell = c / kCellWidth, x = c % kCellWidth - 1;
      const uint32_t which = uint32_t(line * 7919 + cell * 104729) * 2654435761u >> 26;
      bool ink = false;
      if (x >= 0 && x < kGlyphWidth && y >= 0 && y < kGlyphHeight && (cell % 9) != 8)
        ink = glyphs[which] >> (y * kGlyphWidth + x) & 1;
      f.indices[size_t(r) * f.width + c] = uint8_t((selected ? 2 : 0) + (ink ? 1 : 0));
    }
  }
}

void Pack(Frame& f) {
  if (f.depth == 8) {
    f.packed = f.indices;
    f.packedRowBytes = f.width;
    return;
  }
  const int perByte = 8 / f.depth;
  f.packedRowBytes = (f.width + perByte - 1) / perByte;
  f.packed.assign(size_t(f.packedRowBytes) * f.height, 0);
  for (int r = 0; r < f.height; ++r)
    for (int c = 0; c < f.width; ++c)
      f.packed[size_t(r) * f.packedRowBytes + c / perByte] |=
          uint8_t(f.indices[size_t(r) * f.width + c] << (8 - (c % perByte + 1) * f.depth));
}

const char* const kKinds[] = {"noise", "gradient", "mandelbrot", "flat", "text, 4 colours", "photograph"};

Frame MakeFrame(int kind, Size size) {
  Frame f;
  f.width = size.width;
  f.height = size.height;
  f.indices.assign(size_t(f.width) * f.height, 0);
  switch (kind) {
    case 0: {
      std::mt19937 random(7);
      for (uint8_t& v : f.indices) v = uint8_t(random());
      break;
    }
    case 1:
      for (int r = 0; r < f.height; ++r)
        for (int c = 0; c < f.width; ++c)
          f.indices[size_t(r) * f.width + c] = uint8_t(int64_t(c + r) * 256 / (f.width + f.height));
      break;
    case 2:
      Mandelbrot(f);
      break;
    case 3:
      break;
    case 4:
      f.depth = 2;
      Text(f);
      break;
    default:
      Photograph(f);
      break;
  }
  Pack(f);
  return f;
}

size_t EncodeWithKestrix(const Frame& f, std::vector<uint8_t>& out) {
  uint8_t* at = out.data();
  EncodeGIF(&at, out.data() + out.size(), f.width, f.height, f.depth, 0, -1, 0, 0, 0, 0, nullptr,
            f.packed.data(), f.packedRowBytes);
  return size_t(at - out.data());
}

struct MemoryOutput {
  std::vector<uint8_t>* bytes;
  size_t at = 0;
};

int WriteMemory(GifFileType* gif, const GifByteType* bytes, int count) {
  auto* out = static_cast<MemoryOutput*>(gif->UserData);
  std::memcpy(out->bytes->data() + out->at, bytes, size_t(count));
  out->at += size_t(count);
  return count;
}

// giflib writes the screen descriptor and colour table with the image: those bytes and
// the trailer are left out of its size, so both count only the frame.
size_t EncodeWithGiflib(const Frame& f, std::vector<uint8_t>& out, ColorMapObject* map) {
  MemoryOutput sink{&out};
  int error = 0;
  GifFileType* gif = EGifOpen(&sink, WriteMemory, &error);
  EGifPutScreenDesc(gif, f.width, f.height, f.depth, 0, map);
  const size_t screen = sink.at;
  EGifPutImageDesc(gif, 0, 0, f.width, f.height, false, nullptr);
  for (int r = 0; r < f.height; ++r)
    EGifPutLine(gif, const_cast<GifPixelType*>(f.indices.data() + size_t(r) * f.width), f.width);
  EGifCloseFile(gif, &error);
  return sink.at - screen - 1;
}

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Result {
  double speed, size, ourMpix;
};

Result Measure(const Frame& f) {
  std::vector<uint8_t> out(size_t(f.width) * f.height * 2 + 4096);
  ColorMapObject* map = GifMakeMapObject(1 << f.depth, nullptr);
  const double pixels = double(f.width) * f.height;
  const int pairs = std::max(kMinPairs, int(kPixelsPerCase / pixels));
  std::vector<double> ratios, ours;
  size_t ourSize = 0, theirSize = 0;
  EncodeWithKestrix(f, out);  // warm the caches and the allocator
  EncodeWithGiflib(f, out, map);
  for (int i = 0; i < pairs; ++i) {
    const auto t0 = Clock::now();
    ourSize = EncodeWithKestrix(f, out);
    const auto t1 = Clock::now();
    theirSize = EncodeWithGiflib(f, out, map);
    const auto t2 = Clock::now();
    ratios.push_back(Seconds(t1, t2) / Seconds(t0, t1));
    ours.push_back(Seconds(t0, t1));
  }
  GifFreeMapObject(map);
  return {Median(ratios), double(ourSize) / double(theirSize), pixels / Median(ours) * 1e-6};
}

}  // namespace

int main(int argc, char** argv) {
  // An optional argument picks the frame kinds by name, for quick looks at one kind.
  const std::string only = argc > 1 ? argv[1] : "";
  std::printf("%-16s %-10s %7s %8s %9s\n", "frame", "size", "speed", "size", "Mpix/s");
  for (int kind = 0; kind < 6; ++kind) {
    if (!only.empty() && std::string(kKinds[kind]).find(only) == std::string::npos) continue;
    for (const Size& size : kSizes) {
      const Frame f = MakeFrame(kind, size);
      const Result r = Measure(f);
      const std::string dims = std::to_string(size.width) + "x" + std::to_string(size.height);
      std::printf("%-16s %-10s %6.2fx %8.4f %9.1f\n", kKinds[kind], dims.c_str(), r.speed, r.size, r.ourMpix);
      std::fflush(stdout);
    }
  }
  return 0;
}
