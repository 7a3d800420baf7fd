"""ABIC, adaptive bi-level image compression, for numpy arrays and Pillow images.

ABIC codes a bi-level image pixel by pixel: seven neighbouring pixels choose one of 128 adaptive
contexts, and each pixel is one decision of the Q-Coder, an adaptive arithmetic coder. A 4-bit
grey image travels as its four Gray-code bit-planes, stacked into one bi-level image of four times
the height.

ABIC data is the bare code string: it holds no header, no size and no pixel kind. Keep the width,
the height and the kind (bi-level or grey) beside the data, and give them to decode.

Pixels
    Bi-level: 1 is black, 0 is white. Grey: 0 (black) to 15 (white). Arrays are indexed
    [row, column], shape (height, width).

Functions
    encode(image, *, grey=None, max_pixels=None) -> bytes
        A numpy array or a Pillow image to ABIC data.
    decode(data, width, height, *, grey=False, check=True, max_pixels=None) -> numpy.ndarray
        ABIC data to a uint8 array of shape (height, width). check=True refuses data that does
        not end exactly with the last row (cut data, or a wrong size); check=False decodes it
        anyway.
    decode_image(data, width, height, *, grey=False, check=True, max_pixels=None)
        ABIC data to a PIL.Image.Image (mode "1", or "L" with the levels spread over 0-255).
    probe(data, width=None, *, all=False) -> list[Size]
        The sizes the data is the exact code of, best first: Size(width, height, kind), kind
        "bi-level" or "grey". Without a width the widths are searched.
    set_max_pixels(limit), get_max_pixels()
        The most pixels an image may have in every call given no max_pixels (None: no limit).

Checked decoding
    Decoded at the size of its encode, a code string ends exactly with the last row: every byte
    read, none past the end. Cut data ends before the last row, and a wrong width or height
    leaves data over or ends early, so decode (check=True) raises AbicError for each of them;
    data that ends early is refused as soon as that shows, so a few bytes given a huge size cost
    little. With check=False the rows are decoded whatever the data holds, reading zeros past its
    end, which shows what is left of damaged data.

Errors
    AbicError, a subclass of ValueError, for images and data that cannot be coded and for data
    that does not fit the size it is decoded at; its message names the cause. MemoryError when
    the memory for an image cannot be had.

Threads
    Coding runs without the interpreter lock: threads that code different images run in
    parallel, and give the same bytes as one thread. The same holds for probe.

Example
    >>> import numpy as np, abic
    >>> page = np.zeros((100, 80), dtype=bool); page[40:60, 10:70] = True
    >>> data = abic.encode(page)
    >>> (abic.decode(data, 80, 100) == page).all()
    True
    >>> abic.decode(data, 80, 99)  # doctest: +ELLIPSIS
    Traceback (most recent call last):
    ...
    abic.AbicError: data left after the last row: ...
    >>> abic.probe(data, 80)[0]
    Size(width=80, height=100, kind='bi-level')
    >>> abic.probe(data)[0]
    Size(width=80, height=100, kind='bi-level')

Conversion of archives on a Dask cluster is in the module abic.distributed, imported on its own
(``import abic.distributed``) so that ``import abic`` loads neither Dask nor Pillow.
"""

from __future__ import annotations

import operator
import sys
from typing import TYPE_CHECKING, Any, List, NamedTuple, Optional, Tuple

import numpy as np

from ._abic import (
    AbicError,
    __version__,
    decode_array,
    decode_packed,
    encode_array,
    get_max_pixels,
    probe_sizes,
    set_max_pixels,
)

if TYPE_CHECKING:
    from PIL import Image

__all__ = [
    "AbicError",
    "Size",
    "__version__",
    "decode",
    "decode_image",
    "encode",
    "get_max_pixels",
    "probe",
    "set_max_pixels",
]


class Size(NamedTuple):
    """A size that ABIC data fits: the image's width and height in pixels and its kind,
    "bi-level" or "grey" (for a grey image the height of the image itself, a quarter of the rows
    it is coded as)."""

    width: int
    height: int
    kind: str


def _pillow_image_type() -> Optional[type]:
    # An object can only be a Pillow image once Pillow has been imported, so the check needs no
    # import of its own.
    module = sys.modules.get("PIL.Image")
    return getattr(module, "Image", None) if module is not None else None


