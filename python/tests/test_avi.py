"""AVI metadata through kestrix.AviFile, on files FFmpeg made, held to ffprobe."""

import errno
import fcntl
import json
import subprocess
import sys
import textwrap

import pytest

import kestrix


def ffprobe(path):
    """What FFmpeg's reader makes of a file: its streams and frame counts."""
    result = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                             "stream=codec_name,width,height,nb_read_frames", "-of", "json", str(path)],
                            capture_output=True, text=True, check=True)
    return json.loads(result.stdout)["streams"]


@pytest.mark.parametrize("values", [
    {"timecode": "01:02:03:04"},
    {"timecode": "23:59:59;29", "alternate_timecode": "00:00:10:00"},
    {"reel": "A001", "alternate_reel": "B" * 40},
    {"comment": "take 3, ünïcödé"},
    {"pullup": (2, 3), "aspect": (16, 9)},
    {"timecode": "10:00:00:00", "reel": "R1", "comment": "all at once", "aspect": (4, 3)},
])
def test_set_then_read_back_and_ffprobe_still_reads(avi, values):
    before = ffprobe(avi)
    clip = kestrix.AviFile(avi)
    clip.set(**values)
    metadata = kestrix.AviFile(avi).metadata()
    for key, value in values.items():
        assert metadata[key] == value
        assert getattr(clip, key) == value
    assert ffprobe(avi) == before
    assert not (avi.parent / (avi.name + ".kestrix-journal")).exists()


def test_properties_set_like_set(avi):
    clip = kestrix.AviFile(avi)
    assert clip.timecode == "" and clip.aspect is None and clip.interleaved is False
    clip.timecode = "00:00:01:00"
    clip.aspect = (1, 1)
    assert (clip.timecode, clip.aspect) == ("00:00:01:00", (1, 1))


def test_chunks_get_and_put(avi):
    clip = kestrix.AviFile(avi)
    chunks = clip.chunks()
    assert chunks[0][:2] == ("RIFF", 0) and chunks[0].list_type == "AVI "
    avih = next(c for c in chunks if c.id == "avih")
    raw = avi.read_bytes()
    assert clip.get("avih") == raw[avih.offset + 8:avih.offset + 8 + avih.size]
    clip.put("Kxyz", b"scene 12")
    assert clip.get("Kxyz") == b"scene 12"
    assert any(c.id == "Kxyz" for c in clip.chunks())
    assert ffprobe(avi)[0]["nb_read_frames"] == "10"


def bad_avi_bytes():
    return b"RIFF\x20\x00\x00\x00WAVEfmt " + bytes(24)


def test_rewrite_copies_a_file_without_room_and_keeps_its_frames(avi):
    before = ffprobe(avi)
    clip = kestrix.AviFile(avi)
    long_comment = "c" * 5000  # more than FFmpeg's padding holds
    with pytest.raises(kestrix.FormatError, match="are free there"):
        clip.set_tags(comment=long_comment)
    inode = avi.stat().st_ino
    clip.set_tags(comment=long_comment, artist="A2", rewrite=True)
    assert avi.stat().st_ino != inode  # renamed over the file
    assert clip.tags["comment"] == long_comment and ffprobe_tags(avi)["artist"] == "A2"
    packet = '<x:xmpmeta xmlns:x="adobe:ns:meta/">' + "<!-- padding -->" * 500 + "</x:xmpmeta>"
    with pytest.raises(kestrix.FormatError, match="are free there"):
        clip.xmp = packet
    clip.set_xmp(packet, rewrite=True)
    assert clip.xmp == packet and clip.tags["comment"] == long_comment
    inode = avi.stat().st_ino
    clip.set_tags(title="fits now", rewrite=True)  # in the 4 KiB the copy left: in place
    assert avi.stat().st_ino == inode and clip.tags["title"] == "fits now"
    with pytest.raises(kestrix.TypeError, match="rewrite must be a bool"):
        clip.set_tags(title="x", rewrite="yes")
    assert ffprobe(avi) == before


@pytest.mark.parametrize("action,error,words", [
    (lambda c: c.set(timecode="25:00:00:00"), kestrix.ValueError, "timecode"),
    (lambda c: c.set(reel="x" * 41), kestrix.ValueError, "reel"),
    (lambda c: c.set(aspect=(0, 1)), kestrix.ValueError, "aspect"),
    (lambda c: c.set(aspect=(1, -1)), kestrix.ValueError, "aspect"),
    (lambda c: c.set(aspect="4:3"), kestrix.TypeError, "aspect"),
    (lambda c: c.set(comment=3), kestrix.TypeError, "comment"),
    (lambda c: c.set(colour="red"), kestrix.TypeError, "colour"),
    (lambda c: c.put("strh", b"x"), kestrix.FormatError, "strh"),
    (lambda c: c.put("LIST", b"x"), kestrix.ValueError, "container"),
    (lambda c: c.put("Kxyz", [1, 2]), kestrix.TypeError, "bytes"),
    (lambda c: c.get("toolong"), kestrix.ValueError, "one to four"),
    (lambda c: c.get("zzzz"), kestrix.FormatError, "zzzz"),
])
def test_refused_edits_leave_the_file_byte_for_byte(avi, action, error, words):
    before = avi.read_bytes()
    with pytest.raises(error) as caught:
        action(kestrix.AviFile(avi))
    assert words in str(caught.value)
    assert avi.read_bytes() == before


