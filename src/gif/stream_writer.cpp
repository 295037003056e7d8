/*
 * Writes the opening bytes of a GIF89a stream and its closing trailer byte. WriteStreamHeader
 * checks the room once, then its helpers store through the shared cursor without further tests, so
 * a new field must fit that one check. The colour table has to follow the screen descriptor
 * directly, since the descriptor announces it. WriteTrailer bypasses the cursor and takes a buffer
 * and position instead.
 */
#include "gif/stream_writer.h"

#include <cstddef>

#include "gif/gif_format.h"

namespace kx::gif {
namespace {

constexpr char kSignature[] = "GIF89a";
constexpr uint8_t kNoAspectRatio = 0;

// The NETSCAPE2.0 application extension that asks viewers to repeat the animation.
constexpr char kLoopingApplication[] = "NETSCAPE2.0";
constexpr uint8_t kApplicationBlockSize = 11;
constexpr uint8_t kLoopingSubBlockSize = 3;
constexpr uint8_t kLoopingSubBlockId = 1;
constexpr int32_t kPlayOnce = 1;

constexpr uint8_t kCommentLength = 2;
constexpr int kPaletteEntryBytes = 4;

void WriteScreenDescriptor(OutputCursor& out, const StreamHeader& header) {
  out.PutBytes(kSignature, sizeof kSignature - 1);
  out.PutLittle16(uint32_t(header.width));
  out.PutLittle16(uint32_t(header.height));
  // The low bits hold depth - 1, from which a reader derives 2^depth entries: depth 8 stores 7 for
  // 256. Depth must be 1 to 8.
  out.Put(uint8_t(kGlobalTableFlags | (header.depth - 1)));
  out.Put(header.background);
  out.Put(kNoAspectRatio);
}

// 2^depth entries; those the palette does not give are black.
void WriteGlobalColourTable(OutputCursor& out, const StreamHeader& header) {
  const int32_t entries = 1 << header.depth;
  const int32_t given = header.palette ? header.paletteCount : 0;
  for (int32_t i = 0; i < entries; ++i) {
    if (i < given) {
      // Steps by four bytes but copies three, dropping each entry's unused last byte.
      out.PutBytes(header.palette + i * kPaletteEntryBytes, 3);
    } else {
      const uint8_t black[3] = {0, 0, 0};
      out.PutBytes(black, 3);
    }
  }
}

void WriteLoopingExtension(OutputCursor& out, int32_t loops) {
  out.Put(kExtensionIntroducer);
  out.Put(kApplicationLabel);
  out.Put(kApplicationBlockSize);
  out.PutBytes(kLoopingApplication, kApplicationBlockSize);
  out.Put(kLoopingSubBlockSize);
  out.Put(kLoopingSubBlockId);
  // Only the low 16 bits are kept, so 65536 is sent as 0, which viewers take as endless.
  out.PutLittle16(uint32_t(loops));
  out.Put(kBlockTerminator);
}

// The comment sub-block always holds the comment's bytes 1 and 2; byte 0 is not sent.
void WriteCommentExtension(OutputCursor& out, const uint8_t* comment) {
  out.Put(kExtensionIntroducer);
  out.Put(kCommentLabel);
  out.Put(kCommentLength);
  out.Put(comment[1]);
  out.Put(comment[2]);
  out.Put(kBlockTerminator);
}

}  // namespace

int32_t WriteStreamHeader(OutputCursor& out, const StreamHeader& header) {
  // At most 13 + 768 + 19 + 6 bytes follow, all within this room.
  if (out.Room() < kRequiredRoom) return kBufferFull;
  WriteScreenDescriptor(out, header);
  WriteGlobalColourTable(out, header);
  if (header.loops != kPlayOnce) WriteLoopingExtension(out, header.loops);
  if (header.comment) WriteCommentExtension(out, header.comment);
  return kOk;
}

void WriteTrailer(uint8_t* buffer, int32_t position) {
  // A null buffer writes nothing; otherwise position must lie inside it.
  if (buffer) buffer[position] = kTrailer;
}

}  // namespace kx::gif
