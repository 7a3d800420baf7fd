"""abic.encode, abic.decode and abic.decode_image against the code strings of the abic tool."""

import pydoc
import sys
import subprocess
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
from PIL import Image

import abic
from conftest import PAGES, corpus_file, pbm_bytes, pgm_bytes, read_pbm, read_pgm

RNG = np.random.default_rng(18)


def document(height, width):
    """A bi-level test image with runs, edges and noise, so every context is exercised."""
    y, x = np.mgrid[0:height, 0:width]
    pixels = ((x // 5 + y // 3) % 4 == 0) | (RNG.random((height, width)) < 0.05)
    pixels[:, : width // 4] = False
    return pixels.astype(np.uint8)


def levels(height, width):
    """A 4-bit grey test image: a ramp with noise."""
    y, x = np.mgrid[0:height, 0:width]
    image = ((x + 2 * y) // 3 % 16 ^ (RNG.random((height, width)) < 0.1)).astype(np.uint8)
    image[0, 0] = 9  # never only 0 and 1, which would read as bi-level
    return image


@pytest.mark.parametrize("height,width", [(1, 1), (5, 2), (23, 37), (3, 64), (40, 129)])
def test_bilevel_arrays_of_every_layout_give_the_tools_code_string(tool_encode, height, width):
    pixels = document(height, width)
    expected = tool_encode(pbm_bytes(pixels))
    big = np.zeros((2 * height, 3 * width + 1), np.uint8)
    big[::2, 1::3] = pixels
    layouts = {
        "uint8": pixels,
        "bool": pixels.astype(bool),
        "strided slice": big[::2, 1::3],
        "Fortran order": np.asfortranarray(pixels),
        "reversed": np.ascontiguousarray(pixels[::-1, ::-1])[::-1, ::-1],
        # bool views of bytes other than 0 and 1: nonzero is black, row by row or strided
        "bool view": (pixels * RNG.integers(1, 256, pixels.shape, dtype=np.uint8)).view(bool),
        "strided bool view": np.asfortranarray(pixels * np.uint8(0x80)).view(bool),
    }
    for name, image in layouts.items():
        assert abic.encode(image) == expected, name
        assert abic.encode(image, grey=False) == expected, name
    for data in (expected, bytearray(expected), memoryview(expected), np.frombuffer(expected, np.uint8)):
        decoded = abic.decode(data, width, height)
        assert decoded.dtype == np.uint8 and decoded.shape == (height, width)
        np.testing.assert_array_equal(decoded, pixels)


@pytest.mark.parametrize("height,width", [(1, 1), (7, 3), (30, 50), (9, 64)])
def test_grey_arrays_give_the_tools_code_string(tool_encode, height, width):
    image = levels(height, width)
    expected = tool_encode(pgm_bytes(image))
    assert abic.encode(image) == expected  # values above 1 make it grey
    assert abic.encode(image, grey=True) == expected
    wide = np.zeros((height, 2 * width), np.uint8)
    wide[:, ::2] = image
    assert abic.encode(wide[:, ::2], grey=True) == expected
    np.testing.assert_array_equal(abic.decode(expected, width, height, grey=True), image)


def test_grey_true_codes_a_zero_one_array_as_grey(tool_encode):
    pixels = document(12, 20)
    # Two grey levels in a file are a bi-level page to the tool unless --grey keeps them.
    assert abic.encode(pixels, grey=True) == tool_encode(pgm_bytes(pixels), "--grey")
    assert abic.encode(pixels, grey=True) != abic.encode(pixels)


def pillow_images():
    rgba = np.dstack([RNG.integers(0, 256, (30, 41), dtype=np.uint8) for _ in range(4)])
    rgba[:5, :, 3] = 0  # transparent rows are laid over white
    yield Image.fromarray(document(30, 41) == 0)  # mode 1
    yield Image.fromarray(rgba[..., 0], mode="L")
    yield Image.fromarray(rgba[..., :2], mode="LA")
    yield Image.fromarray(rgba[..., :3], mode="RGB")
    yield Image.fromarray(rgba, mode="RGBA")
    yield Image.fromarray(rgba, mode="RGBA").convert("P", palette=Image.ADAPTIVE, colors=37)
    yield Image.fromarray(rgba[..., 0].astype(np.uint16) * 257 + rgba[..., 1], mode="I;16")


@pytest.mark.parametrize("image", pillow_images(), ids=lambda im: im.mode)
def test_pillow_images_are_reduced_as_the_tool_reads_png(tool_encode, tmp_path, image):
    png = tmp_path / "image.png"
    image.save(png)
    assert abic.encode(image) == tool_encode(png)


@pytest.mark.parametrize("mode", ["L", "P", "RGB", "RGBA", "LA", "I;16"])
def test_black_and_white_pages_in_any_container_are_bi_level(tool_encode, tmp_path, mode):
    page = Image.fromarray(document(30, 41) == 0)  # mode "1": True is white
    if mode == "I;16":
        held = Image.fromarray((np.asarray(page).astype(np.uint16) * 65535), mode="I;16")
    else:
        held = page.convert("L").convert(mode)
    png = tmp_path / "page.png"
    held.save(png)
    assert abic.encode(held) == abic.encode(page) == tool_encode(png)
    # grey=True keeps it grey, as --grey does.
    assert abic.encode(held, grey=True) != abic.encode(page)


def test_decode_image_gives_pillow_images():
    page = Image.fromarray(document(30, 41) == 0)
    back = abic.decode_image(abic.encode(page), 41, 30)
    assert back.mode == "1" and back.size == (41, 30)
    assert list(back.getdata()) == list(page.getdata())

    grey = levels(20, 33)
    back = abic.decode_image(abic.encode(grey, grey=True), 33, 20, grey=True)
    assert back.mode == "L"
    np.testing.assert_array_equal(np.asarray(back), grey * 17)
    # An L image of spread levels codes back to the same levels.
    assert abic.encode(back) == abic.encode(grey, grey=True)


@pytest.mark.parametrize("name", PAGES)
def test_corpus_pages(tool_encode, name):
    path = corpus_file(name)
    pixels = read_pbm(path)
    data = abic.encode(pixels)
    assert data == tool_encode(path)
    assert len(data) < pixels.size // 8 // 5  # documents compress well
    np.testing.assert_array_equal(abic.decode(data, pixels.shape[1], pixels.shape[0]), pixels)


def test_corpus_photo_as_grey(tool_encode):
    path = corpus_file("sandra.pgm")
    samples, maxval = read_pgm(path)
    grey = ((samples.astype(np.uint32) * 15 + maxval // 2) // maxval).astype(np.uint8)
    data = abic.encode(grey, grey=True)
    assert data == tool_encode(path)
    h, w = grey.shape
    np.testing.assert_array_equal(abic.decode(data, w, h, grey=True), grey)


ERRORS = [
    (lambda: abic.encode(np.zeros((4, 4, 3), np.uint8)), "2-D array .* not 3-D"),
    (lambda: abic.encode(np.zeros(16, np.uint8)), "2-D array .* not 1-D"),
    (lambda: abic.encode(np.zeros((4, 4), np.int32)), "dtype bool or uint8, not int32"),
    (lambda: abic.encode(np.zeros((4, 4), np.float64)), "dtype bool or uint8, not float64"),
    (lambda: abic.encode(np.full((4, 4), 2, np.uint8), grey=False), "only 0 .* and 1 .* holds 2"),
    (lambda: abic.encode(np.full((4, 4), 16, np.uint8)), "values 0 to 15, but this one holds 16"),
    (lambda: abic.encode(np.zeros((0, 5), bool)), "5 x 0 pixels has none to code"),
    (lambda: abic.encode([[0, 1], [1, 0]]), "numpy array or a Pillow image, not list"),
    (lambda: abic.encode(Image.new("F", (4, 4))), "mode F has no fixed sample range"),
    (
        lambda: abic.encode(Image.new("L", (4, 4), 128), grey=False),
        "mode L holds pixels that are neither black nor white",
    ),
    (lambda: abic.decode("text", 4, 4), "bytes-like object, not str"),
    (lambda: abic.decode(b"\0\0", 0, 4), "0 x 4 pixels has none to code"),
    (lambda: abic.decode(b"\0\0", 4, -1), "4 x -1 pixels has none to code"),
    (lambda: abic.decode(b"\0\0", 1 << 20, 1 << 15), "too large for the coder"),
    # A grey image codes four times the rows: a size that fits bi-level may not fit grey.
    (lambda: abic.decode(b"\0\0", 1 << 16, 1 << 16, grey=True), "too large for the coder"),
    (lambda: abic.decode_image(memoryview(b"\0\0\0\0")[::2], 4, 4), "contiguous bytes-like"),
]


@pytest.mark.parametrize("call,message", ERRORS, ids=[m for _, m in ERRORS])
def test_every_refusal_is_an_abic_error_with_its_cause(call, message):
    with pytest.raises(abic.AbicError, match=message):
        call()


def test_abic_error_is_a_value_error_of_the_package():
    assert issubclass(abic.AbicError, ValueError)
    assert abic.AbicError.__module__ == "abic"


def test_threads_code_in_parallel_to_the_same_bytes():
    images = [document(300 + 7 * i, 500 + 13 * i) for i in range(8)] + [
        levels(100 + i, 150 + i) for i in range(4)
    ]
    serial = [abic.encode(im) for im in images]
    shapes = [(im.shape[1], im.shape[0], im.max() > 1) for im in images]

    def round_trip(i):
        data = abic.encode(images[i])
        w, h, grey = shapes[i]
        return data, abic.decode(data, w, h, grey=grey)

    with ThreadPoolExecutor(max_workers=6) as pool:
        for _ in range(3):
            for i, (data, pixels) in enumerate(pool.map(round_trip, range(len(images)))):
                assert data == serial[i]
                np.testing.assert_array_equal(pixels, images[i])


def test_version_is_the_tools(tool):
    out = subprocess.run([tool, "--version"], check=True, capture_output=True, text=True).stdout
    assert out.split() == ["abic", abic.__version__]


def test_import_loads_neither_dask_nor_pillow():
    code = "import sys, abic; print(any(m in sys.modules for m in ('dask', 'distributed', 'PIL')))"
    out = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True)
    assert out.stdout.strip() == "False"


def test_help_reads_as_a_manual_whose_example_runs():
    import doctest

    result = doctest.testmod(abic)
    assert result.attempted > 0 and result.failed == 0
    text = pydoc.render_doc(abic, renderer=pydoc.plaintext)
    for entry in ("encode(image, *, grey=None", "decode(data, width, height, *, grey=False, check=True",
                  "decode_image(", "class AbicError", "abic.distributed", "probe(data, width=None",
                  "class Size", "check=False"):
        assert entry in text
