"""The writer's options as the module states them, held to the writer's own defaults and
ranges, and values of every wrong kind refused in the module's words."""

import ast
import os
import pathlib

import numpy as np
import pytest

import kestrix
from kestrix._kestrix import _GifWriter

H, W = 8, 12
FRAMES = np.zeros((1, H, W, 3), np.uint8)
OPTIONS = _GifWriter.options  # name: (default, range in words or None)


def stub_defaults():
    """The keyword defaults of each GIF function in the type stubs, by function."""
    tree = ast.parse(pathlib.Path(kestrix.__file__).with_suffix(".pyi").read_text())
    found = {}
    for node in ast.walk(tree):
        if isinstance(node, ast.FunctionDef) and node.name in ("write_gif", "encode_gif", "__init__"):
            names = [a.arg for a in node.args.kwonlyargs]
            if "colors" in names:
                values = [ast.literal_eval(d) for d in node.args.kw_defaults]
                found[node.name] = dict(zip(names, values))
    return found


def test_the_stubs_give_the_writers_defaults():
    stubs = stub_defaults()
    assert sorted(stubs) == ["__init__", "encode_gif", "write_gif"]
    for name, defaults in stubs.items():
        assert {k: (list(v) if isinstance(v, tuple) else v) for k, v in defaults.items()} == \
               {k: (list(v[0]) if isinstance(v[0], tuple) else v[0]) for k, v in OPTIONS.items()}, name


def test_the_docstring_gives_each_default_and_range():
    lines = kestrix.GifWriter.__doc__.splitlines()
    for name, (default, words) in OPTIONS.items():
        line = next((x for x in lines if x.strip().startswith(f"{name}=")), None)
        assert line is not None, name
        assert line.strip().startswith(f"{name}={default!r} "), line
        if words:
            assert words in line, line


def test_no_options_are_the_commands_defaults():
    # The same frames with no options and with every default spelled out: one GIF.
    frames = np.random.default_rng(3).integers(0, 256, (3, H, W, 4), dtype=np.uint8)
    spelled = {k: v[0] for k, v in OPTIONS.items() if k != "delay"}
    assert kestrix.encode_gif(frames) == kestrix.encode_gif(frames, **spelled)
    assert OPTIONS["dither"][0] == "diffusion" and OPTIONS["transparency"][0] == "threshold"


@pytest.mark.parametrize("options,error,words", [
    ({"colors": 2**63}, kestrix.ValueError, "colors must be 2 to 256, not 9223372036854775808"),
    ({"colors": -2**70}, kestrix.ValueError, "colors must be 2 to 256"),
    ({"threads": 2**63}, kestrix.ValueError, "threads must be 0 to 16, not 9223372036854775808"),
    ({"threads": -1}, kestrix.ValueError, "threads must be 0 to 16, not -1"),
    ({"delay": -1}, kestrix.ValueError, "delay must be 0 to 65535, not -1"),
    ({"delay": 2**70}, kestrix.ValueError, "delay must be 0 to 65535"),
    ({"fps": 2**2000}, kestrix.ValueError, "fps must be above 0, at most 100"),
    ({"fps": "10"}, kestrix.TypeError, "fps must be a number, not str"),
    ({"loop": 1.5}, kestrix.TypeError, "loop must be an int, not float"),
    ({"colors": True}, kestrix.TypeError, "colors must be an int, not bool"),
    ({"palette_frames": 0}, kestrix.ValueError, "palette_frames must be at least 1, not 0"),
    ({"lossy": 101}, kestrix.ValueError, "lossy must be 0 to 100, not 101"),
    ({"lossy": 0.5}, kestrix.TypeError, "lossy must be an int, not float"),
    ({"max_size": 0}, kestrix.ValueError, "max_size must be at least 1 byte, given without a lossy level"),
    ({"max_size": 1000, "palette_frames": 2}, kestrix.ValueError, "max_size must be at least 1 byte, given without"),
    ({"alpha_threshold": 256}, kestrix.ValueError, "alpha_threshold must be 0 to 255, not 256"),
    ({"background": (0, 0.5, 0)}, kestrix.TypeError, "background must be three ints"),
    ({"background": (0, 0, 2**70)}, kestrix.ValueError, "background must be 0 to 255"),
    ({"background": "red"}, kestrix.TypeError, "background must be three ints"),
    ({"comment": "a \udcff b"}, kestrix.ValueError, "comment must be text UTF-8 can hold"),
    ({"comment": b"bytes"}, kestrix.TypeError, "comment must be a str, not bytes"),
    ({"dither": 3}, kestrix.TypeError, "dither must be a str, not int"),
    ({"dither": "floyd"}, kestrix.ValueError, "\"none\", \"ordered\" or \"diffusion\", not 'floyd'"),
    ({"diff": 1}, kestrix.TypeError, "diff must be a bool, not int"),
    ({"colour": 16}, kestrix.TypeError, "GifWriter has no option 'colour'"),
])
def test_bad_values_name_the_option_and_its_range(options, error, words, tmp_path):
    with pytest.raises(error) as caught:
        kestrix.write_gif(tmp_path / "x.gif", FRAMES, **options)
    message = str(caught.value)
    assert words in message
    assert "Invoked with" not in message and "incompatible" not in message
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("width,height,error,words", [
    (2**70, 10, kestrix.ValueError, "width must be 1 to 65535, not 1180591620717411303424"),
    (10, 0, kestrix.ValueError, "height must be 1 to 65535, not 0"),
    (10.0, 10, kestrix.TypeError, "width must be an int, not float"),
])
def test_bad_sizes_name_the_side(width, height, error, words, tmp_path):
    with pytest.raises(error, match=words):
        kestrix.GifWriter(tmp_path / "x.gif", width, height)
    assert os.listdir(tmp_path) == []
