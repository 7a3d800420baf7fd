"""Shared fixtures: the abic tool built in the same tree (the reference for code strings), the
corpus of real pages, and small readers and writers of PBM and PGM."""

import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

CORPUS = Path(os.environ.get("ABIC_CORPUS_DIR", Path(__file__).parents[3] / "shared" / "corpus"))
PAGES = [f"ccitt{i}.pbm" for i in range(1, 9)]


def corpus_file(name):
    path = CORPUS / name
    if not path.is_file():
        pytest.skip(f"corpus file {path} is absent")
    return path


def pbm_bytes(pixels):
    """PBM (P4) of a 0/1 array, 1 black."""
    h, w = pixels.shape
    return b"P4\n%d %d\n" % (w, h) + np.packbits(pixels.astype(bool), axis=1).tobytes()


def pgm_bytes(levels):
    """PGM (P5, maxval 15) of an array of levels 0-15."""
    h, w = levels.shape
    return b"P5\n%d %d\n15\n" % (w, h) + levels.astype(np.uint8).tobytes()


def _header(data, fields):
    # Magic, then `fields` numbers, separated by white space; returns the numbers and the offset
    # of the raster (one white-space byte after the last number).
    tokens, i = [], 2
    while len(tokens) < fields:
        while data[i : i + 1].isspace():
            i += 1
        j = i
        while not data[j : j + 1].isspace():
            j += 1
        tokens.append(int(data[i:j]))
        i = j
    return tokens, i + 1


def read_pbm(path):
    data = Path(path).read_bytes()
    assert data[:2] == b"P4"
    (w, h), start = _header(data, 2)
    rows = np.frombuffer(data, np.uint8, count=h * ((w + 7) // 8), offset=start)
    return np.unpackbits(rows.reshape(h, -1), axis=1)[:, :w]


def read_pgm(path):
    data = Path(path).read_bytes()
    assert data[:2] == b"P5"
    (w, h, maxval), start = _header(data, 3)
    assert maxval < 256
    return np.frombuffer(data, np.uint8, count=w * h, offset=start).reshape(h, w), maxval


@pytest.fixture(scope="session")
def tool():
    path = os.environ.get("ABIC_TOOL")
    if not path or not os.access(path, os.X_OK):
        pytest.skip("the abic tool is not built (ABIC_TOOL is unset)")
    return path


@pytest.fixture
def tool_encode(tool, tmp_path):
    """The code string the abic tool writes for an image file's bytes (or an existing file), with
    the encode options given."""
    count = iter(range(1 << 30))

    def encode(image, *options):
        n = next(count)
        if isinstance(image, (bytes, bytearray)):
            source = tmp_path / f"in{n}"
            source.write_bytes(image)
        else:
            source = Path(image)
        out = tmp_path / f"out{n}.abic"
        subprocess.run([tool, "encode", "-q", *options, str(source), str(out)], check=True)
        return out.read_bytes()

    return encode


class InProcessClient:
    """Runs convert's tasks here, one after another."""

    class _Future:
        def __init__(self, value):
            self._value = value

        def result(self):
            return self._value

    def scheduler_info(self):
        return {"workers": {"w": {"nthreads": 1}}}

    def submit(self, function, *args, pure=True):
        return self._Future(function(*args))
