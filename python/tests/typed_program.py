"""A program that uses every public call of the abic package, for `mypy --strict` (test_traps.py
checks it; it is not run). Each value is given the type a user would expect, so that a stub that
is missing, loose (Any) or wrong shows as an error."""

from typing import List, Optional

import numpy as np
import numpy.typing as npt
from PIL import Image

import abic
import abic.distributed
import abic.pillow


def main() -> None:
    page = np.zeros((40, 64), dtype=bool)
    data: bytes = abic.encode(page, grey=None, max_pixels=None)
    data = abic.encode(Image.new("1", (64, 40)), grey=False, max_pixels=1 << 20)
    pixels: npt.NDArray[np.uint8] = abic.decode(
        data, 64, 40, grey=False, check=True, max_pixels=None
    )
    image: Image.Image = abic.decode_image(data, 64, 40, grey=False, check=False, max_pixels=None)
    sizes: abic.Sizes = abic.probe(data, 64, all=False)
    sizes = abic.probe(
        data, grey=None, all=True, max_width=2000, max_height=4000, threads=2, effort=0.5
    )
    listed: List[abic.Size] = list(sizes)
    tie: bool = sizes.tie
    exhausted: bool = sizes.budget_exhausted
    tried: int = sizes.widths_tried + sizes.widths_in_search
    first = listed[0]
    width: int = first.width
    height: int = first.height
    kind: str = first.kind
    proven: bool = first.proven
    padding: int = first.padding
    print(tie, exhausted, tried, proven, padding)
    abic.set_max_pixels(None)
    limit: Optional[int] = abic.get_max_pixels()
    opened: Image.Image = abic.open("page.abic", width, height, grey=kind == "grey")
    opened = abic.pillow.open("page.abic", width, max_pixels=limit)
    plugin_image: Image.Image = Image.open("page.abic", formats=[abic.pillow.FORMAT])
    assert isinstance(plugin_image, abic.pillow.AbicImageFile)
    version: str = abic.__version__
    summary: abic.distributed.Summary = abic.distributed.convert(
        "manifest.csv",
        "out",
        to=abic.distributed.FORMATS[0],
        client=None,
        max_pixels=abic.distributed.DEFAULT_MAX_PIXELS,
    )
    failures: List[abic.distributed.Failure] = summary.failed
    for failure in failures:
        line: int = failure.row
        name: str = failure.file
        message: str = failure.message
        print(line, name, message)
    done: int = summary.done
    ok: bool = summary.ok
    try:
        abic.decode(data[:1], 64, 40)
    except abic.AbicError as error:
        reason: str = str(error)
        print(reason)
    print(pixels.shape, image.size, opened.size, plugin_image.size, version, done, ok)
