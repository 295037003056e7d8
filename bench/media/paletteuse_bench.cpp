// Counting colours and making the palette against FFmpeg's palettegen, and mapping
// against its paletteuse on the same frames and the same palette, as two commands would
// run them one frame after another: FFmpeg on one thread, as its filters run. cpu_ratio is FFmpeg's CPU time over ours
// (above 1: we cost less); FFmpeg's time is that of the command with paletteuse less that of the same command without
// it. blurred_error_ratio is our error over FFmpeg's after a light blur (below 1: closer to the source).
// unchanged_changed is the share of pixels the source left as they were whose shown colour changed from the frame
// before (flicker), ours and FFmpeg's.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_frames.h"
#include "gif/frame_mapper.h"
#include "gif/palette.h"

namespace {

using namespace kestrix::media::gif;
using namespace kxbench;
namespace fs = std::filesystem;

// MakePalette is asked for at most 255 colours, so the 256-pixel image needs padding before it is
// written.
constexpr int kPaletteSide = 16;  // paletteuse reads its palette as a 16 x 16 image

// The directory is made on the first call and the path kept. Both benchmarks reuse the same file
// names in it, so each writes its own frames before it runs a command.
const fs::path& WorkDir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / "kestrix-media-gif-bench";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// The CPU time of one command, as the children's accounting grows by it.
double ChildSeconds(const std::string& line, bool& ok) {
  // RUSAGE_CHILDREN counts only children that have ended and been waited for. std::system waits
  // for the shell, so the growth between the two readings belongs to this command, provided
  // nothing else reaps a child meanwhile.
  rusage before{}, after{};
  getrusage(RUSAGE_CHILDREN, &before);
  const int status = std::system(line.c_str());
  getrusage(RUSAGE_CHILDREN, &after);
  // A failure sticks: later successes never set ok back to true, so callers can run several
  // commands and test it once at the end.
  ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  return seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime);
}

void WriteFile(const fs::path& path, const void* bytes, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(bytes, 1, size, f);
  std::fclose(f);
}

// A file that can't be opened gives an empty vector and a short read gives a shorter one, so the
// caller detects both by checking the size.
std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::vector<uint8_t> bytes(fs::exists(path) ? fs::file_size(path) : 0);
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
  std::fclose(f);
  return bytes;
}

// A pan (every pixel changes) or a shaded ball moving over a still photograph.
std::vector<std::vector<uint8_t>> Clip(bool ball, int width, int height, int frames) {
  std::vector<std::vector<uint8_t>> clip;
  for (int k = 0; k < frames; ++k) {
    if (!ball) {
      clip.push_back(PhotoFrame(width, height, k * 4, uint32_t(k)));
      continue;
    }
    // The same shift and seed for each k make the background byte-identical from frame to frame,
    // noise included. UnchangedChanged depends on this to find still pixels.
    std::vector<uint8_t> f = PhotoFrame(width, height, 0, 1);
    // The ball stays inside the frame, so the writes below need no clipping. At 640 x 360 with 30
    // frames, radius is 60 and cx goes from 60 to 60 + 29 * 520 / 30 = 562, leaving the right edge
    // at 622.
    const int radius = height / 6, cx = radius + k * (width - 2 * radius) / frames, cy = height / 2;
    for (int y = cy - radius; y < cy + radius; ++y)
      for (int x = cx - radius; x < cx + radius; ++x) {
        const int dx = x - cx, dy = y - cy;
        if (dx * dx + dy * dy >= radius * radius) continue;
        // Light falls from upper left to lower right. At the centre it is 0.35 + 0.65 * 0.5 =
        // 0.675, which makes red 250 * 0.675 = 168. It stays below 1, so no channel overflows a
        // byte.
        const double light = 0.35 + 0.65 * (1.0 - double(dx + dy + 2 * radius) / (4.0 * radius));
        uint8_t* p = &f[(size_t(y) * width + x) * 4];
        p[0] = uint8_t(60 * light), p[1] = uint8_t(120 * light), p[2] = uint8_t(250 * light);
      }
    clip.push_back(std::move(f));
  }
  return clip;
}

// Of the pixels equal in two source frames, the share whose shown colour differs.
double UnchangedChanged(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const std::vector<Rgb>& shown_a,
                        const std::vector<Rgb>& shown_b) {
  size_t same = 0, changed = 0;
  for (size_t i = 0; i < shown_a.size(); ++i) {
    if (std::equal(&a[i * 4], &a[i * 4 + 4], &b[i * 4])) {
      ++same;
      changed += !(shown_a[i] == shown_b[i]);
    }
  }
  // With no equal pixels the share is 0 rather than a division by zero.
  return same ? double(changed) / double(same) : 0.0;
}

