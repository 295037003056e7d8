"""Kestrix for Python: animated GIFs from NumPy frames, AVI metadata edited in place.

    import kestrix, numpy as np
    frames = np.zeros((30, 120, 160, 3), np.uint8)   # (N, height, width, 3 or 4)
    kestrix.write_gif("out.gif", frames, fps=15)
    kestrix.write_gif("clip.gif", "clip.mp4", fps=15, width=480, start=3, duration=4)
    for time, frame in kestrix.read_video("clip.mp4", width=320):   # seconds, (H, W, 3)
        ...

    clip = kestrix.AviFile("clip.avi")
    clip.set(timecode="01:00:00:00", comment="take 3")

Errors are kestrix.Error: FormatError for files the engines refuse, OSError (with
errno) for failed system calls, ValueError and TypeError for bad arguments, BusyError
when another editor holds an AVI file and wait=False.
"""

import builtins
import collections
import os
import sys
import warnings

import numpy as np

from ._kestrix import (BusyError, Error, FormatError, OSError, TypeError, ValueError, _AviFile, _GifWriter,
                       _OutputFile, codecs)

try:  # a build without FFmpeg's libraries reads no video files
    from ._kestrix import _VideoReader
except ImportError:
    _VideoReader = None

__all__ = ["write_gif", "encode_gif", "read_video", "GifWriter", "AviFile", "Chunk", "codecs", "Error",
           "FormatError", "OSError", "ValueError", "TypeError", "BusyError"]

# The options that choose a video's frames, as against the GIF writer's.
_VIDEO_OPTIONS = ("width", "height", "crop", "start", "duration", "end")

_FRAME_CHANNELS = (3, 4)


def _type_name(value):
    return type(value).__name__


def _pillow_image(value):
    image_module = sys.modules.get("PIL.Image")
    return image_module is not None and isinstance(value, image_module.Image)


def _frame_array(frame):
    """One frame as an (H, W, 3|4) array; Pillow images become RGB, or RGBA when they
    carry transparency. The shape and dtype are checked by the writer."""
    if _pillow_image(frame):
        has_alpha = frame.mode in ("RGBA", "LA", "PA", "RGBa", "La") or "transparency" in frame.info
        return np.asarray(frame.convert("RGBA" if has_alpha else "RGB"))
    if isinstance(frame, np.ndarray):
        return frame
    if hasattr(frame, "__array__"):
        return np.asarray(frame)
    try:
        return np.asarray(memoryview(frame))  # a buffer of any layout
    except builtins.TypeError:
        pass
    raise TypeError("a frame must be a numpy.ndarray of uint8, shape (height, width, 3 or 4), a buffer of "
                    "that shape, or a Pillow image, not " + _type_name(frame))


def _frame_iterator(frames):
    if isinstance(frames, np.ndarray):
        if frames.dtype != np.uint8:
            raise TypeError(f"frames must have dtype uint8, not {frames.dtype}")
        if frames.ndim != 4 or frames.shape[3] not in _FRAME_CHANNELS:
            raise ValueError(f"frames must have shape (N, height, width, 3 or 4), not {frames.shape}")
        return iter(frames)
    if isinstance(frames, (str, bytes, bytearray)) or _pillow_image(frames):
        raise TypeError("frames must be a uint8 array (N, height, width, 3 or 4) or an iterable of frames, "
                        "not " + _type_name(frames))
    try:
        return iter(frames)
    except builtins.TypeError:
        raise TypeError("frames must be a uint8 array (N, height, width, 3 or 4) or an iterable of frames, "
                        "not " + _type_name(frames)) from None


class _FileTarget:
    """A GIF written to an open binary file (anything with write(bytes))."""

    def __init__(self, file):
        self.write = file.write

    def commit(self):
        pass

    def discard(self):
        pass


def _target(file):
    if isinstance(file, (str, bytes, os.PathLike)):
        return _OutputFile(file)
    if callable(getattr(file, "write", None)):
        return _FileTarget(file)
    raise TypeError("file must be a path or a binary file opened for writing, not " + _type_name(file))