@pytest.mark.parametrize("content,error", [
    (bad_avi_bytes(), kestrix.FormatError),
    (b"", kestrix.FormatError),
    (b"RIFF\xff\xff\xff\x7fAVI LIST", kestrix.FormatError),
])
def test_a_file_that_is_no_avi_is_refused_and_left_alone(tmp_path, content, error):
    path = tmp_path / "not.avi"
    path.write_bytes(content)
    with pytest.raises(error):
        kestrix.AviFile(path).set(comment="x")
    assert path.read_bytes() == content
    assert [p.name for p in tmp_path.iterdir()] == ["not.avi"]


def test_a_path_of_another_type_is_a_type_error():
    with pytest.raises(kestrix.TypeError, match="path"):
        kestrix.AviFile(5)


def test_a_missing_file_is_an_os_error_with_errno(tmp_path):
    with pytest.raises(kestrix.OSError) as caught:
        kestrix.AviFile(tmp_path / "missing.avi")
    assert caught.value.errno == errno.ENOENT
    assert "missing.avi" in str(caught.value)


def test_a_locked_file_is_busy_without_waiting(avi):
    with open(avi, "rb") as other:
        fcntl.flock(other, fcntl.LOCK_EX)
        with pytest.raises(kestrix.BusyError):
            kestrix.AviFile(avi, wait=False)


def test_a_write_past_the_file_size_limit_is_rolled_back(avi):
    before = avi.read_bytes()
    # In a child: the limit and the ignored SIGXFSZ stay out of the test process.
    script = textwrap.dedent(f"""
        import resource, signal, sys, kestrix
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, ({len(before)}, {len(before)}))
        try:
            kestrix.AviFile({str(avi)!r}).set(comment="x" * 200, reel="grows the file")
        except kestrix.Error as e:
            print(e)
    """)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    # The library writes the file and tells only that it failed, not why.
    assert "unchanged" in result.stdout
    assert avi.read_bytes() == before
    assert kestrix.AviFile.recover(avi) == "none"


def test_codecs_match_the_command(command):
    def listing(*flags):
        out = subprocess.run([command, "codecs", "--json", *flags], capture_output=True, text=True, check=True)
        return json.loads(out.stdout)

    assert kestrix.codecs() == listing()
    assert kestrix.codecs(audio=False) == listing("--video")
    assert kestrix.codecs(video=False) == listing("--audio")


def ffprobe_tags(path):
    """The file's tags as FFmpeg reads them."""
    result = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "json", str(path)],
                            capture_output=True, text=True, check=True)
    return json.loads(result.stdout)["format"].get("tags", {})


def test_tags_set_removed_and_read_as_ffmpeg_reads_them(avi):
    before = ffprobe(avi)
    clip = kestrix.AviFile(avi)
    software = clip.tags["software"]  # FFmpeg's own tag
    clip.set_tags(title="Flußufer", artist="A2", ICMT="take 3")
    assert clip.tags == {"software": software, "title": "Flußufer", "artist": "A2", "comment": "take 3"}
    assert ffprobe_tags(avi) == {"software": software, "title": "Flußufer", "artist": "A2", "comment": "take 3"}
    clip.remove_tags("artist", "ISFT")
    assert clip.tags == {"title": "Flußufer", "comment": "take 3"}
    clip.remove_tags()
    assert clip.tags == {} and ffprobe_tags(avi) == {}
    assert ffprobe(avi) == before


def test_xmp_set_checked_and_dropped(avi):
    clip = kestrix.AviFile(avi)
    assert clip.xmp is None
    packet = '<x:xmpmeta xmlns:x="adobe:ns:meta/"/>'
    clip.xmp = packet
    assert kestrix.AviFile(avi).xmp == packet
    before = avi.read_bytes()
    with pytest.raises(kestrix.ValueError, match="line 1, column"):
        clip.xmp = "<x:xmpmeta"
    with pytest.raises(kestrix.TypeError):
        clip.xmp = b"<x/>"
    assert avi.read_bytes() == before
    clip.xmp = None
    assert clip.xmp is None


@pytest.mark.parametrize("action,error,words", [
    (lambda c: c.set_tags(nosuch="x"), KeyError, "unknown tag"),
    (lambda c: c.set_tags(title=3), kestrix.TypeError, "str"),
    (lambda c: c.set_tags(title="a\0b"), kestrix.ValueError, "zero byte"),
    (lambda c: c.set_tags(comment="x" * 5000), kestrix.FormatError, "are free there"),
])
def test_refused_tag_edits_leave_the_file_byte_for_byte(avi, action, error, words):
    before = avi.read_bytes()
    with pytest.raises(error) as caught:
        action(kestrix.AviFile(avi))
    assert words in str(caught.value)
    assert avi.read_bytes() == before


def test_a_name_that_is_not_utf8_works_as_bytes(avi):
    name = bytes(avi.parent) + b"/u\xe9.avi"
    avi.rename(name.decode("utf-8", "surrogateescape"))
    clip = kestrix.AviFile(name)
    assert clip.path == name
    clip.set(comment="bytes in")
    assert kestrix.AviFile(name).comment == "bytes in"
    assert kestrix.AviFile.recover(name) == "none"


def test_a_journal_left_alone_is_a_warning_and_discard_clears_it(avi):
    journal = avi.parent / (avi.name + ".kestrix-journal")
    journal.symlink_to("/dev/zero")
    with pytest.warns(RuntimeWarning, match="symbolic link"):
        assert kestrix.AviFile(avi).comment == ""
    with pytest.raises(kestrix.FormatError, match="recover --discard"):
        kestrix.AviFile.recover(avi)
    with pytest.warns(RuntimeWarning), pytest.raises(kestrix.FormatError, match="symbolic link"):
        kestrix.AviFile(avi).set(comment="x")
    assert kestrix.AviFile.recover(avi, discard=True) == "discarded"
    assert not journal.is_symlink()
    kestrix.AviFile(avi).set(comment="x")
