"""The example that converts a folder of videos on a Dask cluster, run on a LocalCluster
of two workers: every GIF decodes, each is written once, a bad file fails alone."""

import importlib.util
import shutil
import subprocess
from pathlib import Path

import pytest

import kestrix
from conftest import decode_gif

distributed = pytest.importorskip("distributed", reason="python3-distributed (Dask) is not installed")

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "python" / "gifs_on_dask.py"


def load_example():
    spec = importlib.util.spec_from_file_location("gifs_on_dask", EXAMPLE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.mark.skipif(kestrix._VideoReader is None, reason="built without FFmpeg's libraries")
def test_folder_converts_on_two_workers(tmp_path):
    if not shutil.which("ffmpeg"):
        pytest.skip("ffmpeg is needed")
    clips = tmp_path / "clips"
    clips.mkdir()
    for k, codec in enumerate(["libx264", "mjpeg", "libvpx-vp9", "libx264"]):
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                        f"testsrc2=size=48x32:rate=10:duration=1,hue=h={40 * k}", "-c:v", codec,
                        str(clips / f"clip{k}.mkv")], check=True)
    (clips / "broken.mkv").write_bytes(b"not a video at all")
    example = load_example()
    gifs = tmp_path / "gifs"
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        assert len(client.scheduler_info()["workers"]) == 2
        results = example.convert_folder(client, clips, gifs, width=24, fps=5)
    assert [Path(s).name for s, _, _ in results] == ["broken.mkv", "clip0.mkv", "clip1.mkv", "clip2.mkv", "clip3.mkv"]
    source, target, message = results[0]
    assert target is None and "broken.mkv: not a video" in message
    written = [Path(t) for _, t, _ in results[1:]]
    assert len(set(written)) == 4
    assert sorted(p.name for p in gifs.iterdir()) == sorted(p.name for p in written)  # no working files left
    for path in written:
        frames = decode_gif(path)
        assert frames.shape[1:3] == (16, 24) and len(frames) == 5
