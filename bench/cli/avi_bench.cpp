// kestrix avi as whole processes, each against a peer in the same run:
// - `avi set --comment` on a 4 GiB sparse OpenDML-shaped file against the same on a
//   1 MiB file of the same shape: the edit in place must cost what it costs on a small
//   file (ratio at most 1.5);
// - `avi set --comment` on a real 1 GiB AVI that FFmpeg writes at run time against
//   `ffmpeg -c copy -metadata comment=...`, the way users add metadata without this
//   library (ratio at least 100);
// - `avi set --comment` on a 280 MB file with 1,000,000 "idx1" entries (16 MB of index)
//   against the same on the 1 MiB file: the journal holds what the edit can change, not
//   the index (ratio at most 1.5);
// - the peak memory of `avi chunks` on the 4 GiB file (under 16 MiB), beside ffprobe's
//   on the same file;
// - `avi tag title=...` in place, the same two ways: on the 4 GiB shape (with FFmpeg's
//   1,016 bytes of JUNK in front of the media) against 1 MiB (at most 1.5), and on the
//   real 1 GiB file against `ffmpeg -c copy -metadata title=...` (at least 100);
// - `avi tag --rewrite` of the real 1 GiB file with a tag too long for its padding
//   against `cp` of the same file and a sync of the copy, as the rewrite syncs its own
//   (at most 1.3), and, beside it, against cp, mv over the file and a sync of the folder,
//   which drops the old file as the rewrite does.
// Every ratio is of the medians of rounds in which the two sides alternate.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path& WorkDir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / "kestrix-avi-bench";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

