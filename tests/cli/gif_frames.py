"""Pillow's reading of a GIF held against the source frames.

usage: gif_frames.py GIF SOURCE.rgba WIDTH HEIGHT
Prints JSON: the frame count and, over all frames, the largest mean absolute error of
each channel (red, green, blue) and the largest error of any pixel."""
import json
import sys

from PIL import Image, ImageSequence

gif, source, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
frame_bytes = width * height * 4
with open(source, "rb") as f:
    data = f.read()
sources = [data[i:i + frame_bytes] for i in range(0, len(data), frame_bytes)]

means = [0.0, 0.0, 0.0]
largest = 0
count = 0
with Image.open(gif) as im:
    for k, frame in enumerate(ImageSequence.Iterator(im)):
        got = frame.convert("RGBA").tobytes()
        want = sources[k]
        for c in range(3):
            diffs = [abs(got[i] - want[i]) for i in range(c, frame_bytes, 4)]
            means[c] = max(means[c], sum(diffs) / len(diffs))
            largest = max(largest, max(diffs))
        count += 1
print(json.dumps({"frames": count, "mean": means, "max": largest}))
