// giflib's reading of a GIF, composed the way a viewer shows it (each image over the
// last screen, transparent pixels leaving what was there, disposal 2 clearing the
// image's area afterwards), and the screen shown at given times.
#ifndef KESTRIX_TESTS_MEDIA_GIF_DECODER_H
#define KESTRIX_TESTS_MEDIA_GIF_DECODER_H

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kxtest {

struct Screens {
  int width = 0, height = 0;
  int depth = 0;                           // bits of the global colour table
  std::vector<std::vector<uint8_t>> rgba;  // screen after each image; alpha 0 where nothing shows
  std::vector<int> delays;                 // hundredths of a second
  std::vector<bool> whole;                 // the image covered the whole screen
  std::vector<bool> local;                 // the image carried a colour table of its own
  std::string comment;                     // every comment extension, in order
};

inline void AppendComments(const ExtensionBlock* blocks, int count, std::string& comment) {
  for (int e = 0; e < count; ++e)
    if (blocks[e].Function == COMMENT_EXT_FUNC_CODE)
      comment.append(reinterpret_cast<const char*>(blocks[e].Bytes), size_t(blocks[e].ByteCount));
}

inline int ReadFromMemory(GifFileType* gif, GifByteType* out, int size) {
  auto* in = static_cast<std::pair<const uint8_t*, size_t>*>(gif->UserData);
  const size_t n = std::min(size_t(size), in->second);
  std::memcpy(out, in->first, n);
  in->first += n, in->second -= n;
  return int(n);
}

inline Screens DecodeGif(const std::vector<uint8_t>& bytes) {
  Screens s;
  std::pair<const uint8_t*, size_t> input(bytes.data(), bytes.size());
  int error = 0;
  GifFileType* gif = DGifOpen(&input, ReadFromMemory, &error);
  if (!gif) {
    ADD_FAILURE() << "giflib cannot open the GIF: " << GifErrorString(error);
    return s;
  }
  if (DGifSlurp(gif) != GIF_OK) {
    ADD_FAILURE() << "giflib cannot read the GIF: " << GifErrorString(gif->Error);
    DGifCloseFile(gif, &error);
    return s;
  }
  s.width = gif->SWidth, s.height = gif->SHeight;
  s.depth = gif->SColorMap ? gif->SColorMap->BitsPerPixel : 0;
  std::vector<uint8_t> screen(size_t(s.width) * s.height * 4, 0);
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif, i, &gcb);
    AppendComments(image.ExtensionBlocks, image.ExtensionBlockCount, s.comment);
    const GifImageDesc& desc = image.ImageDesc;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    for (int y = 0; y < desc.Height; ++y)
      for (int x = 0; x < desc.Width; ++x) {
        const int index = image.RasterBits[size_t(y) * desc.Width + x];
        if (index == gcb.TransparentColor) continue;
        uint8_t* p = &screen[(size_t(desc.Top + y) * s.width + desc.Left + x) * 4];
        const GifColorType c = map->Colors[index];
        p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue, p[3] = 255;
      }
    s.rgba.push_back(screen);
    s.delays.push_back(gcb.DelayTime);
    s.local.push_back(desc.ColorMap != nullptr);
    s.whole.push_back(desc.Left == 0 && desc.Top == 0 && desc.Width == s.width && desc.Height == s.height);
    if (gcb.DisposalMode == DISPOSE_BACKGROUND)
      for (int y = 0; y < desc.Height; ++y)
        std::memset(&screen[(size_t(desc.Top + y) * s.width + desc.Left) * 4], 0, size_t(desc.Width) * 4);
  }
  AppendComments(gif->ExtensionBlocks, gif->ExtensionBlockCount, s.comment);
  DGifCloseFile(gif, &error);
  return s;
}

inline Screens DecodeGifFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) ADD_FAILURE() << "cannot read " << path;
  return DecodeGif(bytes);
}

// The screen shown when source frame k of count starts, at fps frames a second.
inline std::vector<std::vector<uint8_t>> AtFrameTimes(const Screens& s, size_t count, double fps) {
  std::vector<std::vector<uint8_t>> out;
  size_t image = 0;
  long image_end = s.delays.empty() ? 0 : s.delays[0];
  for (size_t k = 0; k < count && !s.rgba.empty(); ++k) {
    const long t = std::lround(double(k) * 100 / fps);
    while (t >= image_end && image + 1 < s.rgba.size()) image_end += s.delays[++image];
    out.push_back(s.rgba[image]);
  }
  return out;
}

}  // namespace kxtest

#endif
