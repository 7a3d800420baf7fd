"""The Pillow plugin (abic.pillow) and abic.open: ABIC opened and saved by Pillow."""

import os
import time
import warnings

import numpy as np
import pytest
from PIL import Image, UnidentifiedImageError

import abic
import abic.pillow
from conftest import CORPUS, read_pbm


def page():
    """A bi-level page: a corpus page when the corpus is there (cut to keep the probe quick),
    else a made-up one."""
    if (CORPUS / "ccitt1.pbm").is_file():
        return read_pbm(CORPUS / "ccitt1.pbm")[:600]
    rng = np.random.default_rng(3)
    pixels = np.zeros((300, 1728), np.uint8)
    pixels[40:260, 100:1600] = rng.random((220, 1500)) < 0.2
    return pixels


def grey_levels():
    y, x = np.mgrid[0:120, 0:200]
    return ((x // 3 + y // 5) % 16).astype(np.uint8)


def pixels_of(image):
    """The ABIC pixels of a Pillow image opened from ABIC data: 0/1 (1 black) or levels 0-15."""
    if image.mode == "1":
        return (~np.asarray(image)).astype(np.uint8)
    assert image.mode == "L"
    values = np.asarray(image)
    assert np.all(values % 17 == 0)
    return values // 17


@pytest.mark.parametrize("grey", [False, True], ids=["bi-level", "grey"])
def test_round_trip_by_probe_and_by_size_then_save_and_reopen(tmp_path, grey):
    pixels = grey_levels() if grey else page()
    h, w = pixels.shape
    data = abic.encode(pixels, grey=grey)
    path = tmp_path / "page.abic"
    path.write_bytes(data)

    by_probe = Image.open(path, formats=["ABIC"])
    by_size = abic.open(path, w, h, grey=grey)
    for image in (by_probe, by_size):
        assert image.format == "ABIC" and image.size == (w, h)
        assert image.mode == ("L" if grey else "1")
        np.testing.assert_array_equal(pixels_of(image), pixels)

    # Saved by its extension, through the plugin: the same code string as abic.encode's.
    copy = tmp_path / "copy.abic"
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # nothing is lost, so nothing is said
        by_probe.save(copy)
    assert copy.read_bytes() == data
    again = abic.open(copy, w, h)
    assert again.mode == by_probe.mode
    np.testing.assert_array_equal(pixels_of(again), pixels)


def test_plain_open_never_tries_abic_and_named_open_never_claims_other_files(tmp_path):
    path = tmp_path / "page.abic"
    path.write_bytes(abic.encode(page()))
    assert "ABIC" in Image.OPEN and "ABIC" in Image.SAVE
    assert Image.registered_extensions()[".abic"] == "ABIC"
    assert "ABIC" not in Image.ID  # the formats plain Image.open tries
    with pytest.raises(UnidentifiedImageError):
        Image.open(path)

    png = tmp_path / "small.png"
    Image.fromarray(np.eye(8, dtype=bool)).save(png)
    with Image.open(png, formats=["ABIC", "PNG"]) as image:
        assert image.format == "PNG"
    with pytest.raises(UnidentifiedImageError):
        Image.open(png, formats=["ABIC"])
    (tmp_path / "empty.abic").write_bytes(b"")
    with pytest.raises(UnidentifiedImageError):
        Image.open(tmp_path / "empty.abic", formats=["ABIC"])


def test_open_checks_a_given_size_and_says_why_it_refuses(tmp_path):
    pixels = page()
    h, w = pixels.shape
    path = tmp_path / "page.abic"
    path.write_bytes(abic.encode(pixels))
    # grey=None: whichever kind fits; a width alone: the height is found.
    assert abic.open(path, w, h).mode == "1"
    assert abic.open(path, w).size == (w, h)
    with open(path, "rb") as f:  # a file object, as Pillow takes it
        np.testing.assert_array_equal(pixels_of(abic.open(f, w, h)), pixels)
    refusals = [
        (dict(width=w, height=h + 1), "fits neither a .* bi-level image nor a grey one"),
        (dict(width=w, height=h, grey=True), "code string truncated|ends before"),
        (dict(height=h), "a height needs its width"),
        (dict(width=w, height=h, max_pixels=w * h - 1), "more than the .* pixels allowed"),
        (dict(width=True, height=h), "width must be an integer, not bool"),
        (dict(grey="yes"), "grey must be True, False or None"),
    ]
    for kwargs, message in refusals:
        with pytest.raises(abic.AbicError, match=message):
            abic.open(path, **kwargs)


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda p: p.write_bytes(b""), "the file is empty"),
        (lambda p: p.write_bytes(b"\x00" * 3), "proven at no size|fits neither|ends before"),
        (lambda p: p.mkdir(), "is a folder"),
    ],
    ids=["empty", "no size fits", "folder"],
)
def test_open_raises_abic_error_for_every_bad_file(tmp_path, make, message):
    path = tmp_path / "bad.abic"
    make(path)
    with pytest.raises(abic.AbicError, match=message):
        abic.open(path)
    if path.is_file():
        with pytest.raises(abic.AbicError, match=message):
            abic.open(path, 16, 16)


