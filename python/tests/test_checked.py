"""The checked decode (check=True refuses data that does not fit its size) and abic.probe."""

import subprocess
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import abic
from conftest import corpus_file, read_pbm, read_pgm

def page(height, width):
    """A bi-level image with text-like runs and noise down to its last row, the same for the
    same size whichever tests run."""
    rng = np.random.default_rng(height * 100003 + width)
    y, x = np.mgrid[0:height, 0:width]
    pixels = ((x // 4 + y // 3) % 5 == 0) | (rng.random((height, width)) < 0.03)
    return pixels.astype(np.uint8)


def ramp(height, width):
    """A 4-bit grey image: smooth ramps, as a photograph's levels run."""
    y, x = np.mgrid[0:height, 0:width]
    return ((x + y) // 3 % 16).astype(np.uint8)


BILEVEL = page(40, 129)
GREY = ramp(30, 50)
IMAGES = {"bi-level": (BILEVEL, False), "grey": (GREY, True)}

# (name, how the data is damaged or the size is wrong, the message's start)
WRONG = [
    ("cut by one byte", lambda d, w, h: (d[:-1], w, h), "code string truncated"),
    ("cut in half", lambda d, w, h: (d[: len(d) // 2], w, h), "code string truncated"),
    ("one row more", lambda d, w, h: (d, w, h + 1), "code string truncated"),
    ("twice the rows", lambda d, w, h: (d, w, 2 * h), "code string truncated"),
    ("one row less", lambda d, w, h: (d, w, h - 1), "data left after the last row"),
    ("half the rows", lambda d, w, h: (d, w, h // 2), "data left after the last row"),
    ("one column more", lambda d, w, h: (d, w + 1, h), None),
    ("one column less", lambda d, w, h: (d, w - 1, h), None),
]


@pytest.mark.parametrize("kind", IMAGES)
@pytest.mark.parametrize("name,wrong,message", WRONG, ids=[w[0] for w in WRONG])
def test_check_refuses_data_that_does_not_fit_and_check_false_decodes_it(kind, name, wrong, message):
    image, grey = IMAGES[kind]
    h, w = image.shape
    data, width, height = wrong(abic.encode(image, grey=grey), w, h)
    expected = message or "code string truncated|data left after the last row"
    size = f"{width} x {height} {kind} image"
    cause = f"^({expected}): the ABIC data \\({len(data)} bytes\\) .* {size}"
    for decode in (abic.decode, abic.decode_image):
        with pytest.raises(abic.AbicError, match=cause):
            decode(data, width, height, grey=grey)

    pixels = abic.decode(data, width, height, grey=grey, check=False)
    assert pixels.shape == (height, width)
    if width == w and not grey:
        # Decoding is causal: the rows the data still holds come out as encoded (a grey image's
        # planes move with its height).
        whole = min(h, height) if len(data) == len(abic.encode(image, grey=grey)) else 0
        np.testing.assert_array_equal(pixels[:whole], image[:whole])
    back = np.asarray(abic.decode_image(data, width, height, grey=grey, check=False))
    np.testing.assert_array_equal(back, pixels * 17 if grey else pixels == 0)


def test_cut_data_keeps_its_first_rows_without_check():
    data = abic.encode(BILEVEL)
    pixels = abic.decode(data[: len(data) // 2], 129, 40, check=False)
    same = (pixels == BILEVEL).all(axis=1)
    assert same[:10].all() and not same.all()


@pytest.mark.parametrize("kind", IMAGES)
def test_check_passes_the_exact_size(kind):
    image, grey = IMAGES[kind]
    h, w = image.shape
    data = abic.encode(image, grey=grey)
    for check in (True, False):
        np.testing.assert_array_equal(abic.decode(data, w, h, grey=grey, check=check), image)
    assert abic.decode_image(data, w, h, grey=grey).size == (w, h)


def test_a_bi_level_reading_of_grey_data_is_no_error():
    # A grey image is coded as the bi-level stack of its four planes: that reading fits too.
    data = abic.encode(GREY, grey=True)
    planes = abic.decode(data, 50, 4 * 30)
    assert planes.shape == (120, 50) and planes.max() == 1


# (height, width) of generated bi-level images: narrow, odd and byte-wide widths, one row.
PROBED = [(37, 1), (20, 2), (41, 3), (40, 129), (1, 300), (64, 64), (103, 1728)]


@pytest.mark.parametrize("height,width", PROBED)
def test_probe_at_a_width_finds_the_height(height, width):
    image = page(height, width)
    data = abic.encode(image)
    found = abic.probe(data, width)
    assert found[0] == abic.Size(width, height, "bi-level")
    assert isinstance(found[0], tuple) and found[0].kind == "bi-level"
    everything = abic.probe(data, width, all=True)
    assert everything[0] == found[0] and set(found) <= set(everything)
    for size in everything:
        assert size.width == width
        # Every size listed decodes under the check.
        abic.decode(data, size.width, size.height, grey=size.kind == "grey")


def test_probe_finds_a_grey_image():
    data = abic.encode(GREY, grey=True)
    # Both readings of the same rows, the one the pixels speak for first.
    expected = [abic.Size(50, 30, "grey"), abic.Size(50, 120, "bi-level")]
    assert abic.probe(data, 50) == expected
    assert abic.probe(data) == expected


@pytest.mark.parametrize("height,width", [(40, 129), (64, 64), (103, 1728), (50, 300)])
def test_probe_without_a_width_finds_the_size(height, width):
    data = abic.encode(page(height, width))
    assert abic.probe(data)[0] == abic.Size(width, height, "bi-level")


# A listing of every fit decodes every width of the search to the end of the data: small images.
@pytest.mark.parametrize("height,width", [(64, 64), (12, 30)])
def test_probe_all_lists_every_fit_once_and_each_decodes(height, width):
    data = abic.encode(page(height, width))
    everything = abic.probe(data, all=True)
    assert everything[0] == abic.Size(width, height, "bi-level")
    assert len(set(everything)) == len(everything)
    for size in everything:
        abic.decode(data, size.width, size.height, grey=size.kind == "grey")


def test_probe_of_data_that_fits_nowhere_is_empty():
    data = abic.encode(BILEVEL)
    assert abic.probe(data[:-1], 129) == []


def corpus_image(name):
    path = corpus_file(name)
    if name.endswith(".pbm"):
        return read_pbm(path), False
    samples, maxval = read_pgm(path)
    return ((samples.astype(np.uint32) * 15 + maxval // 2) // maxval).astype(np.uint8), True


@pytest.mark.parametrize("name", ["ccitt1.pbm", "ccitt7.pbm", "sandra.pgm"])
def test_probe_finds_a_corpus_image(name):
    pixels, grey = corpus_image(name)
    h, w = pixels.shape
    data = abic.encode(pixels, grey=grey)
    true = abic.Size(w, h, "grey" if grey else "bi-level")
    assert abic.probe(data, w)[0] == true
    assert abic.probe(data)[0] == true


REFUSALS = [
    (lambda: abic.probe("text", 8), "bytes-like object, not str"),
    (lambda: abic.probe(b"\0\0", 0), "width of 0 pixels cannot be searched"),
    (lambda: abic.probe(b"\0\0", -5), "width of -5 pixels cannot be searched"),
    (lambda: abic.probe(b"\0\0", 1 << 31), "width of 2147483648 pixels cannot be searched"),
    (lambda: abic.probe(b"\0\0", "8"), "width must be an integer, not str"),
    (lambda: abic.decode(b"\0\0", 8.0, 4), "width must be an integer, not float"),
    (lambda: abic.decode(b"\0\0", 8, None), "height must be an integer, not NoneType"),
    (lambda: abic.decode(b"\0\0", 1 << 70, 4), "width of 1180591620717411303424 .* too large"),
    (lambda: abic.decode_image(b"\0\0", 4, "4"), "height must be an integer, not str"),
    (lambda: abic.decode(b"\0", 4, 4), r"^code string truncated: the ABIC data \(1 byte\) ends before"),
]


@pytest.mark.parametrize("call,message", REFUSALS, ids=[m for _, m in REFUSALS])
def test_refusals_are_abic_errors(call, message):
    with pytest.raises(abic.AbicError, match=message):
        call()


def test_sizes_may_be_numpy_integers():
    data = abic.encode(BILEVEL)
    np.testing.assert_array_equal(abic.decode(data, np.int64(129), np.uint16(40)), BILEVEL)
    assert abic.probe(data, np.int32(129))[0] == abic.Size(129, 40, "bi-level")


def test_threads_give_the_same_answers():
    images = [(page(30 + 3 * i, 40 + 11 * i), False) for i in range(6)] + [
        (ramp(20 + i, 30 + 5 * i), True) for i in range(3)
    ]
    datas = [abic.encode(im, grey=g) for im, g in images]

    def answers(i):
        (image, grey), data = images[i], datas[i]
        h, w = image.shape
        try:
            abic.decode(data, w, h + 1, grey=grey)
            refusal = None
        except abic.AbicError as e:
            refusal = str(e)
        return (
            abic.decode(data, w, h, grey=grey).tobytes(),
            abic.decode(data[:-1], w, h, grey=grey, check=False).tobytes(),
            refusal,
            abic.probe(data),
            abic.probe(data, w, all=True),
        )

    serial = [answers(i) for i in range(len(images))]
    assert all(s[2] is not None for s in serial)
    with ThreadPoolExecutor(max_workers=6) as pool:
        for _ in range(3):
            assert list(pool.map(answers, range(len(images)))) == serial


def _without_trailing_zeros():
    """BILEVEL's code string, which ends in zero bytes, without them."""
    data = abic.encode(BILEVEL)
    assert data.endswith(b"\0") and data.rstrip(b"\0")
    return data.rstrip(b"\0")


def test_data_lacking_only_its_trailing_zero_bytes_is_refused_by_every_python_face(tmp_path):
    # Zero bytes appended to a cut code string decode to some image that often re-encodes to
    # them, so data without its trailing zero bytes cannot show that its image is whole: decode,
    # decode_image and the writer behind abic.distributed refuse it as cut data, and write nothing.
    cut = _without_trailing_zeros()
    cause = r"^code string truncated: the ABIC data \(%d bytes\) ends before the last row of the " \
        r"129 x 40 bi-level image: it is cut" % len(cut)
    for decode in (abic.decode, abic.decode_image):
        with pytest.raises(abic.AbicError, match=cause):
            decode(cut, 129, 40)
    out = tmp_path / "cut.pbm"
    with open(out, "wb") as f:
        with pytest.raises(abic.AbicError, match=cause):
            abic._abic.write_decoded(f.fileno(), cut, 129, 40, False, "pbm")
    assert out.read_bytes() == b""


def test_the_tool_refuses_data_lacking_only_its_trailing_zero_bytes_for_the_same_reason(
    tool, tmp_path
):
    cut = _without_trailing_zeros()
    (tmp_path / "cut.abic").write_bytes(cut)
    run = subprocess.run(
        [tool, "decode", "--width", "129", "--height", "40", "cut.abic", "out.pbm"],
        cwd=tmp_path, capture_output=True, text=True,
    )
    assert run.returncode == 1 and not (tmp_path / "out.pbm").exists()
    lead = "abic: cut.abic: the ABIC data ends before the image is complete (129 x 40 bi-level): "
    assert run.stderr.startswith(lead) and run.stderr.endswith(" Nothing was written.\n")
    reason = run.stderr[len(lead) : -len(" Nothing was written.\n")]
    with pytest.raises(abic.AbicError) as refused:
        abic.decode(cut, 129, 40)
    assert str(refused.value).endswith(": " + reason + " (check=False decodes it anyway)")
