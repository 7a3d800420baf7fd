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
    open(fp, width=None, height=None, *, grey=None, max_pixels=None)
        A file of ABIC data as a Pillow image, at the size given or at the first size the probe
        finds and proves by re-encoding. ``import abic.pillow`` also lets Pillow open it by
        name (Image.open(path, formats=["ABIC"])) and save images as .abic; plain
        Image.open never tries ABIC, whose data has no signature to be recognised by.
    probe(data, width=None, *, grey=None, all=False, max_width=None, max_height=None,
          threads=None, effort=None) -> Sizes
        The sizes the data is proven the code of, best first: Size(width, height, kind, proven,
        padding), kind "bi-level" or "grey", in a list that also tells of a tie and of the
        search's budget. Without a width the widths are searched, within a budget of work in
        proportion to the data's length.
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
    AbicError, a subclass of ValueError, for images and data that cannot be coded, for data
    that does not fit the size it is decoded at, and for arguments of the wrong type (a grey
    that is not True, False or None, a bool or a float as a size); its message names the cause.
    MemoryError when the memory for an image cannot be had.

Warnings
    Nothing in the package prints on standard output. A UserWarning says when decode or
    decode_image with check=False read zeros past the end of the data, and when encode reduces
    a Pillow image to 16 grey levels with a loss (colour, transparency or more levels).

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
    Size(width=80, height=100, kind='bi-level', proven=True, padding=0)
    >>> abic.probe(data)[0]
    Size(width=80, height=100, kind='bi-level', proven=True, padding=0)

