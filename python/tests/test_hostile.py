"""Hostile data and sizes: refused at once, with work and memory tied to the data's length."""

import resource

import numpy as np
import pytest

import abic


def peak_rss_bytes():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def page():
    pixels = np.zeros((64, 96), np.uint8)
    pixels[10:50, 8:88] = (np.arange(80) % 3 == 0)[None, :]
    return pixels


# Each row: data, width, height, grey, the words the refusal must hold.
HOSTILE = [
    pytest.param(b"\x55", 65536, 262143, False, "ends before", id="one byte as 65536 x 262143"),
    pytest.param(bytes(10), 2**31 - 32, 1, False, "too large", id="ten bytes at width 2^31-32"),
    pytest.param(bytes(10), 536870911, 1, False, "too large", id="first width refused"),
    pytest.param(bytes(10), 536870910, 1, False, "ends before", id="widest row taken"),
    pytest.param(bytes(3000), 60000, 60000, True, "ends before", id="3000 bytes as a huge grey"),
    pytest.param(b"", 8, 8, False, "ends before", id="no data"),
]


@pytest.mark.parametrize("data,width,height,grey,words", HOSTILE)
@pytest.mark.parametrize("call", [abic.decode, abic.decode_image])
def test_hostile_data_is_refused_without_taking_memory(call, data, width, height, grey, words):
    before = peak_rss_bytes()
    with pytest.raises(abic.AbicError, match=words):
        call(data, width, height, grey=grey)
    # Far below the gigabytes these sizes would take if the raster were decoded or allocated.
    assert peak_rss_bytes() - before < 64 << 20


def test_data_cut_anywhere_is_refused_and_whole_data_decodes():
    pixels = page()
    data = abic.encode(pixels)
    assert (abic.decode(data, 96, 64) == pixels).all()
    for cut in (0, 1, 2, len(data) // 2, len(data) - 1):
        with pytest.raises(abic.AbicError, match="ends before"):
            abic.decode(data[:cut], 96, 64)


def test_max_pixels_refuses_larger_images_in_every_call():
    pixels = page()
    data = abic.encode(pixels)
    exact = 96 * 64
    assert (abic.decode(data, 96, 64, max_pixels=exact) == pixels).all()
    assert abic.encode(pixels, max_pixels=exact) == data
    calls = [
        lambda limit: abic.decode(data, 96, 64, max_pixels=limit),
        lambda limit: abic.decode_image(data, 96, 64, max_pixels=limit),
        lambda limit: abic.encode(pixels, max_pixels=limit),
        lambda limit: abic.encode(abic.decode_image(data, 96, 64), max_pixels=limit),
    ]
    for call in calls:
        with pytest.raises(abic.AbicError, match=f"more than the {exact - 1} pixels allowed"):
            call(exact - 1)
        with pytest.raises(abic.AbicError, match="max_pixels must be 1 or more"):
            call(0)


def test_set_max_pixels_is_the_default_of_every_call():
    pixels = page()
    data = abic.encode(pixels)
    assert abic.get_max_pixels() is None
    abic.set_max_pixels(1000)
    try:
        assert abic.get_max_pixels() == 1000
        with pytest.raises(abic.AbicError, match="more than the 1000 pixels allowed"):
            abic.decode(data, 96, 64)
        with pytest.raises(abic.AbicError, match="more than the 1000 pixels allowed"):
            abic.encode(pixels)
        # A limit given to the call stands over the default.
        assert (abic.decode(data, 96, 64, max_pixels=96 * 64) == pixels).all()
        with pytest.raises(abic.AbicError, match="1 or more"):
            abic.set_max_pixels(-5)
    finally:
        abic.set_max_pixels(None)
    assert abic.get_max_pixels() is None
    assert (abic.decode(data, 96, 64) == pixels).all()
