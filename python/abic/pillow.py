"""ABIC for Pillow: ``import abic.pillow`` registers the image format "ABIC" (extension .abic).

    import abic.pillow
    from PIL import Image

    image = Image.open("page.abic", formats=["ABIC"])   # at the size the probe finds
    image = abic.open("page.abic", 1728, 2376)           # at a size kept beside the data
    image.save("copy.abic")                              # by abic.encode's rules

Opening decodes the data at once, at the size given to abic.open or else at the first size that
abic.probe finds, checked as abic.decode checks it (the data must end exactly with the last
row); the image is mode "1" for bi-level data and mode "L" for grey, its 16 levels spread over
0-255. Saving writes the code string abic.encode makes of the image: mode "1" as it is, another
mode bi-level when it holds only black and white, else 16 grey levels (with a UserWarning when
that loses anything). ``image.save(path, grey=True)`` asks for grey, ``max_pixels=N`` for a limit.
The size and kind are not in the file: keep them beside it (or let the probe find them again).

Why plain ``Image.open(path)`` never opens ABIC: Pillow tells formats apart by the first bytes of
a file, and ABIC data has none of its own. It is a bare arithmetic code string: no signature, no
header, no size; any bytes at all could begin one. Whether a file is ABIC data can only be told
by searching for a size at which it decodes exactly and re-encodes to the same bytes, which means
decoding the whole file at many widths. Were ABIC among the formats Pillow tries on every file,
each file Pillow failed to recognise would be searched that way, and a file of another format
would risk being taken for ABIC. So the format is registered without a place in the list that
plain ``Image.open`` tries (``PIL.Image.ID``): it is tried only when named, with
``formats=["ABIC"]`` (or through abic.open), and never claims a file otherwise. When it is named,
a file that fits no size is refused like any file Pillow cannot identify (abic.open says why).
"""

from __future__ import annotations

import contextvars
import os
from typing import IO, Any, NamedTuple, Optional, Union

from PIL import Image, ImageFile

import abic
from abic._abic import decode_packed

__all__ = ["AbicImageFile", "FORMAT", "open"]

#: The name of the format in Pillow.
FORMAT = "ABIC"

# The longest code string the decoder takes.
_LONGEST = (1 << 31) - 1


class _Request(NamedTuple):
    """What abic.open asks of the plugin: a size (any part of it None, to be searched for), a
    pixel limit, and that failures be raised as AbicError rather than as "not this format"."""

    width: Optional[int]
    height: Optional[int]
    grey: Optional[bool]
    max_pixels: Optional[int]


_request: contextvars.ContextVar[Optional[_Request]] = contextvars.ContextVar(
    "abic_pillow_request", default=None
)


def _accept(prefix: bytes) -> bool:
    # Consulted only when the format is named (it is not in PIL.Image.ID, the formats that plain
    # Image.open tries), so it refuses only what cannot be ABIC data at all: an empty file. Under
    # abic.open every file is taken, so that _open says why it is refused, as AbicError.
    return len(prefix) > 0 or _request.get() is not None


def _size_of(data: bytes, request: Optional[_Request]) -> abic.Size:
    """The size to decode the data at: the one asked for, checked, or the first the probe finds
    that agrees with what was asked."""
    width, height, grey = (None, None, None) if request is None else request[:3]
    if width is not None and height is not None:
        kinds = [grey] if grey is not None else [False, True]
        failure: Optional[abic.AbicError] = None
        for kind in kinds:
            try:
                decode_packed(data, width, height, kind, request.max_pixels if request else None)
            except abic.AbicError as error:
                failure = failure or error
                continue
            return abic.Size(width, height, "grey" if kind else "bi-level")
        assert failure is not None
        if len(kinds) == 2:
            raise abic.AbicError(
                f"the ABIC data fits neither a {width} x {height} bi-level image nor a grey one: "
                f"{failure}"
            )
        raise failure
    if height is not None:
        raise abic.AbicError("a height needs its width: give both, or the width alone")
    # Every size the probe lists is proven: the image decoded at it encodes to these very bytes
    # (a size whose decode merely ends with the data can be a coincidence, as in files of other
    # formats).
    found_all = abic.probe(data, width, grey=grey)
    found = list(found_all)
    if found_all.tie:
        listed = ", ".join(f"{s.width} x {s.height} {s.kind}" for s in found[:4])
        raise abic.AbicError(
            f"the probe cannot tell the size of the ABIC data ({len(data)} bytes): {listed} "
            "tie; give the size (and grey) to abic.open"
        )
    found = [s for s in found if s.proven]
    if not found:
        at = "" if width is None else f" at width {width}"
        asked = "" if grey is None else (" as a grey image" if grey else " as a bi-level image")
        budget = " within the search's budget" if found_all.budget_exhausted else ""
        raise abic.AbicError(
            f"the ABIC data ({len(data)} bytes) is proven at no size{at}{asked}{budget}"
        )
    return found[0]