class GifWriter:
    """Writes an animated GIF frame by frame, without holding the frames.

        with kestrix.GifWriter("out.gif", 640, 360, fps=25) as gif:
            for frame in frames:          # (360, 640, 3 or 4) uint8 arrays or Pillow images
                gif.add(frame)

    file is a path (written whole or not at all) or a binary file; width and height are
    1 to 65535. The options, each with its default, are those of the kestrix command:

      fps=10.0                 frames a second, above 0, at most 100
      delay=None               hundredths of a second a frame, 0 to 65535, in place of fps
      loop=0                   0 to 65535: 0 repeats without end, 1 plays once
      colors=256               the palette's size, 2 to 256
      dither='diffusion'       "none", "ordered" or "diffusion" (over what changed only)
      transparency='threshold' "none", "threshold" or "dithered"
      comment=''               a comment stored in the GIF; '' for none
      pix_fmt='rgba'           "rgba" or "bgra" (OpenCV's order); the alpha is optional
      palette_frames=None      at least 1: each scene's palette from its first N frames, the rest streamed
      background=(0, 0, 0)     red, green, blue, each 0 to 255, under alpha with transparency "none"
      alpha_threshold=128      0 to 255: alpha below it is transparent with "threshold"
      diff=True                code only the rectangle that changed
      threads=0                0 to 16; 0 is one a processor the process may use
      lossy=0                  0 to 100: more error allowed where it makes the file smaller
      max_size=None            at least 1 byte, given without a lossy level or palette frames: the
                               GIF fits in this many bytes, the lossy level, the colours and
                               the dither chosen by trial encodes of every frame (see
                               size_choice)

    Frames are quantised and coded without the interpreter lock: writers on several
    threads run at once. The file (or sink) may read progress while it is written to, but
    must not call add(), close() or abort(): they raise RuntimeError there.
    """

    def __init__(self, file, width, height, **options):
        self._target = _target(file)
        try:
            self._writer = _GifWriter(self._target.write, width, height, **options)
        except builtins.BaseException:
            self._target.discard()
            raise
        self._open = True

    @property
    def width(self):
        """The frames' width in pixels."""
        return self._writer.width

    @property
    def height(self):
        """The frames' height in pixels."""
        return self._writer.height

    @property
    def progress(self):
        """(frames added, frames written to the file)."""
        return self._writer.progress

    @property
    def size_choice(self):
        """(lossy, colors, bytes, dither) that max_size chose, once closed; None without max_size."""
        return self._writer.size_choice

    def add(self, frame):
        """Adds a (height, width, 3 or 4) uint8 frame or a Pillow image of the GIF's size."""
        self._check_open()
        self._writer.add(_frame_array(frame))

    def _add_video(self, reader, fps):
        self._check_open()
        self._writer.add_video(reader, fps or 0.0)

    def close(self):
        """Writes what is left and completes the file. At least one frame is needed."""
        self._check_open()
        try:
            self._writer.finish()
            self._target.commit()
        except builtins.BaseException:
            self.abort()
            raise
        self._open = False

    def abort(self):
        """Stops without a GIF: a path is left as it was before."""
        if self._open and self._writer.in_call:
            raise RuntimeError("GifWriter.abort() was called from inside the writer's own sink: a sink may "
                               "read progress, but must not add frames to or close the writer that calls it")
        if self._open:
            self._open = False
            self._target.discard()

    def __del__(self):
        # A writer dropped without close() leaves no working file behind.
        if getattr(self, "_open", False):
            self.abort()

    def _check_open(self):
        if not self._open:
            raise ValueError("the GIF writer is closed")

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        if kind is None:
            self.close()
        else:
            self.abort()
        return False


def _write_frames(target, frames, options):
    it = _frame_iterator(frames)
    try:
        first = _frame_array(next(it))
    except StopIteration:
        raise ValueError("frames holds no frame") from None
    if not isinstance(first, np.ndarray) or first.ndim != 3:
        shape = getattr(first, "shape", None)
        raise ValueError(f"a frame must have shape (height, width, 3 or 4), not {shape}")
    writer = GifWriter(target, first.shape[1], first.shape[0], **options)
    with writer:
        writer.add(first)
        for frame in it:
            writer.add(frame)