def _pixels(name: str, value: Any) -> int:
    # A width or height as the compiled core takes it: any integer (numpy's included), refused
    # with AbicError, not the binding's TypeError, when it is none or beyond 64 bits.
    try:
        n = operator.index(value)
    except TypeError:
        raise AbicError(f"the {name} must be an integer, not {type(value).__name__}") from None
    if not -(1 << 63) <= n < 1 << 63:
        raise AbicError(f"a {name} of {n} pixels is too large for the coder")
    return n


def _grey_table(maxval: int) -> np.ndarray:
    # The 4-bit level of each sample value v: (v * 15 + maxval / 2) / maxval, as the abic tool
    # scales PGM and PNG samples.
    v = np.arange(maxval + 1, dtype=np.uint64)
    return ((v * 15 + maxval // 2) // maxval).astype(np.uint8)


def _levels_of(image: Image.Image) -> np.ndarray:
    """Reduces a Pillow image that is not mode "1" to 16 grey levels the way the abic tool reads
    PNG: colour by its BT.601 luma, transparency laid over white, then (v * 15 + maxval / 2) /
    maxval."""
    return _read_levels(image)[0]


def _read_levels(image: Image.Image) -> Tuple[np.ndarray, bool]:
    """The 16 grey levels of _levels_of, and whether every pixel was exactly black or exactly
    white (no colour, nothing between): a bi-level page in a grey or colour container, which the
    abic tool codes as bi-level."""
    mode = image.mode
    if mode in ("P", "PA"):
        image, mode = image.convert("RGBA"), "RGBA"
    elif mode in ("CMYK", "YCbCr", "LAB", "HSV"):
        image, mode = image.convert("RGB"), "RGB"
    if mode.startswith("I;16"):
        samples, maxval = np.asarray(image).astype(np.uint64), 65535
        return _grey_table(maxval)[samples], bool(np.all((samples == 0) | (samples == maxval)))
    if mode not in ("L", "LA", "RGB", "RGBA"):
        raise AbicError(
            f"a Pillow image of mode {mode} has no fixed sample range; convert it to mode L first"
        )
    samples = np.asarray(image).astype(np.uint64)
    maxval = 255
    plain = True
    if mode in ("RGB", "RGBA"):
        r, g, b = samples[..., 0], samples[..., 1], samples[..., 2]
        value = (299 * r + 587 * g + 114 * b + 500) // 1000
        plain = bool(np.all((r == g) & (g == b)))
    else:
        value = samples[..., 0] if samples.ndim == 3 else samples
    if mode in ("LA", "RGBA"):
        alpha = samples[..., -1]
        value = (value * alpha + maxval * (maxval - alpha) + maxval // 2) // maxval
    two_level = plain and bool(np.all((value == 0) | (value == maxval)))
    return _grey_table(maxval)[value], two_level


def encode(image: Any, *, grey: Optional[bool] = None, max_pixels: Optional[int] = None) -> bytes:
    """Encodes an image as ABIC data and returns the code string.

    image
        A 2-D numpy array of shape (height, width), dtype bool or uint8, with any strides
        (slices, transposes and views are read in place), or a Pillow image.
        Array, bi-level: 1 (or True) is black, 0 white. Array, grey: levels 0 (black) to 15.
        Pillow: mode "1" is bi-level; mode "L" and the other modes are grey, reduced to 16 levels
        as the abic tool reduces PNG input (BT.601 luma, transparency over white,
        (v * 15 + maxval / 2) / maxval).
    grey
        None: a bool array or one holding only 0 and 1 is bi-level, any other uint8 array grey;
        a Pillow image is bi-level when its mode is "1" or, as the abic tool reads files, when
        every pixel is exactly black or exactly white, else grey. True: a 4-bit grey image.
        False: bi-level.
    max_pixels
        The most pixels the image may have (None: the limit set_max_pixels set, if any).

    The data holds no size: keep the width, the height and the kind to decode it. Raises AbicError
    for a shape other than 2-D, another dtype, values out of range for the kind, an image without
    pixels or one too large for the coder.
    """
    pillow = _pillow_image_type()
    if pillow is not None and isinstance(image, pillow):
        if image.mode == "1" and grey is not True:
            # In Pillow, mode "1" pixels are True where white.
            return encode_array(~np.asarray(image), False, max_pixels)
        if grey is False:
            raise AbicError(
                f"a Pillow image of mode {image.mode} is grey; convert it to mode 1 for a "
                "bi-level image"
            )
        # The limit is checked before the image is turned into levels, a byte a pixel; the
        # array's encode checks it again, with the value itself.
        limit = max_pixels if max_pixels is not None else get_max_pixels()
        if limit is not None and limit >= 1 and image.width * image.height > limit:
            raise AbicError(
                f"an image of {image.width} x {image.height} pixels has more than the "
                f"{limit} pixels allowed (max_pixels)"
            )
        levels, two_level = _read_levels(image.convert("L") if image.mode == "1" else image)
        if grey is None and two_level:
            # Black and white only in a grey or colour container: the page is bi-level.
            return encode_array(levels == 0, False, max_pixels)
        return encode_array(levels, True, max_pixels)
    if not isinstance(image, np.ndarray):
        raise AbicError(
            f"an image must be a numpy array or a Pillow image, not {type(image).__name__}"
        )
    return encode_array(image, grey, max_pixels)


def decode(
    data: Any,
    width: int,
    height: int,
    *,
    grey: bool = False,
    check: bool = True,
    max_pixels: Optional[int] = None,
) -> np.ndarray:
    """Decodes ABIC data and returns the image as a uint8 array of shape (height, width).

    data
        The code string: bytes, bytearray, memoryview or any contiguous bytes-like object.
    width, height
        The size of the image the data was encoded from (the data does not hold it).
    grey
        True when the data is that of a 4-bit grey image.
    check
        True: the data must end exactly with the last row, as the code string of an image of
        this size and kind does. Data that ends before it (cut data, or too large a size) or
        holds more after it (too small a size, or another width) raises AbicError. Data that
        ends early is refused as soon as that shows (decoding stops there, so a few bytes given
        a huge size cost little). False: every row is decoded whatever the data holds, reading
        zeros past its end (for damaged data).
    max_pixels
        The most pixels (width x height) to accept (None: the limit set_max_pixels set, if any):
        a larger size is refused before anything is decoded.

    Bi-level pixels are 1 (black) and 0 (white); grey ones 0 (black) to 15 (white). Raises
    AbicError when the size is impossible (below 1, too large for the coder or above max_pixels),
    the data is not bytes-like or, with check=True, does not fit the size.
    """
    width, height = _pixels("width", width), _pixels("height", height)
    return decode_array(data, width, height, bool(grey), max_pixels, bool(check))


def decode_image(
    data: Any,
    width: int,
    height: int,
    *,
    grey: bool = False,
    check: bool = True,
    max_pixels: Optional[int] = None,
) -> Image.Image:
    """Decodes ABIC data as decode does (check and max_pixels included) and returns a Pillow
    image: mode "1" for a bi-level image, mode "L" for a grey one with the 16 levels spread over
    0-255 (level * 17)."""
    from PIL import Image

    # Pillow reads the decoded raster as it is: inverted 1-bit rows (1 is black in ABIC, white in
    # Pillow), or 4-bit rows that it spreads to 0-255.
    width, height = _pixels("width", width), _pixels("height", height)
    raw = decode_packed(data, width, height, bool(grey), max_pixels, bool(check))
    if grey:
        return Image.frombytes("L", (width, height), raw, "raw", "L;4")
    return Image.frombytes("1", (width, height), raw, "raw", "1;I")


def probe(data: Any, width: Optional[int] = None, *, all: bool = False) -> List[Size]:
    """Finds the sizes at which ABIC data is the exact code of an image, best first.

    data
        The code string, as for decode.
    width
        None: the widths 1 to 20000 are searched, the common page widths first (fax 1728, 2048
        and 2432; A4 and Letter at 100 to 600 dpi), then every other width from 16 up, then the
        narrowest, with heights up to 65536 rows, as the abic tool's probe searches. A width:
        only the height is searched (up to 1048576 rows): one decode that stops where the data
        ends exactly or at the first read past its end, and one more to rank a fit's readings.
    all
        False: the first fit in that order only (its bi-level and grey readings). True: every
        width and every height that fits; a search of every width decodes each of them to the
        end of the data, so it takes much longer.

    Returns a list of Size(width, height, kind), kind "bi-level" or "grey"; empty when no size
    fits. The rows of a bi-level fit whose count is a multiple of four are also those of a grey
    image of a quarter of the height, so both readings are listed; the pixels decide which comes
    first. A code string can fit more than one height when the rows after the first fit take no
    further bits (at the narrowest widths). Raises AbicError when the data is not bytes-like or
    the width is impossible. The search runs on one thread per core, without the interpreter
    lock.
    """
    return [
        Size(w, h, "grey" if grey else "bi-level")
        for w, h, grey in probe_sizes(
            data, None if width is None else _pixels("width", width), bool(all)
        )
    ]
