#!/usr/bin/env python3
"""Makes the AVI files of another writer that the tests work on, with FFmpeg:
av.avi, a small file with a video and an audio stream; tiny.avi, five MJPEG frames and
nothing else, whose few packets leave FFmpeg's resync scan most ready to take stray
bytes after the media for a packet; and odml.avi, the first file
with an OpenDML "AVIX" extension form after the first form that carries copies of its
frames (FFmpeg opens such a form only after a gigabyte of media, so the form is built
here around the real frames)."""
import os
import struct
import subprocess
import sys


def chunk(cid, data):
    pad = b"\0" if len(data) & 1 else b""
    return cid + struct.pack("<I", len(data)) + data + pad


def media_chunks(avi):
    """The chunks inside the first form's movi list."""
    pos = 12
    end = 8 + struct.unpack_from("<I", avi, 4)[0]
    while pos < end:
        cid, size = avi[pos:pos + 4], struct.unpack_from("<I", avi, pos + 4)[0]
        if cid == b"LIST" and avi[pos + 8:pos + 12] == b"movi":
            inner, inner_end = pos + 12, pos + 8 + size
            chunks = []
            while inner < inner_end:
                sub = struct.unpack_from("<I", avi, inner + 4)[0]
                chunks.append(avi[inner:inner + 8 + sub + (sub & 1)])
                inner += 8 + sub + (sub & 1)
            return chunks
        pos += 8 + size + (size & 1)
    raise SystemExit("no movi list")


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    av = os.path.join(out, "av.avi")
    subprocess.run(["ffmpeg", "-v", "error", "-y",
                    "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1",
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=1",
                    "-c:v", "mpeg4", "-c:a", "pcm_s16le", av], check=True)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10",
                    "-t", "0.5", "-c:v", "mjpeg", os.path.join(out, "tiny.avi")], check=True)
    with open(av, "rb") as f:
        avi = f.read()
    movi = chunk(b"LIST", b"movi" + b"".join(media_chunks(avi)))
    avix = chunk(b"RIFF", b"AVIX" + movi)
    with open(os.path.join(out, "odml.avi"), "wb") as f:
        f.write(avi + avix)


main()