def write_gif(file, frames, **options):
    """Writes frames as an animated GIF to file (a path, or a binary file).

    frames is a uint8 array of shape (N, height, width, 3 or 4), RGB or RGBA (pix_fmt
    "bgra" for OpenCV's order), or any iterable of (height, width, 3 or 4) arrays,
    buffers or Pillow images. The options and their defaults are GifWriter's.

    frames may also be the path (str, bytes or os.PathLike) of a video file, an
    animated GIF or PNG: its frames are read as read_video reads them (width, height,
    crop, start, duration or end choose them, threads decode them as well) and placed by
    their times, resampled to fps when given, else at their own times (at most 50 a
    second). A video that ends before its declared length or has damaged packets gives
    a RuntimeWarning.
    """
    if isinstance(frames, (str, bytes, os.PathLike)):
        _write_video(file, frames, options)
    else:
        _write_frames(file, frames, options)


def read_video(path, *, width=None, height=None, crop=None, start=0, duration=None, end=None, alpha=False,
               threads=0):
    """Yields (time, frame) for each frame of a video file (or animated GIF or PNG):
    time in seconds from start, frame a (height, width, 3) uint8 RGB array (RGBA with
    alpha=True), decoded by FFmpeg's libraries with the video's rotation, aspect and
    colours applied.

    width and/or height scale the frames (the other side from the display aspect);
    crop=(width, height, x, y) keeps that rectangle of the upright picture before
    scaling; start, duration or end (seconds) trim, the first frame being the one
    showing at start. threads (0 to 16; 0 is one a processor) decode and convert; the
    frames do not depend on them. Raises FormatError for a file that is no video.
    """
    reader = _open_video(path, width=width, height=height, crop=crop, start=start, duration=duration, end=end,
                         threads=threads)
    while True:
        pair = reader.next(alpha)
        if pair is None:
            return
        yield pair


def _open_video(path, width=None, height=None, crop=None, start=0, duration=None, end=None, threads=0):
    if _VideoReader is None:
        raise FormatError("this build of kestrix reads no video files: it has no FFmpeg libraries")
    name = os.fsencode(_path(path))
    if end is not None:
        if duration is not None:
            raise ValueError("give duration or end, not both")
        if end <= start:
            raise ValueError(f"end must be after start ({start}), not {end}")
        duration = end - start
    return _VideoReader(name, width, height, None if crop is None else tuple(crop), float(start), duration, threads)


def _write_video(file, path, options):
    chosen = {key: options.pop(key) for key in _VIDEO_OPTIONS if key in options}
    fps = options.pop("fps", None)
    if options.get("delay") is not None:
        raise ValueError("a video's frames keep their times: give fps, not delay")
    # The writer's threads decode and convert the video too; the writer still checks them.
    reader = _open_video(path, threads=options.get("threads", 0), **chosen)
    if fps is not None:
        options["fps"] = fps  # for the writer to check; the frames come with their times
    with GifWriter(file, reader.width, reader.height, **options) as writer:
        writer._add_video(reader, fps)
        name = os.fsdecode(_path(path))
        if reader.truncated:
            warnings.warn(f"{name} ends early, {reader.end:.2f} s in: the GIF holds every frame decoded",
                          RuntimeWarning, stacklevel=3)
        if reader.damaged_packets:
            warnings.warn(f"{name}: {reader.damaged_packets} damaged packets skipped", RuntimeWarning, stacklevel=3)


def encode_gif(frames, **options):
    """The animated GIF write_gif would write, as bytes."""
    class Pieces:
        def __init__(self):
            self.parts = []

        def write(self, data):
            self.parts.append(data)

    pieces = Pieces()
    _write_frames(pieces, frames, options)
    return b"".join(pieces.parts)


Chunk = collections.namedtuple("Chunk", "id offset size list_type depth")
Chunk.__doc__ = """A chunk of an AVI file: its ID, the offset of its header, its size field, the
list type of a "RIFF" or "LIST" (else None) and how deep it lies (0 for the form)."""


def _path(path):
    try:
        return os.fspath(path)
    except builtins.TypeError:
        raise TypeError("path must be a str, bytes or os.PathLike, not " + _type_name(path)) from None


def _metadata_property(key, doc, settable=True):
    def get(self):
        return self._file.read()[key]

    def put(self, value):
        self.set(**{key: value})

    return property(get, put if settable else None, doc=doc)


