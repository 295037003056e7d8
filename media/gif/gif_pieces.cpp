#include "gif_pieces.h"

#include <algorithm>

#include "gif/frame_writer.h"
#include "gif/gif_format.h"
#include "kestrix/media/error.h"

namespace kestrix::media::gif {

namespace {

using kx::gif::kCommentLabel;
using kx::gif::kExtensionIntroducer;
using kx::gif::kGraphicControlLabel;
using kx::gif::kMaxSubBlock;

// The header writer wants this much room; a frame writer wants more than this.
constexpr size_t kWriterRoom = kx::gif::kRequiredRoom;
constexpr size_t kDelayOffset = 4;  // in the graphic control extension
using kx::gif::kImageSeparator;
constexpr size_t kDescriptorBytes = 10;  // its packed byte last
constexpr uint8_t kLocalTableFlag = 0x80;  // in the packed byte, over depth - 1
// LZW never sends a code wider than kMaxCodeWidth bits, and sends at most one code a
// pixel plus the clear and end codes and a clear each time the table fills (at depth 8,
// the most codes a string takes, after the codes from 258 up to kMaxCodes); sub-blocks
// carry 253 bytes or more each behind a length byte.
constexpr size_t kMaxCodeBits = kx::gif::kMaxCodeWidth;
constexpr size_t kLeastCodesBetweenClears = kx::gif::kMaxCodes - kx::gif::FirstStringCode(kx::gif::kMaxDepth);
constexpr size_t kLeastSubBlock = 253;
constexpr size_t kFramePieces = 8 + 10 + 2;  // control extension, descriptor, code size, terminator

size_t WorstCaseBytes(size_t pixels) {
  const size_t codes = pixels + 3 + pixels / kLeastCodesBetweenClears;
  const size_t data = (codes * kMaxCodeBits + 7) / 8;
  return kWriterRoom + kFramePieces + data + data / kLeastSubBlock + 1;
}

[[noreturn]] void Refused(const char* what, int32_t result) {
  throw Error(ErrorKind::kFormat, std::string("the library's GIF writer refused ") + what + " (result " +
                                      std::to_string(result) + ")");
}

void AppendComment(std::vector<uint8_t>& out, const std::string& comment) {
  out.push_back(kExtensionIntroducer);
  out.push_back(kCommentLabel);
  for (size_t at = 0; at < comment.size(); at += kMaxSubBlock) {
    const size_t n = std::min(kMaxSubBlock, comment.size() - at);
    out.push_back(uint8_t(n));
    out.insert(out.end(), comment.begin() + std::ptrdiff_t(at), comment.begin() + std::ptrdiff_t(at + n));
  }
  out.push_back(0);  // block terminator
}

// The LZW code size a frame needs: the bits of the largest index it sends. A frame whose
// area uses only the palette's first entries codes its roots in fewer bits, a saving
// of about one bit a code for each halving.
int CodeSizeFor(const FrameCoding& frame, const Rect& area) {
  uint8_t largest = frame.transparentIndex > 0 ? uint8_t(frame.transparentIndex) : 0;
  for (int y = area.top; y < area.bottom; ++y) {
    const uint8_t* row = frame.indices + size_t(y) * size_t(frame.width);
    for (int x = area.left; x < area.right; ++x) largest = std::max(largest, row[x]);
  }
  return DepthForColours(size_t(largest) + 1);
}

}  // namespace

int DepthForColours(size_t colours) {
  int depth = 1;
  while ((size_t(1) << depth) < colours) ++depth;
  return depth;
}

std::vector<uint8_t> HeaderBytes(const StreamHeader& header) {
  std::vector<uint8_t> out(kWriterRoom);
  uint8_t* write = out.data();
  const int32_t result =
      AddGIFHeader(&write, out.data() + out.size(), header.width, header.height, header.depth, header.background,
                   nullptr, header.loops, header.palette.data(), int32_t(header.palette.size() / 4));
  if (result != KX_GIF_OK) Refused("the header", result);
  out.resize(size_t(write - out.data()));
  // The library's comment extension carries two bytes; a comment of any length is
  // written here as sub-blocks of its own, in the same place in the stream.
  if (!header.comment.empty()) AppendComment(out, header.comment);
  return out;
}

kx::gif::CoderPolicy FramePolicy(const FrameCoding& frame) {
  const Rect whole{0, 0, frame.width, frame.height};
  const int code_size = frame.codeSize ? frame.codeSize : CodeSizeFor(frame, frame.area ? *frame.area : whole);
  return {kx::gif::FullTable::kKeepWhileItPays, code_size};
}

std::vector<uint8_t> FrameBytes(const FrameCoding& frame, std::vector<uint8_t>& scratch) {
  const size_t room = WorstCaseBytes(size_t(frame.width) * size_t(frame.height));
  if (scratch.size() < room) scratch.resize(room);
  const Rect whole{0, 0, frame.width, frame.height};
  const Rect& area = frame.area ? *frame.area : whole;
  // The frames hold a byte a pixel: the coder reads them as they are, whatever the
  // code size (storage depth 8).
  const kx::gif::FrameParams params = {frame.width, frame.height, kx::gif::kMaxDepth, false,
                                       frame.transparentIndex, frame.disposal, 0, frame.left, frame.top, &area,
                                       frame.indices, frame.width, frame.alternative};
  const kx::gif::CoderPolicy policy = FramePolicy(frame);
  uint8_t* write = scratch.data();
  kx::gif::OutputCursor out(write, scratch.data() + room);
  const int32_t result = kx::gif::WriteFrame(out, params, policy);
  if (result == KX_GIF_FAILED) throw std::bad_alloc();
  if (result != KX_GIF_OK) Refused("a frame", result);
  return std::vector<uint8_t>(scratch.data(), write);
}

void AddLocalTable(std::vector<uint8_t>& frame, const std::vector<uint8_t>& palette, int depth) {
  // The table follows the image descriptor, after the extensions before it.
  size_t at = 0;
  while (at + 2 < frame.size() && frame[at] == kExtensionIntroducer) {
    at += 2;
    while (at < frame.size() && frame[at] != 0) at += size_t(frame[at]) + 1;
    ++at;
  }
  if (at + kDescriptorBytes > frame.size() || frame[at] != kImageSeparator)
    throw Error(ErrorKind::kFormat, "a coded frame without an image descriptor");
  frame[at + kDescriptorBytes - 1] |= uint8_t(kLocalTableFlag | (depth - 1));
  std::vector<uint8_t> table(size_t(3) << depth, 0);
  for (size_t i = 0; i < table.size() / 3 && i * 4 + 2 < palette.size(); ++i)
    for (size_t c = 0; c < 3; ++c) table[i * 3 + c] = palette[i * 4 + c];
  frame.insert(frame.begin() + std::ptrdiff_t(at + kDescriptorBytes), table.begin(), table.end());
}

void SetFrameDelay(std::vector<uint8_t>& frame, int delay) {
  if (frame.size() < kDelayOffset + 2 || frame[0] != kExtensionIntroducer || frame[1] != kGraphicControlLabel) return;
  const int clamped = std::clamp(delay, 0, kx::gif::kMaxDelay);
  frame[kDelayOffset] = uint8_t(clamped);
  frame[kDelayOffset + 1] = uint8_t(clamped >> 8);
}

std::vector<uint8_t> TrailerBytes() {
  std::vector<uint8_t> out(1);
  AddGIF89aTrailer(out.data(), 0);
  return out;
}

}  // namespace kestrix::media::gif