# Each row: a Pillow image, whether it is coded bi-level, and whether a warning says that the
# reduction to 16 levels lost something.
def save_cases():
    black_white = np.zeros((20, 30), np.uint8)
    black_white[5:15, 3:27] = 1
    ink = black_white.astype(bool)
    white = np.uint8(255) * (1 - black_white)
    rgb = np.dstack([white] * 3)
    rgba = np.dstack([rgb, np.full_like(white, 255)])
    rgba[:2, :, :3] = 0
    rgba[:2, :, 3] = 0  # transparent black is white
    two_colours = Image.fromarray(white, "L").convert("P")
    ramp = np.tile(np.arange(256, dtype=np.uint8), (4, 1))
    sixteen = np.tile(np.arange(16, dtype=np.uint8) * 17, (4, 2))
    colour = rgb.copy()
    colour[0, 0] = (200, 30, 30)
    translucent = rgba.copy()
    translucent[10, 10, 3] = 128
    return [
        pytest.param(Image.fromarray(~ink), ink, False, id="mode 1"),
        pytest.param(Image.fromarray(white, "L"), ink, False, id="L black and white"),
        pytest.param(Image.fromarray(rgb, "RGB"), ink, False, id="RGB black and white"),
        pytest.param(Image.fromarray(rgba, "RGBA"), ink[:], False, id="RGBA transparent white"),
        pytest.param(two_colours, ink, False, id="P of two colours"),
        pytest.param(
            Image.fromarray(white.astype(np.uint16) * 257, "I;16"), ink, False, id="I;16 b/w"
        ),
        pytest.param(Image.fromarray(sixteen, "L"), sixteen // 17, None, id="L of 16 levels"),
        pytest.param(Image.fromarray(ramp, "L"), None, "256 grey levels", id="L of 256 levels"),
        pytest.param(Image.fromarray(colour, "RGB"), None, "colour", id="RGB colour"),
        pytest.param(
            Image.fromarray(translucent, "RGBA"), None, "transparency", id="RGBA translucent"
        ),
    ]


@pytest.mark.parametrize("image,expected,lost", save_cases())
def test_save_and_encode_code_black_and_white_as_bi_level_and_warn_of_a_lossy_reduction(
    tmp_path, image, expected, lost
):
    path = tmp_path / "out.abic"
    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        image.save(path)
        data = abic.encode(image)
    assert path.read_bytes() == data
    messages = [str(w.message) for w in said if issubclass(w.category, UserWarning)]
    w, h = image.size
    if lost is False:  # bi-level: exactly the code string of the black pixels
        assert messages == []
        assert data == abic.encode(expected.astype(bool))
        np.testing.assert_array_equal(abic.decode(data, w, h), expected)
        return
    if lost is None:  # grey, every level kept
        assert messages == []
        np.testing.assert_array_equal(abic.decode(data, w, h, grey=True), expected)
        return
    assert len(messages) == 2  # one for save, one for encode
    assert all(f"holding {lost} is reduced to 16 grey levels" in m for m in messages)
    abic.decode(data, w, h, grey=True)  # grey, of this size
    # Asked for, grey is grey whatever the pixels; bi-level refuses what is not black or white.
    with pytest.raises(abic.AbicError, match="neither black nor white"):
        abic.encode(image, grey=False)


def test_grey_true_codes_black_and_white_as_grey(tmp_path):
    white = np.full((8, 8), 255, np.uint8)
    white[2:6, 2:6] = 0
    image = Image.fromarray(white, "L")
    image.save(tmp_path / "g.abic", grey=True)
    levels = abic.decode((tmp_path / "g.abic").read_bytes(), 8, 8, grey=True)
    np.testing.assert_array_equal(levels, white // 17)


def test_a_fifo_is_refused_before_it_is_opened(tmp_path):
    fifo = tmp_path / "pipe.abic"
    os.mkfifo(fifo)
    start = time.monotonic()
    with pytest.raises(abic.AbicError, match="is a FIFO, not a file of ABIC data"):
        abic.open(fifo, 16, 16)  # opened for reading, it would block with no writer
    with pytest.raises(abic.AbicError, match="is a device"):
        abic.open("/dev/zero", 16384, 16384, grey=True)
    assert time.monotonic() - start < 10
