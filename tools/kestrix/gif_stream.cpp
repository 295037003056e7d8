#include "gif_stream.h"

#include <algorithm>

#include "command_error.h"

namespace kxcli {

namespace {

// The header writer wants this much room; a frame writer wants more than this.
constexpr size_t kWriterRoom = 1024;
constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kCommentLabel = 0xFE;
constexpr size_t kMaxSubBlock = 255;

// Depths 1 to 4 read packed pixels, the first in the most significant bits; 5 to 8 read
// one byte a pixel, as the offscreen holds them.
int StorageBits(int depth) { return depth == 1 ? 1 : depth == 2 ? 2 : depth <= 4 ? 4 : 8; }

std::string ResultText(int32_t result) {
  return result == KX_GIF_FAILED ? "no memory for the code table" : "result " + std::to_string(result);
}

}  // namespace

int DepthForColours(size_t colours) {
  int depth = 1;
  while ((size_t(1) << depth) < colours) ++depth;
  return depth;
}

GifStream::GifStream(const StreamHeader& header)
    : width_(header.width), height_(header.height), depth_(header.depth) {
  EnsureRoom(kWriterRoom);
  uint8_t* write = buffer_.data();
  const int32_t result =
      AddGIFHeader(&write, buffer_.data() + buffer_.size(), width_, height_, depth_, header.background, nullptr,
                   header.loops, header.palette.data(), int32_t(header.palette.size() / 4));
  if (result != KX_GIF_OK) throw WorkError("writing the GIF header failed: " + ResultText(result));
  used_ = size_t(write - buffer_.data());
  // The library's comment extension carries two bytes; a comment of any length is
  // written here as sub-blocks of its own, in the same place in the stream.
  if (!header.comment.empty()) WriteComment(header.comment);
}

GifStream::GifStream(int width, int height, int depth) : width_(width), height_(height), depth_(depth) {}

void GifStream::Append(const GifStream& frames) {
  EnsureRoom(frames.used_);
  std::copy_n(frames.buffer_.data(), frames.used_, buffer_.data() + used_);
  used_ += frames.used_;
}

void GifStream::EnsureRoom(size_t bytes) {
  if (buffer_.size() - used_ >= bytes) return;
  buffer_.resize(std::max(buffer_.size() * 2, used_ + bytes));
}

void GifStream::WriteComment(const std::string& comment) {
  EnsureRoom(comment.size() + comment.size() / kMaxSubBlock + 4);
  uint8_t* out = buffer_.data() + used_;
  *out++ = kExtensionIntroducer;
  *out++ = kCommentLabel;
  for (size_t at = 0; at < comment.size(); at += kMaxSubBlock) {
    const size_t n = std::min(kMaxSubBlock, comment.size() - at);
    *out++ = uint8_t(n);
    out = std::copy_n(reinterpret_cast<const uint8_t*>(comment.data()) + at, n, out);
  }
  *out++ = 0;  // block terminator
  used_ = size_t(out - buffer_.data());
}

const uint8_t* GifStream::PackedPixels(const Offscreen& frame, int& rowBytes) {
  const int bits = StorageBits(depth_);
  if (bits == 8) {
    rowBytes = frame.rowBytes;
    return frame.bits;
  }
  const int per_byte = 8 / bits;
  rowBytes = (frame.width + per_byte - 1) / per_byte;
  packed_.assign(size_t(rowBytes) * size_t(frame.height), 0);
  for (int y = 0; y < frame.height; ++y) {
    const uint8_t* in = frame.bits + size_t(y) * size_t(frame.rowBytes);
    uint8_t* out = packed_.data() + size_t(y) * size_t(rowBytes);
    for (int x = 0; x < frame.width; ++x) {
      const int shift = 8 - bits * (x % per_byte + 1);
      out[x / per_byte] |= uint8_t((in[x] & ((1 << bits) - 1)) << shift);
    }
  }
  return packed_.data();
}

void GifStream::AddFrame(const Offscreen& frame, const Rect* area, int delay, int disposal, int transparentIndex) {
  int row_bytes = 0;
  const uint8_t* pixels = PackedPixels(frame, row_bytes);
  // A frame rarely codes to more than its pixel count; the writer says when it needs more.
  size_t room = std::max(kWriterRoom * 2, size_t(frame.width) * size_t(frame.height) / 2);
  for (;;) {
    EnsureRoom(room);
    uint8_t* write = buffer_.data() + used_;
    const int32_t result = EncodeGIF(&write, buffer_.data() + buffer_.size(), width_, height_, depth_, 0,
                                     transparentIndex, disposal, delay, 0, 0, area, pixels, row_bytes);
    if (result == KX_GIF_OK) {
      used_ = size_t(write - buffer_.data());
      return;
    }
    if (result != KX_GIF_BUFFER_FULL && result != KX_GIF_NO_ROOM)
      throw WorkError("encoding a GIF frame failed: " + ResultText(result));
    room = (buffer_.size() - used_) * 2;
  }
}

std::vector<uint8_t> GifStream::Finish() {
  EnsureRoom(1);
  AddGIF89aTrailer(buffer_.data(), int32_t(used_));
  ++used_;
  buffer_.resize(used_);
  return std::move(buffer_);
}

}  // namespace kxcli
