// The video compressors and audio formats the library finds, gathered once for every
// front end: the command prints them as text or JSON, the Python module returns them
// as dicts. The values are finished (FourCCs as text, names as UTF-8, flags by name),
// so a front end only picks the keys it shows them under.
#ifndef KESTRIX_MEDIA_CODEC_LIST_H
#define KESTRIX_MEDIA_CODEC_LIST_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kestrix::media {

using SizePair = std::pair<int32_t, int32_t>;

struct VideoCodec {
  std::string fourcc;
  std::string name;
  unsigned kind = 0;
  std::string output;             // "RGB", "unknown", a small number or a FourCC
  std::vector<int> depths;        // of 8, 16, 24, 32
  std::vector<std::string> flags; // "configure", "quality", "kept-open", ...
  unsigned defaultQuality = 0;
  unsigned defaultKeyFrameRate = 0;
  SizePair minSize, maxSize;
  bool fixedFormat = false;
  SizePair rate;                  // numerator, denominator
  std::vector<std::string> compatible;
};

struct AudioRate {
  uint32_t rate = 0;
  bool mono = false, stereo = false;
};

// The driver as a user knows it; both names empty when the system gives none.
struct AudioDriver {
  bool known = false;
  std::string shortName, longName;
};

struct AudioCodec {
  std::string tag;  // "0x0055"
  std::string name;
  AudioDriver driver;
  std::vector<AudioRate> rates;
};

// Compressors the library hands over open are closed here: nothing stays open.
std::vector<VideoCodec> ListVideoCodecs();
// kSystem (ENOMEM) when the host memory for the list cannot be had.
std::vector<AudioCodec> ListAudioCodecs();

}  // namespace kestrix::media

#endif
