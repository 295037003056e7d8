"""Reads a GIF with Pillow and prints what the interop test compares, one line each:
   screen WIDTH HEIGHT
   palette HEX            (the global colour table, 3 bytes an entry)
   loop N | loop none
   comment HEX | comment none
   frame X0 Y0 X1 Y1 BOX_HEX CANVAS_HEX
BOX_HEX is the frame's own rectangle of palette indices, CANVAS_HEX the whole picture
after the frame is drawn over the ones before it."""
import sys

from PIL import GifImagePlugin, Image

# Frames that share the global colour table stay palette images.
GifImagePlugin.LOADING_STRATEGY = GifImagePlugin.LoadingStrategy.RGB_AFTER_DIFFERENT_PALETTE_ONLY

with Image.open(sys.argv[1]) as im:
    print("screen", im.size[0], im.size[1])
    print("palette", bytes(im.global_palette.palette).hex() if im.global_palette else "")
    print("loop", im.info["loop"] if "loop" in im.info else "none")
    print("comment", im.info["comment"].hex() if "comment" in im.info else "none")
    for index in range(im.n_frames):
        im.seek(index)
        im.load()
        if im.mode != "P":
            sys.exit("frame %d is %s, not a palette image" % (index, im.mode))
        box = im.dispose_extent
        print("frame", *box, im.crop(box).tobytes().hex(), im.tobytes().hex())
