// The GIF writer's bytes do not depend on how many threads it maps and codes on: clips of
// several bands, of frames shorter than a band (whose last bands are mapped together),
// of frames small enough to be worked on the caller's thread, with transparency, and of
// two scenes with colour tables of their own, under every dither, on 1, 2, 4 and 15
// threads and the default, with threads of their own or taken from one set that writers
// on several threads share.
// The bytes of one thread are held to a digest taken before the mapping used more than
// two threads, so a change that kept the thread counts agreeing but moved them all shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kestrix/media/gif_writer.h"

namespace {

using kestrix::media::GifDither;
using kestrix::media::GifTransparency;
using kestrix::media::GifWriter;
using kestrix::media::GifWriterOptions;
using kestrix::media::WorkerThreads;

struct Clip {
  const char* name;
  int width, height, frames;
  GifTransparency transparency;
  // The BGRA pixel at x, y of frame k.
  std::function<void(int x, int y, int k, uint8_t* p)> pixel;
};

// A smooth field of many colours that drifts, under a corner that stays still.
void Drifting(int x, int y, int k, uint8_t* p) {
  const int u = x < 40 && y < 40 ? x : x + 3 * k, v = x < 40 && y < 40 ? y : y + k;
  p[0] = uint8_t(u * 255 / 340), p[1] = uint8_t(v * 255 / 640), p[2] = uint8_t((u + v) * 3 / 4 ^ (u / 9));
  p[3] = 255;
}

// Noise, fixed from frame to frame but where a square moves over it.
void NoiseUnderASquare(int x, int y, int k, uint8_t* p) {
  const bool square = x >= 10 + 7 * k && x < 40 + 7 * k && y >= 20 && y < 50;
  uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
  h ^= h >> 13, h *= 0x5bd1e995u, h ^= h >> 15;
  p[0] = square ? 30 : uint8_t(h), p[1] = square ? 200 : uint8_t(h >> 8), p[2] = square ? 90 : uint8_t(h >> 16);
  p[3] = 255;
}

// A disc that moves over nothing, its edge half transparent.
void DiscOverNothing(int x, int y, int k, uint8_t* p) {
  const int dx = x - 48, dy = y - 40 - 25 * k, d2 = dx * dx + dy * dy;
  p[0] = uint8_t(x * 2), p[1] = uint8_t(y), p[2] = uint8_t(200 - y / 2);
  p[3] = d2 < 900 ? 255 : d2 < 1300 ? 100 : 0;
}

// Two shots of many colours each, a field that drifts and then another of other hues,
// which takes a colour table of its own.
void TwoShots(int x, int y, int k, uint8_t* p) {
  Drifting(x, y, k, p);
  if (k >= 5) p[0] = uint8_t(60 + p[0] / 4), p[1] = uint8_t(p[1] / 5), p[2] = uint8_t(20 + p[2] / 3);
}

const Clip kClips[] = {
    {"drifting, three bands", 300, 600, 10, GifTransparency::kNone, Drifting},
    {"noise, shorter than a band", 160, 90, 16, GifTransparency::kNone, NoiseUnderASquare},
    {"disc with transparency", 96, 300, 8, GifTransparency::kThreshold, DiscOverNothing},
    {"noise, frames of 48 x 32", 48, 32, 6, GifTransparency::kNone, NoiseUnderASquare},
    {"two shots, two bands", 240, 300, 10, GifTransparency::kNone, TwoShots},
};
const GifDither kDithers[] = {GifDither::kNone, GifDither::kOrdered, GifDither::kDiffusion};
// The digests of one thread's bytes, clip by clip, dither by dither as above.
const uint64_t kDigests[std::size(kClips)][std::size(kDithers)] = {
    {0x7ea31052d566dbf0u, 0xad9297d9635e8061u, 0x94fe6b8ef388828fu},
    {0xd119171cb4a55ee9u, 0xb7cd63b07b7a3fe7u, 0xc21dd546b9bcd290u},
    {0xf7e6b4b66eb7b057u, 0x96a51220a4185982u, 0x68fd08e5348dfa93u},
    {0x6050ea130af35aedu, 0x77af9b45da116193u, 0x9c0960ba1c7197a0u},
    {0x80dc714e13d75f66u, 0x58142fb03b3ff676u, 0x4c9de9d3cd2f4ceau},
};

std::vector<uint8_t> Write(const Clip& clip, GifDither dither, size_t threads,
                           std::shared_ptr<WorkerThreads> workers = nullptr) {
  GifWriterOptions o;
  o.width = clip.width, o.height = clip.height;
  o.dither = dither;
  o.transparency = clip.transparency;
  o.threads = threads;
  o.workers = std::move(workers);
  std::vector<uint8_t> out;
  GifWriter writer(o, [&out](const uint8_t* data, size_t size) { out.insert(out.end(), data, data + size); });
  std::vector<uint8_t> bgra(size_t(clip.width) * clip.height * 4);
  for (int k = 0; k < clip.frames; ++k) {
    for (int y = 0; y < clip.height; ++y)
      for (int x = 0; x < clip.width; ++x) clip.pixel(x, y, k, &bgra[(size_t(y) * clip.width + x) * 4]);
    writer.Add(bgra.data(), bgra.size());
  }
  writer.Finish();
  return out;
}

// FNV-1a, 64 bits.
uint64_t Digest(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0xcbf29ce484222325u;
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3u;
  return h;
}

std::string Hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016llxu", static_cast<unsigned long long>(v));
  return text;
}

TEST(GifWriterThreads, BytesAreTheSameOnAnyNumberOfThreads) {
  for (size_t c = 0; c < std::size(kClips); ++c)
    for (size_t d = 0; d < std::size(kDithers); ++d) {
      SCOPED_TRACE(std::string(kClips[c].name) + ", dither " + std::to_string(d));
      const std::vector<uint8_t> one = Write(kClips[c], kDithers[d], 1);
      EXPECT_EQ(Digest(one), kDigests[c][d]) << "one thread's bytes now hash to " << Hex(Digest(one));
      for (size_t threads : {2, 4, 15, 0}) {
        EXPECT_TRUE(Write(kClips[c], kDithers[d], threads) == one) << threads << " threads";
      }
    }
}

// Writers on four threads at once, one after another on each, all taking their threads
// from one set: each pool gives its threads back idle for the next writer to take.
TEST(GifWriterThreads, WritersSharingWorkerThreadsWriteTheSameBytes) {
  const std::shared_ptr<WorkerThreads> workers = kestrix::media::MakeWorkerThreads();
  constexpr int kCallers = 4;
  std::vector<std::string> failures(kCallers);
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; ++t)
    callers.emplace_back([&, t] {
      for (size_t c = 0; c < std::size(kClips); ++c)
        for (size_t d = 0; d < std::size(kDithers); ++d)
          for (size_t threads : {size_t(1), size_t(4), size_t(0)})
            if (Digest(Write(kClips[c], kDithers[d], threads, workers)) != kDigests[c][d])
              failures[size_t(t)] += std::string(kClips[c].name) + ", dither " + std::to_string(d) + ", " +
                                     std::to_string(threads) + " threads; ";
    });
  for (std::thread& caller : callers) caller.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

}  // namespace