def _set_mode(image: ImageFile.ImageFile, mode: str) -> None:
    # Pillow 10 keeps the mode behind a read-only property, earlier ones in a plain attribute.
    if isinstance(getattr(type(image), "mode", None), property):
        setattr(image, "_mode", mode)
    else:
        setattr(image, "mode", mode)


class AbicImageFile(ImageFile.ImageFile):
    """An ABIC code string opened by Pillow: decoded when opened, at the size given to
    abic.open or at the first size the probe finds."""

    format = FORMAT
    format_description = "ABIC bi-level or 4-bit grey code string"

    _raster: Optional[bytes] = None
    _abic_size: Optional[abic.Size] = None

    def _open(self) -> None:
        request = _request.get()
        try:
            data = self.fp.read(_LONGEST + 1)
            if not data:
                raise abic.AbicError("the file is empty: it holds no ABIC data")
            if len(data) > _LONGEST:
                raise abic.AbicError(
                    "the file is longer than the 2 GiB of ABIC data the decoder takes"
                )
            size = _size_of(data, request)
            grey = size.kind == "grey"
            limit = request.max_pixels if request is not None else None
            # A code string kept with zero bytes after it (padding) is decoded without them.
            code = data[: len(data) - size.padding] if size.padding else data
            self._raster = decode_packed(code, size.width, size.height, grey, limit)
        except abic.AbicError as error:
            if request is not None:
                raise
            # Named in formats= among others: "not this format" lets Pillow try the next one.
            raise SyntaxError(f"not ABIC data of a size found: {error}") from error
        self._abic_size = size
        _set_mode(self, "L" if grey else "1")
        self._size = (size.width, size.height)
        self.tile = []
        self.info["abic_kind"] = size.kind

    def load(self) -> Any:
        if self._raster is not None and self._abic_size is not None:
            # The raster as decoded: 1-bit rows with 1 black (inverted for Pillow, whose mode
            # "1" is 1 white), or 4-bit rows that Pillow spreads to 0-255.
            grey = self._abic_size.kind == "grey"
            rawmode = "L;4" if grey else "1;I"
            self.im = Image.frombytes(self.mode, self.size, self._raster, "raw", rawmode).im
            self._raster = None
        return Image.Image.load(self)


def _save(image: Image.Image, fp: IO[bytes], filename: Union[str, bytes]) -> None:
    info = getattr(image, "encoderinfo", {})
    # Encoded whole before the first byte is written.
    fp.write(abic.encode(image, grey=info.get("grey"), max_pixels=info.get("max_pixels")))


def open(
    fp: Union[str, "os.PathLike[str]", IO[bytes]],
    width: Optional[int] = None,
    height: Optional[int] = None,
    *,
    grey: Optional[bool] = None,
    max_pixels: Optional[int] = None,
) -> Image.Image:
    """Opens ABIC data as a Pillow image; abic.open is this function."""
    request = _Request(
        None if width is None else abic._pixels("width", width),
        None if height is None else abic._pixels("height", height),
        abic._flag_or_none("grey", grey),
        abic._limit(max_pixels),
    )
    if isinstance(fp, (str, os.PathLike)):
        fp = path = os.fspath(fp)
        # A FIFO or a device is refused before it is opened: opening one for reading can block
        # (a FIFO without a writer) or never end (/dev/zero).
        problem = abic._not_a_file(os.stat(path).st_mode)
        if problem:
            raise abic.AbicError(f"{path} is {problem}, not a file of ABIC data")
    token = _request.set(request)
    try:
        return Image.open(fp, formats=[FORMAT])
    finally:
        _request.reset(token)


Image.register_open(FORMAT, AbicImageFile, _accept)
Image.register_save(FORMAT, _save)
Image.register_extension(FORMAT, ".abic")
# Registered, but not among the formats plain Image.open tries (see the module's text).
if FORMAT in Image.ID:
    Image.ID.remove(FORMAT)
