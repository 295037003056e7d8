// Images coded under the writer's coder policy, through the internal frame writer the
// exports share: the cases and the stream they make, for the tests that read them back.
#ifndef KX_TESTS_GIF_CODER_POLICY_CASES_H
#define KX_TESTS_GIF_CODER_POLICY_CASES_H

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "gif/frame_writer.h"
#include "gif/gif_builder.h"
#include "kestrix.h"

namespace kx::test {

struct PolicyCase {
  std::string name;
  Indices image;
  int depth;  // the palette's and the pixels' storage
  gif::CoderPolicy policy;
  bool interlaced = false;
  std::vector<uint8_t> alternative;  // empty, or what each pixel may be sent as instead

  int Root() const { return std::clamp(policy.minimumCodeSize ? policy.minimumCodeSize : depth, 2, 8); }

  // What a decoder must give back: every pixel, a pixel past the code size's roots as
  // its last root.
  std::vector<uint8_t> Expected() const { return Clamped(image.values); }

  // Whether a decoder's pixels are those expected, or their alternatives where given.
  bool Accepts(const std::vector<uint8_t>& decoded) const {
    const std::vector<uint8_t> own = Expected(), other = alternative.empty() ? own : Clamped(alternative);
    if (decoded.size() != own.size()) return false;
    for (size_t i = 0; i < own.size(); ++i)
      if (decoded[i] != own[i] && decoded[i] != other[i]) return false;
    return true;
  }

 private:
  std::vector<uint8_t> Clamped(std::vector<uint8_t> values) const {
    for (uint8_t& v : values) v = uint8_t(std::min(int(v), (1 << Root()) - 1));
    return values;
  }
};

inline PolicyCase Case(const std::string& name, Indices image, int depth, gif::CoderPolicy policy,
                       bool interlaced = false) {
  return {name, std::move(image), depth, policy, interlaced, {}};
}

// Text-like rows of two colours, scrolled a line from the frame before; where a pixel
// equals the one above it by a line it is 2 (a writer's transparent index over an
// unchanged pixel) and may be sent as its own value instead.
inline PolicyCase ScrolledText(const std::string& name, int width, int height, gif::CoderPolicy policy) {
  constexpr int kLine = 6;
  Indices image = Noise(width, height + kLine, 1, 21);
  PolicyCase c = Case(name, {width, height, {}}, 8, policy);
  c.image.values.assign(image.values.begin() + std::ptrdiff_t(width) * kLine, image.values.end());
  c.alternative = c.image.values;
  for (size_t i = 0; i < c.alternative.size(); ++i)
    if (c.alternative[i] == image.values[i]) c.image.values[i] = 2;
  return c;
}

// Noise, then its first rows again: the table fills on the noise, and the rows that
// follow are coded in the strings it holds.
inline Indices NoiseTwice(int width, int rows, int again, uint32_t seed) {
  Indices image = Noise(width, rows + again, 8, seed);
  std::copy_n(image.values.begin(), size_t(width) * again, image.values.begin() + std::ptrdiff_t(width) * rows);
  return image;
}

// Noise of the low half of the palette above noise of the high half: a table filled on
// the first is of no use for the second.
inline Indices TwoHalves(int width, int topRows, int bottomRows) {
  Indices image = Noise(width, topRows + bottomRows, 7, 5);
  for (size_t i = size_t(width) * topRows; i < image.values.size(); ++i) image.values[i] |= 0x80;
  return image;
}

inline std::vector<PolicyCase> PolicyCases() {
  const gif::CoderPolicy keep = {gif::FullTable::kKeepWhileItPays, 0};
  auto sized = [&](int codeSize) { return gif::CoderPolicy{gif::FullTable::kKeepWhileItPays, codeSize}; };
  return {
      Case("noise-fills-the-table-again-and-again", Noise(400, 300, 8, 77), 8, keep),
      Case("rows-again-keep-the-full-table", NoiseTwice(100, 40, 4, 3), 8, keep),
      Case("kept-table-cleared-when-it-stops-paying", TwoHalves(100, 50, 40), 8, keep),
      Case("code-size-below-the-depth", Noise(150, 100, 4, 8), 8, sized(4)),
      Case("pixels-past-the-roots-sent-as-the-last", Noise(60, 40, 8, 2), 8, sized(3)),
      Case("interlaced", Noise(300, 200, 8, 12), 8, keep, true),
      Case("depth-2-packed", Noise(300, 200, 2, 13), 2, keep),
      Case("depth-5-fills-the-table", Noise(300, 200, 5, 14), 5, sized(5)),
      Case("one-pixel", Noise(1, 1, 8, 15), 8, sized(2)),
      ScrolledText("alternatives", 120, 90, sized(2)),
      ScrolledText("alternatives-fill-the-table", 500, 400, sized(2)),
      ScrolledText("alternatives-at-depth-8", 120, 90, keep),
  };
}

// A stream of one frame: the header through the export, the frame through the internal
// writer under the case's policy.
inline std::vector<uint8_t> PolicyGif(const PolicyCase& c, const gif::CoderPolicy& policy) {
  std::vector<uint8_t> buffer(size_t(c.image.width) * c.image.height * 2 + 4096);
  uint8_t* at = buffer.data();
  uint8_t* const limit = buffer.data() + buffer.size();
  const std::vector<uint8_t> palette = Palette(c.depth);
  if (AddGIFHeader(&at, limit, c.image.width, c.image.height, c.depth, 0, nullptr, 1, palette.data(),
                   int32_t(palette.size() / 4)) != KX_GIF_OK)
    return {};
  const Packed packed = Pack(c.image, c.depth);
  const Packed alternative =
      c.alternative.empty() ? Packed() : Pack({c.image.width, c.image.height, c.alternative}, c.depth);
  const gif::FrameParams frame = {c.image.width, c.image.height, c.depth, c.interlaced, -1, 0, 0, 0, 0, nullptr,
                                  packed.bytes.data(), packed.rowBytes,
                                  c.alternative.empty() ? nullptr : alternative.bytes.data()};
  gif::OutputCursor out(at, limit);
  if (gif::WriteFrame(out, frame, policy) != KX_GIF_OK) return {};
  AddGIF89aTrailer(buffer.data(), int32_t(at - buffer.data()));
  return std::vector<uint8_t>(buffer.data(), at + 1);
}

}  // namespace kx::test

#endif