void WriteClip(const fs::path& path, const std::vector<std::vector<uint8_t>>& clip) {
  // The frames are joined with no header or gaps, so the reader has to be told the pixel format
  // and size, as RawInput does.
  std::vector<uint8_t> all;
  for (const auto& f : clip) all.insert(all.end(), f.begin(), f.end());
  WriteFile(path, all.data(), all.size());
}

std::string RawInput(int width, int height, const fs::path& raw) {
  return "-f rawvideo -pix_fmt bgra -s " + std::to_string(width) + "x" + std::to_string(height) + " -i " + raw.string();
}

void BM_PaletteVsPalettegen(benchmark::State& state) {
  const int width = int(state.range(0)), height = int(state.range(1)), frames = width > 1000 ? 10 : 30;
  const size_t pixels = size_t(width) * height;
  const auto clip = Clip(false, width, height, frames);
  const fs::path raw = WorkDir() / "frames.bgra", palette_image = WorkDir() / "palette.png";
  WriteClip(raw, clip);
  const std::string ffmpeg =
      std::string(KX_FFMPEG) + " -v error -y -threads 1 -filter_threads 1 " + RawInput(width, height, raw);
  Times ours;
  double theirs = 0;
  bool ok = true;
  for (auto _ : state) {
    const double seconds = ours.Add([&] {
      ColourCounter counter;
      for (const auto& f : clip) counter.Add(f.data(), pixels, AlphaRule{});
      benchmark::DoNotOptimize(counter.MakePalette(kPaletteColours));
    });
    state.SetIterationTime(seconds);
    // The second command decodes the same frames and discards them, so the difference leaves
    // palettegen and the writing of its image.
    theirs += ChildSeconds(ffmpeg + " -vf palettegen " + palette_image.string(), ok) -
              ChildSeconds(ffmpeg + " -f null -", ok);
  }
  if (!ok) {
    state.SkipWithError("ffmpeg failed");
    return;
  }
  // Both times are sums over the same iterations, so the iteration count cancels out.
  state.counters["cpu_ratio"] = theirs / ours.cpu;
}
// Manual time reports only our part, and the fixed iteration count bounds how often the FFmpeg
// commands run.
BENCHMARK(BM_PaletteVsPalettegen)
    ->Args({640, 360})
    ->Args({1920, 1080})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_MapVsPaletteuse(benchmark::State& state) {
  const int width = int(state.range(0)), height = int(state.range(1));
  const bool ball = state.range(2) != 0, diffusion = state.range(3) != 0;
  const int frames = width > 1000 ? 10 : 30;
  const size_t pixels = size_t(width) * height;
  const auto clip = Clip(ball, width, height, frames);

  ColourCounter counter;
  for (const auto& f : clip) counter.Add(f.data(), pixels, AlphaRule{});
  // One palette is made from the whole clip, outside the timed part, and both sides map to it, so
  // the error ratio compares mapping alone.
  const std::vector<Rgb> palette = counter.MakePalette(kPaletteColours);
  const FrameMapper mapper(palette, width, height, diffusion ? Dither::kDiffusion : Dither::kNone, AlphaRule{}, -1);

  const fs::path raw = WorkDir() / "frames.bgra", palette_image = WorkDir() / "palette.png",
                 palette_raw = WorkDir() / "palette.rgb", out = WorkDir() / "mapped.rgb";
  WriteClip(raw, clip);
  {
    std::vector<Rgb> padded = palette;
    // Repeating the first colour fills the image without adding a new one. The palette must have
    // at least one entry.
    padded.resize(kPaletteSide * kPaletteSide, palette[0]);
    // The bytes are read back as rgb24, so Rgb must be three packed bytes in red, green, blue
    // order: 256 entries make 768 bytes.
    WriteFile(palette_raw, padded.data(), padded.size() * sizeof(Rgb));
  }
  bool ok = true;
  const std::string ffmpeg = std::string(KX_FFMPEG) + " -v error -y -threads 1 -filter_threads 1 ";
  ChildSeconds(ffmpeg + "-f rawvideo -pix_fmt rgb24 -s 16x16 -i " + palette_raw.string() + " " + palette_image.string(),
               ok);
  // Both commands open the same inputs and write the same kind of output, so subtracting one from
  // the other cancels that shared work.
  const std::string inputs = RawInput(width, height, raw) + " -i " + palette_image.string() + " -lavfi ";
  const std::string output = " -f rawvideo -pix_fmt rgb24 " + out.string();
  // The quotes keep the shell from taking the square brackets as a file name pattern.
  const std::string with_paletteuse =
      ffmpeg + inputs + "\"[0][1]paletteuse=dither=" + (diffusion ? "sierra2_4a" : "none") + "\"" + output;
  const std::string without = ffmpeg + inputs + "\"[0]format=rgb24\"" + output;

  std::vector<std::vector<uint8_t>> indices(frames, std::vector<uint8_t>(pixels));
  Times ours;
  double theirs = 0;
  for (auto _ : state) {
    const double seconds = ours.Add([&] {
      // As the writer maps a frame, on one thread: its bands, then its unchanged pixels.
      std::vector<uint8_t> rows_left(size_t(height), 0);
      for (int k = 0; k < frames; ++k) {
        const uint8_t* previous = k ? clip[k - 1].data() : nullptr;
        const FrameMapper::Job job{clip[k].data(), previous, indices[k].data(), rows_left.data()};
        // One array serves all frames, so it is cleared before each mapping. KeepUnchanged then
        // gets it as MapTogether left it.
        std::fill(rows_left.begin(), rows_left.end(), 0);
        mapper.MapTogether(&job, 1);
        // This takes the finished indices of the frame before, so the frames must be processed in
        // order and each one mapped first.
        if (previous)
          FrameMapper::KeepUnchanged(clip[k].data(), previous, indices[k - 1].data(), indices[k].data(), width, height,
                                     rows_left.data());
      }
    });
    state.SetIterationTime(seconds);
    theirs += ChildSeconds(with_paletteuse, ok) - ChildSeconds(without, ok);
  }
  // Both commands write to the same file and the one without paletteuse ran last, so the mapped
  // frames are made once more here, untimed, before they are read.
  ChildSeconds(with_paletteuse, ok);
  const std::vector<uint8_t> peer = ReadFile(out);
  // Three bytes a pixel are expected for all frames, for example 640 * 360 * 3 * 30 = 20736000.
  // The copies below rely on this size.
  if (!ok || peer.size() != pixels * 3 * frames) {
    state.SkipWithError("ffmpeg failed");
    return;
  }
  double our_error = 0, their_error = 0, our_flicker = 0, their_flicker = 0;
  std::vector<Rgb> their_before, our_before;
  for (int k = 0; k < frames; ++k) {
    std::vector<Rgb> their_shown(pixels);
    std::memcpy(their_shown.data(), peer.data() + size_t(k) * pixels * 3, pixels * 3);
    const std::vector<Rgb> our_shown = Shown(indices[k], palette);
    our_error += BlurredError(clip[k], our_shown, width, height);
    their_error += BlurredError(clip[k], their_shown, width, height);
    // The first frame has nothing before it, so 30 frames give 29 comparisons, and dividing by
    // frames - 1 makes the sum a mean.
    if (k) {
      our_flicker += UnchangedChanged(clip[k - 1], clip[k], our_before, our_shown) / (frames - 1);
      their_flicker += UnchangedChanged(clip[k - 1], clip[k], their_before, their_shown) / (frames - 1);
    }
    our_before = our_shown;
    their_before = std::move(their_shown);
  }
  state.counters["cpu_ratio"] = theirs / ours.cpu;
  // Both errors are summed over the same frames, so their ratio equals that of the means.
  state.counters["blurred_error_ratio"] = our_error / their_error;
  // In a pan few pixels stay equal between frames, so the share is reported only for the ball,
  // whose background is still.
  if (ball) {
    state.counters["unchanged_changed_ours"] = our_flicker;
    state.counters["unchanged_changed_ffmpeg"] = their_flicker;
  }
  state.SetLabel(std::string(ball ? "ball" : "pan") + (diffusion ? ", diffusion" : ", no dithering"));
}
// The product gives four cases at 640 x 360, ball or pan with and without diffusion. The large
// size adds only the pan with diffusion.
BENCHMARK(BM_MapVsPaletteuse)
    ->ArgsProduct({{640}, {360}, {0, 1}, {0, 1}})
    ->Args({1920, 1080, 0, 1})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
