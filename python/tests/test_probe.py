"""abic.probe as `abic probe` searches: proven sizes, padding, ties, the kind asked for, the limits
of the search and its budget."""

import io
import time

import numpy as np
import pytest
from PIL import Image

import abic
from conftest import CORPUS, read_pbm


def page():
    if (CORPUS / "ccitt1.pbm").is_file():
        return read_pbm(CORPUS / "ccitt1.pbm")[:500]
    rng = np.random.default_rng(8)
    pixels = np.zeros((400, 1728), np.uint8)
    pixels[30:370, 90:1650] = rng.random((340, 1560)) < 0.15
    return pixels


def grey_picture():
    y, x = np.mgrid[0:96, 0:160]
    return ((x // 4 + y // 3) % 16).astype(np.uint8)


def test_every_size_is_proven_and_padding_is_told():
    pixels = page()
    h, w = pixels.shape
    data = abic.encode(pixels)
    found = abic.probe(data)
    assert found[0] == abic.Size(w, h, "bi-level", True, 0)
    assert all(s.proven for s in found) and not found.tie
    assert 1 <= found.widths_tried <= found.widths_in_search and not found.budget_exhausted

    padded = abic.probe(data + bytes(5))
    assert padded[0] == abic.Size(w, h, "bi-level", True, 5)
    assert abic.probe(data + bytes(5), w)[0].padding == 5
    assert abic.probe(bytes(64)) == []  # zeros alone fit nothing


def test_the_kind_asked_for():
    levels = grey_picture()
    h, w = levels.shape
    data = abic.encode(levels, grey=True)
    assert abic.probe(data)[0] == abic.Size(w, h, "grey")
    assert [s.kind for s in abic.probe(data, grey=True)] == ["grey"]
    only_bilevel = abic.probe(data, grey=False)
    assert only_bilevel and all(s.kind == "bi-level" for s in only_bilevel)
    assert only_bilevel[0][:2] == (w, 4 * h)  # the plane stack's rows, read as a bi-level image


def test_the_limits_of_the_search():
    pixels = page()
    h, w = pixels.shape
    data = abic.encode(pixels)
    assert abic.probe(data, max_width=w - 1, threads=1) == []
    assert abic.probe(data, max_height=h - 1) == []
    assert abic.probe(data, w, max_height=h)[0] == abic.Size(w, h, "bi-level")
    # The same answer whatever the threads.
    assert abic.probe(data, threads=1) == abic.probe(data, threads=3)


def test_random_data_ends_within_its_budget():
    data = np.random.default_rng(1).integers(0, 256, 20000, dtype=np.uint8).tobytes()
    start = time.monotonic()
    found = abic.probe(data, effort=0.05)
    assert found == [] and found.budget_exhausted
    assert found.widths_tried < found.widths_in_search
    assert time.monotonic() - start < 20


def test_an_all_white_page_is_a_tie_and_open_says_so(tmp_path):
    data = abic.encode(np.zeros((64, 96), bool))
    found = abic.probe(data)
    assert found.tie
    (tmp_path / "white.abic").write_bytes(data)
    with pytest.raises(abic.AbicError, match="tie; give the size"):
        abic.open(tmp_path / "white.abic")
    assert abic.open(tmp_path / "white.abic", 96, 64).size == (96, 64)


def test_an_image_file_is_refused_unless_a_width_is_given():
    png = io.BytesIO()
    Image.fromarray(np.eye(32, dtype=bool)).save(png, format="PNG")
    with pytest.raises(abic.AbicError, match="PNG"):
        abic.probe(png.getvalue())
    assert abic.probe(png.getvalue(), 32) == []


@pytest.mark.parametrize(
    "kwargs,words",
    [
        (dict(effort=0), "effort of 0"),
        (dict(effort=2e6), "at most"),
        (dict(effort="high"), "effort must be a number"),
        (dict(effort=True), "effort must be a number"),
        (dict(max_width=0), "max_width of 0"),
        (dict(max_height=True), "max_height must be an integer, not bool"),
        (dict(threads=0), "thread count of 0"),
        (dict(grey="yes"), "grey must be True, False or None"),
    ],
    ids=lambda v: str(v),
)
def test_bad_search_arguments_are_abic_errors(kwargs, words):
    with pytest.raises(abic.AbicError, match=words):
        abic.probe(b"\x12\x34\x56", **kwargs)