Conversion of archives on a Dask cluster is in the module abic.distributed, imported on its own
(``import abic.distributed``) so that ``import abic`` loads neither Dask nor Pillow.
"""

from __future__ import annotations

import operator
import stat
import sys
import warnings
from typing import IO, TYPE_CHECKING, Any, List, NamedTuple, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

from ._abic import (
    AbicError,
    __version__,
    decode_array,
    decode_packed,
    encode_array,
    get_max_pixels,
    probe_search,
)
from ._abic import set_max_pixels as _set_max_pixels

if TYPE_CHECKING:
    import os

    from PIL import Image
    from typing import TypeGuard

__all__ = [
    "AbicError",
    "Size",
    "Sizes",
    "__version__",
    "decode",
    "decode_image",
    "encode",
    "get_max_pixels",
    "open",
    "probe",
    "set_max_pixels",
]


class Size(NamedTuple):
    """A size that ABIC data fits: the image's width and height in pixels and its kind,
    "bi-level" or "grey" (for a grey image the height of the image itself, a quarter of the rows
    it is coded as); whether it is proven (the image decoded at this size encodes to the data
    again, byte for byte) and the zero bytes of padding that follow the code string in the
    data."""

    width: int
    height: int
    kind: str
    proven: bool = True
    padding: int = 0


class Sizes(List[Size]):
    """What probe found: the sizes, best first, and what the search did.

    tie
        True when the first size is not clearly ahead of another (the pixels do not tell a grey
        reading from a bi-level one, an all-white image that fits many sizes, or two sizes that
        decode to pages of nearly the same score): the size should be had from elsewhere.
    widths_tried, widths_in_search
        The widths the search decoded within its budget, and the widths of its whole order.
    budget_exhausted
        True when the work budget (in proportion to the data's length, times effort) ended the
        search before it was done: a larger effort may find what this one did not. An empty list
        with budget_exhausted is "no size proven within the search's budget"."""

    tie: bool = False
    widths_tried: int = 0
    widths_in_search: int = 0
    budget_exhausted: bool = False


def _is_pillow_image(image: Any) -> "TypeGuard[Image.Image]":
    # An object can only be a Pillow image once Pillow has been imported, so the check needs no
    # import of its own.
    module = sys.modules.get("PIL.Image")
    pillow = getattr(module, "Image", None) if module is not None else None
    return pillow is not None and isinstance(image, pillow)


def _pixels(name: str, value: Any) -> int:
    # A width or height as the compiled core takes it: any integer (numpy's included) but a
    # bool, refused with AbicError, not the binding's TypeError, when it is none or beyond 64
    # bits.
    if isinstance(value, (bool, np.bool_)):
        raise AbicError(f"the {name} must be an integer, not {type(value).__name__}")
    try:
        n = operator.index(value)
    except TypeError:
        raise AbicError(f"the {name} must be an integer, not {type(value).__name__}") from None
    if not -(1 << 63) <= n < 1 << 63:
        raise AbicError(f"a {name} of {n} pixels is too large for the coder")
    return n


def _limit(value: Any) -> Optional[int]:
    # max_pixels as the compiled core takes it: None, or a whole number of 1 to 2**63 - 1 (not a
    # bool).
    if value is None:
        return None
    if isinstance(value, (bool, np.bool_)):
        raise AbicError(f"max_pixels must be a whole number or None, not {type(value).__name__}")
    try:
        n = operator.index(value)
    except TypeError:
        raise AbicError(
            f"max_pixels must be a whole number or None, not {type(value).__name__}"
        ) from None
    if n < 1:
        raise AbicError(f"max_pixels must be 1 or more, not {n}")
    if n >= 1 << 63:
        raise AbicError(f"max_pixels must be below 2**63 (None for no limit), not {n}")
    return n


def _not_a_file(mode: int) -> str:
    # What a path's mode (os.stat's st_mode) says it is when it is not a regular file ("a FIFO",
    # "a device"), so that it is refused before it is opened for reading: a FIFO without a writer
    # blocks its reader, and a device such as /dev/zero never ends. "" for a regular file.
    if stat.S_ISREG(mode):
        return ""
    if stat.S_ISDIR(mode):
        return "a folder"
    if stat.S_ISFIFO(mode):
        return "a FIFO"
    if stat.S_ISCHR(mode) or stat.S_ISBLK(mode):
        return "a device"
    if stat.S_ISSOCK(mode):
        return "a socket"
    return "not a regular file"


def _flag(name: str, value: Any) -> bool:
    # A yes-or-no argument: True or False (numpy's bools too); anything else, a string or a
    # number, is refused rather than read by its truth.
    if isinstance(value, (bool, np.bool_)):
        return bool(value)
    raise AbicError(f"{name} must be True or False, not {value!r}")


def _flag_or_none(name: str, value: Any) -> Optional[bool]:
    # As _flag, with None for "let the image decide".
    if value is None:
        return None
    if isinstance(value, (bool, np.bool_)):
        return bool(value)
    raise AbicError(f"{name} must be True, False or None, not {value!r}")


# Rows of a Pillow image reduced at a time, so that the reduction's temporaries (a few 32-bit
# values a pixel) stay small whatever the image's size.
_STRIP_ROWS = 256


def _samples(image: Image.Image) -> Tuple[npt.NDArray[Any], int, bool]:
    """The samples of a Pillow image that is not mode "1" as an array (height, width, channels)
    (channels: grey or red, green, blue, then alpha when there is one), with the largest sample
    value and whether the last channel is alpha. Palette images are read through their palette,
    the other colour spaces as RGB."""
    mode = image.mode
    if mode in ("P", "PA"):
        image, mode = image.convert("RGBA"), "RGBA"
    elif mode in ("CMYK", "YCbCr", "LAB", "HSV"):
        image, mode = image.convert("RGB"), "RGB"
    if mode.startswith("I;16"):
        return np.asarray(image)[..., None], 65535, False
    if mode not in ("L", "LA", "RGB", "RGBA"):
        raise AbicError(
            f"a Pillow image of mode {mode} has no fixed sample range; convert it to mode L first"
        )
    samples = np.asarray(image)
    return (samples[..., None] if samples.ndim == 2 else samples), 255, mode in ("LA", "RGBA")


def _black_where_bilevel(
    samples: npt.NDArray[Any], maxval: int, alpha: bool
) -> Optional[npt.NDArray[np.bool_]]:
    """The black pixels (True) of an image whose every pixel is exactly black or exactly white,
    transparency laid over white; None when some pixel is neither. Black: opaque with every
    colour sample 0; white: fully transparent, or every colour sample at the largest value."""
    height = samples.shape[0]
    colours = samples.shape[-1] - (1 if alpha else 0)
    black = np.empty(samples.shape[:2], dtype=bool)
    for y in range(0, height, _STRIP_ROWS):
        strip = samples[y : y + _STRIP_ROWS]
        colour = strip[..., :colours]
        dark = (colour == 0).all(axis=-1)
        light = (colour == maxval).all(axis=-1)
        if alpha:
            dark &= strip[..., -1] == maxval
            light |= strip[..., -1] == 0
        if not (dark | light).all():
            return None
        black[y : y + _STRIP_ROWS] = dark
    return black


def _grey_levels(
    samples: npt.NDArray[Any], maxval: int, alpha: bool
) -> Tuple[npt.NDArray[np.uint8], str]:
    """Reduces the samples to 4-bit grey levels the way the abic tool reads PNG: colour by its
    BT.601 luma, transparency laid over white, then (v * 15 + maxval / 2) / maxval. Returns the
    levels and, when the reduction lost something, what the image held that 16 levels cannot
    ("colour", "transparency" or "N grey levels"); "" when every pixel is kept exactly."""
    height, width = samples.shape[:2]
    colours = samples.shape[-1] - (1 if alpha else 0)
    levels = np.empty((height, width), dtype=np.uint8)
    neutral = opaque = exact = True
    seen = np.zeros(maxval + 1, dtype=bool)
    for y in range(0, height, _STRIP_ROWS):
        strip = samples[y : y + _STRIP_ROWS].astype(np.uint32)
        if colours == 3:
            r, g, b = strip[..., 0], strip[..., 1], strip[..., 2]
            value = (299 * r + 587 * g + 114 * b + 500) // 1000
            neutral = neutral and bool(((r == g) & (g == b)).all())
        else:
            value = strip[..., 0]
        if alpha:
            a = strip[..., -1]
            opaque = opaque and bool((a == maxval).all())
            value = (value * a + maxval * (maxval - a) + maxval // 2) // maxval
        seen[value] = True
        exact = exact and bool((value * 15 % maxval == 0).all())
        levels[y : y + _STRIP_ROWS] = (value * 15 + maxval // 2) // maxval
    if not neutral:
        return levels, "colour"
    if not opaque:
        return levels, "transparency"
    if not exact:
        return levels, f"{int(seen.sum())} grey levels"
    return levels, ""


def _from_pillow(image: Image.Image, grey: Optional[bool]) -> Tuple[npt.NDArray[Any], bool]:
    """The pixels of a Pillow image as the array encode codes, and whether they are grey.

    Mode "1" is bi-level as it is (grey=True: levels 0 and 15). Another mode is bi-level when
    every pixel is exactly black or exactly white (grey=None or False), as the abic tool decides
    for grey, palette and colour files; else it is reduced to 16 grey levels, with a UserWarning
    naming what was lost when the reduction was not exact."""
    if image.mode == "1":
        white = np.asarray(image)  # in Pillow, mode "1" pixels are True where white
        if grey:
            return np.where(white, np.uint8(15), np.uint8(0)), True
        return ~white, False
    samples, maxval, alpha = _samples(image)
    if grey is not True:
        bilevel = _black_where_bilevel(samples, maxval, alpha)
        if bilevel is not None:
            return bilevel, False
        if grey is False:
            raise AbicError(
                f"a Pillow image of mode {image.mode} holds pixels that are neither black nor "
                "white; convert it to mode 1 (which chooses a threshold) for a bi-level image"
            )
    levels, lost = _grey_levels(samples, maxval, alpha)
    if lost:
        warnings.warn(
            f"a Pillow image of mode {image.mode} holding {lost} is reduced to 16 grey levels "
            "(ABIC codes 1 or 4 bits a pixel)",
            UserWarning,
            stacklevel=3,
        )
    return levels, True


def encode(image: Any, *, grey: Optional[bool] = None, max_pixels: Optional[int] = None) -> bytes:
    """Encodes an image as ABIC data and returns the code string.

    image
        A 2-D numpy array of shape (height, width), dtype bool or uint8, with any strides
        (slices, transposes and views are read in place), or a Pillow image.
        Array, bi-level: 1 (or True) is black, 0 white. Array, grey: levels 0 (black) to 15.
        Pillow: mode "1" is bi-level as it is. Any other mode is bi-level when every pixel is
        exactly black or exactly white (transparent pixels count as white), as the abic tool
        decides for grey, palette and colour files; otherwise it is reduced to 16 grey levels
        as the tool reduces PNG input (BT.601 luma, transparency over white,
        (v * 15 + maxval / 2) / maxval), with a UserWarning naming what the image held (colour,
        transparency or more levels) when the reduction changes any pixel.
    grey
        None: a bool array or one holding only 0 and 1 is bi-level, any other uint8 array grey;
        a Pillow image as said above. True: a 4-bit grey image. False: bi-level (a Pillow image
        that is not mode "1" must then hold only black and white).
    max_pixels
        The most pixels the image may have (None: the limit set_max_pixels set, if any).

    The data holds no size: keep the width, the height and the kind to decode it. Raises AbicError
    for a shape other than 2-D, another dtype, values out of range for the kind, an image without
    pixels or one too large for the coder, and for a grey or max_pixels of the wrong type.
    """
    grey = _flag_or_none("grey", grey)
    max_pixels = _limit(max_pixels)
    if _is_pillow_image(image):
        # The limit is checked before the image is read into an array, a byte a pixel; the
        # array's encode checks it again, with the value itself.
        limit = max_pixels if max_pixels is not None else get_max_pixels()
        if limit is not None and image.width * image.height > limit:
            raise AbicError(
                f"an image of {image.width} x {image.height} pixels has more than the "
                f"{limit} pixels allowed (max_pixels)"
            )
        pixels, as_grey = _from_pillow(image, grey)
        return encode_array(pixels, as_grey, max_pixels)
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
) -> npt.NDArray[np.uint8]:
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
        zeros past its end (for damaged data), with a UserWarning when it did.
    max_pixels
        The most pixels (width x height) to accept (None: the limit set_max_pixels set, if any):
        a larger size is refused before anything is decoded.

    Bi-level pixels are 1 (black) and 0 (white); grey ones 0 (black) to 15 (white). Raises
    AbicError when the size is impossible (below 1, too large for the coder or above max_pixels),
    the data is not bytes-like or, with check=True, does not fit the size.
    """
    width, height = _pixels("width", width), _pixels("height", height)
    return decode_array(
        data, width, height, _flag("grey", grey), _limit(max_pixels), _flag("check", check)
    )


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
    grey = _flag("grey", grey)
    raw = decode_packed(data, width, height, grey, _limit(max_pixels), _flag("check", check))
    if grey:
        return Image.frombytes("L", (width, height), raw, "raw", "L;4")
    return Image.frombytes("1", (width, height), raw, "raw", "1;I")


def probe(
    data: Any,
    width: Optional[int] = None,
    *,
    grey: Optional[bool] = None,
    all: bool = False,
    max_width: Optional[int] = None,
    max_height: Optional[int] = None,
    threads: Optional[int] = None,
    effort: Optional[float] = None,
) -> Sizes:
    """Finds the sizes at which ABIC data is proven the code of an image, best first, as
    ``abic probe`` does.

    data
        The code string, as for decode.
    width
        None: the widths are searched, the common page widths first (fax 1728, 2048 and 2432;
        A4, Letter, A3, Legal, A5 and B4 at 100 to 1200 dpi), then every other width from 16 up
        to max_width, then the narrowest, with heights up to max_height rows. Data that is
        plainly an image file (PNG, TIFF, PNM, JPEG, ...) is then refused with AbicError. A
        width: only the height is searched (up to 1048576 rows unless max_height says).
    grey
        None: bi-level and grey readings. True: the data is a grey image (grey readings only;
        max_height counts the grey image's rows). False: bi-level readings only.
    all
        False: the first width in the order that has a proven fit (its readings). True: every
        proven width and height within the budget.
    max_width, max_height
        The widest width tried (default 20000) and the most rows (default 65536).
    threads
        Threads of the search (None: one a core). The answer does not depend on it.
    effort
        Multiplies the search's work budget (default 1.0; above 0, at most 1e6). The budget is
        in proportion to the data's length whatever it holds, so a search of damaged or random
        data ends soon.

    Every size listed is proven: decoded at it, the data encodes to itself again (less a tail
    of zero bytes, its padding). Returns a Sizes list of Size(width, height, kind, proven,
    padding), with the search's tie, widths_tried, widths_in_search and budget_exhausted; empty
    when no size is proven. The rows of a fit whose count is a multiple of four are also those
    of a grey image of a quarter of the height, so both readings may be listed; the pixels
    decide which comes first, and tie says when they cannot. Raises AbicError when the data is
    not bytes-like, an argument is impossible or of the wrong type, or the data is an image
    file. The search runs without the interpreter lock.
    """
    grey = _flag_or_none("grey", grey)

    def optional_int(name: str, value: Any) -> Optional[int]:
        return None if value is None else _pixels(name, value)

    if effort is not None and (
        isinstance(effort, (bool, np.bool_)) or not isinstance(effort, (int, float, np.number))
    ):
        raise AbicError(f"effort must be a number or None, not {type(effort).__name__}")
    fits, tie, tried, in_search, exhausted = probe_search(
        data,
        optional_int("width", width),
        grey is True,
        _flag("all", all),
        optional_int("max_width", max_width),
        optional_int("max_height", max_height),
        optional_int("threads", threads),
        None if effort is None else float(effort),
    )
    found = Sizes(
        Size(w, h, "grey" if g else "bi-level", proven, padding)
        for w, h, g, proven, padding in fits
        if grey is not False or not g
    )
    found.tie = tie
    found.widths_tried, found.widths_in_search = tried, in_search
    found.budget_exhausted = exhausted
    return found


def set_max_pixels(limit: Optional[int]) -> None:
    """Sets the most pixels an image may have in every later call of the process that is given
    no max_pixels (None: no limit but the coder's). Raises AbicError for a limit below 1, of
    2**63 or more, or that is not a whole number."""
    _set_max_pixels(_limit(limit))


def open(
    fp: Union[str, "os.PathLike[str]", IO[bytes]],
    width: Optional[int] = None,
    height: Optional[int] = None,
    *,
    grey: Optional[bool] = None,
    max_pixels: Optional[int] = None,
) -> Image.Image:
    """Opens a file of ABIC data as a Pillow image (an abic.pillow.AbicImageFile, format "ABIC"):
    mode "1" for a bi-level image, mode "L" for a grey one (levels spread over 0-255).

    fp
        A path, or a binary file object open for reading. A path that is a FIFO, a device or a
        folder is refused before it is opened.
    width, height, grey
        The size and kind kept beside the data. Given whole, the data is decoded at that size
        (grey=None: as whichever kind it fits), checked as decode checks it. A width alone, or
        nothing, lets abic.probe find the rest: the first size it finds, of the kind grey asks
        for when it is not None.
    max_pixels
        As for decode.

    Raises AbicError, naming the cause, when the data does not fit the size (or no size is
    found), and OSError when the file cannot be read. Importing abic.pillow also lets Pillow
    itself open ABIC data, with Image.open(path, formats=["ABIC"]), and save it.
    """
    from . import pillow

    return pillow.open(fp, width, height, grey=grey, max_pixels=max_pixels)