class AviFile:
    """An AVI file's metadata, read and edited where the file lies.

        clip = kestrix.AviFile("clip.avi")
        print(clip.timecode)
        clip.set(timecode="01:00:00:00", reel="A001")   # or clip.timecode = "01:00:00:00"

    Every call opens the file for that call only, as the kestrix command does: it takes
    the file's lock (waiting for another editor, or BusyError with wait=False), rolls back
    an edit a crash interrupted, and an edit is journaled, so the file ends up old or new.
    A file that is no AVI is refused with FormatError when the AviFile is made.
    """

    def __init__(self, path, wait=True):
        self._path = _path(path)
        self._file = _AviFile(self._path, wait)

    @property
    def path(self):
        """The file's path, as given."""
        return self._path

    timecode = _metadata_property("timecode", "The timecode, HH:MM:SS:FF ('' when none).")
    alternate_timecode = _metadata_property("alternate_timecode", "The alternate timecode ('' when none).")
    reel = _metadata_property("reel", "The reel name ('' when none).")
    alternate_reel = _metadata_property("alternate_reel", "The alternate reel name ('' when none).")
    comment = _metadata_property("comment", "The comment ('' when none).")
    pullup = _metadata_property("pullup", "The pull-up pair (a, b), or None.")
    aspect = _metadata_property("aspect", "The pixel aspect (horizontal, vertical), or None.")
    interleaved = _metadata_property("interleaved", "True when the first stream is interleaved audio-video.",
                                     settable=False)

    def metadata(self):
        """All of the metadata as a dict, read at once."""
        return self._file.read()

    def chunks(self):
        """The chunks outside the media lists, in file order, as Chunk tuples. Where the
        file stops being well formed, the chunks before it and a RuntimeWarning."""
        return [Chunk(*c) for c in self._file.chunks()]

    def get(self, chunk_id):
        """The data of the first chunk with this ID (one to four characters) as bytes."""
        return self._file.get(chunk_id)

    def put(self, chunk_id, data, force=False):
        """Stores data as the first chunk with this ID, in place. Chunks that describe the
        media are refused (FormatError) unless force is true."""
        try:
            view = memoryview(data)
        except builtins.TypeError:
            raise TypeError("data must be bytes or another buffer, not " + _type_name(data)) from None
        # Its bytes in order, whatever its layout: strided and many-dimensional ones copied.
        data = view.cast("B") if view.c_contiguous else memoryview(view.tobytes())
        self._file.put(chunk_id, data, force)

    def set(self, **values):
        """Changes the values given, in one journaled edit: timecode, alternate_timecode,
        reel, alternate_reel, comment (str), pullup, aspect ((a, b))."""
        self._file.set(**values)

    @property
    def tags(self):
        """The INFO tags as a dict, keyed by standard name where the ID has one
        ({"title": ..., "artist": ..., "IXYZ": ...}), values as str."""
        return self._file.tags()

    def set_tags(self, *, rewrite=False, **tags):
        """Sets INFO tags in one journaled edit, by name (title=...) or ID (ICMT=...),
        values str. Too little room in front of the media is FormatError, unless rewrite
        is true: then the file is copied once with the tags and 4 KiB of padding for later
        edits, and the copy renamed over it (a new inode), as `kestrix avi tag --rewrite`."""
        self._file.edit_tags(tags, [], False, None, rewrite)

    def remove_tags(self, *keys):
        """Removes the INFO tags named (names or IDs) in one journaled edit; with no
        keys, every tag."""
        self._file.edit_tags({}, list(keys), not keys, None)

    @property
    def xmp(self):
        """The XMP packet as str, or None; set a str (checked as XML) or None to drop it."""
        return self._file.xmp()

    @xmp.setter
    def xmp(self, packet):
        self.set_xmp(packet)

    def set_xmp(self, packet, *, rewrite=False):
        """Stores the XMP packet (a str, checked as XML) or drops it (None); rewrite as for
        set_tags, for a packet too large for the room in front of the media."""
        if packet is not None and not isinstance(packet, str):
            raise TypeError("xmp must be a str or None, not " + _type_name(packet))
        self._file.edit_tags({}, [], False, "" if packet is None else packet, rewrite)

    @staticmethod
    def recover(path, wait=True, discard=False):
        """Rolls back an interrupted edit's journal beside path, or removes an unfinished
        one: "rolled back", "discarded" or "none". A journal that is not applied (another
        account's, or of a file since replaced) raises FormatError saying why; with
        discard=True whatever lies at the journal's name is removed unapplied."""
        return _AviFile.recover(_path(path), wait, discard)

    def __repr__(self):
        return f"kestrix.AviFile({self.path!r})"
