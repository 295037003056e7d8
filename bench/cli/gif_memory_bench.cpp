// Peak memory of kestrix gif against the clip's length: 2 x 2 frames through the raw
// pipe, 100,000 of them and 3,000,000, and the ratio of the two peaks. Tiny frames make
// whatever the writer keeps for each frame of the clip show above what it keeps for the
// frames in flight. Two kinds of frame: random colours (four new ones a frame, so the
// colour count grows until it is folded into cells) and a few colours that repeat (so
// only a per-frame record could grow). The peer is FFmpeg's two passes (palettegen,
// then paletteuse) on the same frames from a file, each pass's peak.
//
// usage: cli_gif_memory_bench [WORK_FOLDER [FRAMES...]]   (default: the system's
// temporary folder; 100000 and 3000000 frames)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gif_peers.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSide = 2;
constexpr size_t kFrameBytes = kSide * kSide * 4;

// The peak resident memory of a shell line's run, in KiB, or -1 when it failed.
long PeakKiB(const std::string& line) {
  const kxbench::Run run = kxbench::Measure(line);
  return run.ok ? run.peak_kib : -1;
}

// The frames as raw BGRA in a file: random colours from a fixed seed, or a few that
// repeat with a period that no frame shares with the one before.
void WriteFrames(const fs::path& path, size_t frames, bool random) {
  std::ofstream out(path, std::ios::binary);
  uint64_t state = 0x9E3779B97F4A7C15u;
  std::vector<uint8_t> frame(kFrameBytes);
  for (size_t k = 0; k < frames; ++k) {
    for (size_t i = 0; i < kSide * kSide; ++i) {
      uint8_t* p = &frame[i * 4];
      if (random) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        p[0] = uint8_t(state), p[1] = uint8_t(state >> 8), p[2] = uint8_t(state >> 16);
      } else {
        const int q = int((k * 7 + i * 3) % 11);
        p[0] = uint8_t(q * 20), p[1] = uint8_t(255 - q * 17), p[2] = uint8_t(q * 5);
      }
      p[3] = 255;
    }
    out.write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work = (argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path()) / "kestrix-gif-memory-bench";
  fs::create_directories(work);
  std::vector<size_t> lengths;
  for (int i = 2; i < argc; ++i) lengths.push_back(size_t(std::strtoull(argv[i], nullptr, 10)));
  if (lengths.empty()) lengths = {100000, 3000000};
  const std::string ffmpeg = KX_FFMPEG, kestrix = KX_KESTRIX;
  const std::string raw_input = " -f rawvideo -pix_fmt bgra -s 2x2 -r 25 -i ";
  const fs::path raw = work / "frames.bgra", gif = work / "out.gif", palette = work / "palette.png";
  std::printf("%-8s %10s %12s %12s %12s\n", "kind", "frames", "ours MiB", "palettegen", "paletteuse");
  for (bool random : {true, false}) {
    const char* kind = random ? "random" : "few";
    long first[3] = {0, 0, 0};
    for (size_t n : lengths) {
      WriteFrames(raw, n, random);
      const long ours = PeakKiB("cat " + raw.string() + " | exec " + kestrix + " gif -q --raw 2x2 -o " +
                                gif.string() + " -");
      const long gen = PeakKiB("exec " + ffmpeg + " -v error -y" + raw_input + raw.string() + " -vf palettegen " +
                               palette.string());
      const long use = PeakKiB("exec " + ffmpeg + " -v error -y" + raw_input + raw.string() + " -i " +
                               palette.string() + " -lavfi paletteuse " + gif.string());
      if (ours < 0 || gen < 0 || use < 0) return 1;
      std::printf("%-8s %10zu %12.1f %12.1f %12.1f\n", kind, n, ours / 1024.0, gen / 1024.0, use / 1024.0);
      if (first[0] == 0) {
        first[0] = ours, first[1] = gen, first[2] = use;
      } else {
        std::printf("%-8s %10s %12.3f %12.3f %12.3f   (peak over the first length's)\n", kind, "ratio",
                    double(ours) / double(first[0]), double(gen) / double(first[1]), double(use) / double(first[2]));
      }
      std::fflush(stdout);
    }
  }
  fs::remove_all(work);
  return 0;
}