bool Run(const std::string& line) {
  const int status = std::system(line.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Seconds(const std::string& line, bool& ok) {
  const auto start = std::chrono::steady_clock::now();
  ok = Run(line) && ok;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The middle of the times of a run: a round that another process's burst of writes
// slowed does not move it, on either side.
double Median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  const size_t n = times.size();
  return n == 0 ? 0 : n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
}

// Little-endian RIFF pieces for the sparse files.
class Riff {
 public:
  void Id(const char* id) { bytes_.insert(bytes_.end(), id, id + 4); }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(uint8_t(v >> (8 * i)));
  }
  void Chunk(const char* id, uint32_t size) {
    Id(id);
    U32(size);
    bytes_.resize(bytes_.size() + size + (size & 1));
  }
  void List(const char* id, uint32_t size, const char* type) {
    Id(id);
    U32(size);
    Id(type);
  }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// The shape FFmpeg gives files past 1 GiB: an "AVI " form with the header list, an
// OpenDML list, a media list and the legacy index, then "AVIX" forms of media alone.
// The media lists are holes; only headers and indexes take space on disk, the index
// written out in full when filled is asked for. padding is the size of a JUNK chunk in
// front of the first media list, 0 for none.
fs::path OpenDmlShaped(const std::string& name, uint64_t total, uint32_t frames_in_first, bool filled = false,
                       uint32_t padding = 0) {
  const fs::path path = WorkDir() / name;
  if (fs::exists(path)) return path;  // edits grow it by a few hundred bytes
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const uint64_t form_limit = uint64_t(1) << 30;
  const uint64_t forms = total > form_limit ? (total + form_limit - 1) / form_limit : 1;
  const uint32_t index = 16 * frames_in_first;
  const uint32_t header =
      12 + (12 + 8 + 56 + 12 + 8 + 56 + 8 + 40 + 8 + 4120) + (12 + 8 + 248) + (padding ? 8 + padding : 0) + 12;
  uint64_t at = 0;
  for (uint64_t f = 0; f < forms; ++f) {
    const uint64_t form_size = f + 1 < forms ? form_limit : total - f * form_limit;
    const bool first = f == 0;
    const uint32_t head = first ? header : 24;
    const uint32_t tail = first ? 8 + index : 0;
    const uint32_t movi = uint32_t(form_size - head - tail);
    Riff r;
    r.List("RIFF", uint32_t(form_size - 8), first ? "AVI " : "AVIX");
    if (first) {
      r.List("LIST", 4 + 8 + 56 + 12 + 8 + 56 + 8 + 40 + 8 + 4120, "hdrl");
      r.Chunk("avih", 56);
      r.List("LIST", 4 + 8 + 56 + 8 + 40 + 8 + 4120, "strl");
      r.Chunk("strh", 56);
      r.Chunk("strf", 40);
      r.Chunk("indx", 4120);
      r.List("LIST", 4 + 8 + 248, "odml");
      r.Chunk("dmlh", 248);
      if (padding) r.Chunk("JUNK", padding);
    }
    r.List("LIST", 4 + movi, "movi");
    pwrite(fd, r.bytes().data(), r.bytes().size(), off_t(at));
    if (first) {
      Riff idx;
      idx.Chunk("idx1", index);
      pwrite(fd, idx.bytes().data(), idx.bytes().size(), off_t(at + form_size - tail));
      // Entries of key frames ("00dc", flags 0x10) at growing offsets, as FFmpeg writes.
      std::vector<uint32_t> entries;
      for (uint32_t e = 0; filled && e < frames_in_first; ++e) entries.insert(entries.end(), {0x63643030, 0x10, 4 + 24 * e, 16});
      if (filled) pwrite(fd, entries.data(), entries.size() * 4, off_t(at + form_size - tail + 8));
    }
    at += form_size;
  }
  ftruncate(fd, off_t(total));
  close(fd);
  return path;
}

std::string Kestrix() { return std::string(KX_KESTRIX); }

constexpr uint32_t kFfmpegPadding = 1016;  // the JUNK FFmpeg leaves in front of its media

// One edit of the command: "avi set FILE --comment 'VALUE'" or "avi tag FILE title='VALUE'".
struct Edit {
  const char* verb;
  const char* option;  // what stands before the quoted value
  const char* ffmpeg_key;
  std::string Line(const fs::path& file, const std::string& value) const {
    return Kestrix() + " avi " + verb + " " + file.string() + " " + option + "'" + value + "'";
  }
};
const Edit kSetComment = {"set", "--comment ", "comment"};
const Edit kTagTitle = {"tag", "title=", "title"};

// The edit on big and on small by turns, their median times as a ratio.
void EditAgainstSmall(benchmark::State& state, const Edit& edit, const fs::path& big, const fs::path& small) {
  Run("sync");  // what was just written is on disk, as a user's file is
  bool ok = true;
  std::vector<double> big_times, small_times;
  int round = 0;
  for (auto _ : state) {
    const std::string value = "round " + std::to_string(++round);
    big_times.push_back(Seconds(edit.Line(big, value) + " >/dev/null", ok));
    small_times.push_back(Seconds(edit.Line(small, value) + " >/dev/null", ok));
  }
  if (!ok) state.SkipWithError("a command failed");
  state.counters["big_over_small"] = Median(big_times) / Median(small_times);
  state.counters["big_ms"] = 1000 * Median(big_times);
  state.counters["small_ms"] = 1000 * Median(small_times);
}

fs::path Small() { return OpenDmlShaped("small-1m.avi", uint64_t(1) << 20, 25); }

void BM_SetCommentOn4GiBAgainst1MiB(benchmark::State& state) {
  EditAgainstSmall(state, kSetComment, OpenDmlShaped("sparse-4g.avi", uint64_t(4) << 30, 25000), Small());
}
BENCHMARK(BM_SetCommentOn4GiBAgainst1MiB)->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_SetCommentWithAMillionIndexEntriesAgainst1MiB(benchmark::State& state) {
  EditAgainstSmall(state, kSetComment, OpenDmlShaped("index-1m-entries.avi", uint64_t(280) << 20, 1000000, true),
                   Small());
}
BENCHMARK(BM_SetCommentWithAMillionIndexEntriesAgainst1MiB)->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_TagTitleOn4GiBAgainst1MiB(benchmark::State& state) {
  EditAgainstSmall(state, kTagTitle,
                   OpenDmlShaped("sparse-4g-padded.avi", uint64_t(4) << 30, 25000, false, kFfmpegPadding),
                   OpenDmlShaped("small-1m-padded.avi", uint64_t(1) << 20, 25, false, kFfmpegPadding));
}
BENCHMARK(BM_TagTitleOn4GiBAgainst1MiB)->Iterations(40)->Unit(benchmark::kMillisecond);

// 1 GiB of raw frames, which FFmpeg writes as RIFF "AVI " plus "AVIX" forms, with its
// INFO list and padding in front of the media.
bool RealGigabyte(const fs::path& real) {
  return fs::exists(real) || Run(std::string(KX_FFMPEG) +
                                 " -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 "
                                 "-frames:v 390 -c:v rawvideo -pix_fmt bgr24 " +
                                 real.string());
}

void BM_EditAgainstFfmpegRemux(benchmark::State& state, const Edit& edit) {
  const fs::path real = WorkDir() / "real-1g.avi", remuxed = WorkDir() / "remuxed.avi";
  if (!RealGigabyte(real)) return state.SkipWithError("FFmpeg could not write the file");
  // Dirty pages of a file just written would make the first fsync of the edit pay for
  // writing the whole gigabyte; a user's file is on disk already.
  Run("sync");
  bool ok = true;
  std::vector<double> ours, theirs, starts;
  int round = 0;
  for (auto _ : state) {
    const std::string value = "round " + std::to_string(++round);
    ours.push_back(Seconds(edit.Line(real, value) + " >/dev/null", ok));
    theirs.push_back(Seconds(std::string(KX_FFMPEG) + " -v error -y -i " + real.string() + " -c copy -metadata " +
                                 edit.ffmpeg_key + "='" + value + "' " + remuxed.string(),
                             ok));
    // FFmpeg's time is taken without syncing its output (the edit syncs); its dirty
    // gigabyte is written out before the next round so the edit does not pay for it.
    // What starting the command costs before it opens a file is timed beside, to
    // tell it from the edit's own work.
    state.PauseTiming();
    Run("sync");
    starts.push_back(Seconds(Kestrix() + " --version >/dev/null", ok));
    state.ResumeTiming();
  }
  fs::remove(remuxed);
  if (!ok) state.SkipWithError("a command failed");
  state.counters["ffmpeg_over_kestrix"] = Median(theirs) / Median(ours);
  state.counters["kestrix_ms"] = 1000 * Median(ours);
  state.counters["ffmpeg_ms"] = 1000 * Median(theirs);
  state.counters["kestrix_start_ms"] = 1000 * Median(starts);
}
BENCHMARK_CAPTURE(BM_EditAgainstFfmpegRemux, set_comment, kSetComment)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EditAgainstFfmpegRemux, tag_title, kTagTitle)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_RewriteAgainstCp(benchmark::State& state) {
  const fs::path real = WorkDir() / "real-1g.avi", work = WorkDir() / "rewrite.avi", copy = WorkDir() / "copy.avi";
  if (!RealGigabyte(real)) return state.SkipWithError("FFmpeg could not write the file");
  const std::string comment(3 * kFfmpegPadding, 'c');  // past the padding: the file is copied
  bool ok = true;
  std::vector<double> ours, theirs, replaced;
  for (auto _ : state) {
    state.PauseTiming();
    ok = Run("cp " + real.string() + " " + work.string() + " && sync") && ok;
    state.ResumeTiming();
    ours.push_back(
        Seconds(Kestrix() + " avi tag " + work.string() + " ICMT=" + comment + " --rewrite >/dev/null", ok));
    theirs.push_back(Seconds("cp " + real.string() + " " + copy.string() + " && sync " + copy.string(), ok));
    // cp leaves the old file alone; a rewrite replaces it, and dropping the old
    // gigabyte (its cached pages, its blocks) is part of its time. The same done with
    // cp, mv over the file and a sync of the folder is timed beside, for that share.
    const std::string folder = WorkDir().string();
    state.PauseTiming();
    fs::remove(copy);  // cp then makes a new file, as the rewrite does
    state.ResumeTiming();
    replaced.push_back(Seconds("cp " + real.string() + " " + copy.string() + " && sync " + copy.string() + " && mv " +
                                   copy.string() + " " + work.string() + " && sync " + folder,
                               ok));
  }
  fs::remove(work);
  fs::remove(copy);
  if (!ok) state.SkipWithError("a command failed");
  state.counters["kestrix_over_cp"] = Median(ours) / Median(theirs);
  state.counters["kestrix_over_cp_mv"] = Median(ours) / Median(replaced);
  state.counters["kestrix_ms"] = 1000 * Median(ours);
  state.counters["cp_ms"] = 1000 * Median(theirs);
  state.counters["cp_mv_ms"] = 1000 * Median(replaced);
}
BENCHMARK(BM_RewriteAgainstCp)->Iterations(5)->Unit(benchmark::kMillisecond);

// Peak resident memory of a whole process, in MiB.
double PeakMiB(const std::vector<std::string>& args) {
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? double(usage.ru_maxrss) / 1024 : -1;
}

void BM_ChunksPeakMemoryOn4GiB(benchmark::State& state) {
  const fs::path big = OpenDmlShaped("sparse-4g.avi", uint64_t(4) << 30, 25000);
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    ours = PeakMiB({Kestrix(), "avi", "chunks", big.string(), "--json"});
    theirs = PeakMiB({KX_FFPROBE, "-v", "error", "-show_format", big.string()});
  }
  state.counters["kestrix_peak_MiB"] = ours;
  state.counters["ffprobe_peak_MiB"] = theirs;
}
BENCHMARK(BM_ChunksPeakMemoryOn4GiB)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
