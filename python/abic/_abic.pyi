# Type stubs of the compiled core of the abic package.
from typing import Any, List, Optional, Tuple

import numpy as np
import numpy.typing as npt

__version__: str

class AbicError(ValueError): ...

def encode_array(
    image: npt.NDArray[Any], grey: Optional[bool] = None, max_pixels: Optional[int] = None
) -> bytes: ...
def decode_array(
    data: Any,
    width: int,
    height: int,
    grey: bool = False,
    max_pixels: Optional[int] = None,
    check: bool = True,
) -> npt.NDArray[np.uint8]: ...
def decode_packed(
    data: Any,
    width: int,
    height: int,
    grey: bool = False,
    max_pixels: Optional[int] = None,
    check: bool = True,
) -> bytes: ...
def probe_search(
    data: Any,
    width: Optional[int] = None,
    grey: bool = False,
    all: bool = False,
    max_width: Optional[int] = None,
    max_height: Optional[int] = None,
    threads: Optional[int] = None,
    effort: Optional[float] = None,
) -> Tuple[List[Tuple[int, int, bool, bool, int]], bool, int, int, bool]: ...
def set_max_pixels(limit: Optional[int]) -> None: ...
def get_max_pixels() -> Optional[int]: ...

# Decodes on the tool's decode road and writes through the same image writers (imageio).
def write_decoded(
    fd: int,
    data: Any,
    width: int,
    height: int,
    grey: bool = False,
    format: str = "tif",
    max_pixels: Optional[int] = None,
    xdpi: Optional[float] = None,
    ydpi: Optional[float] = None,
) -> None: ...

# Decodes the pages (data, width, height, grey, xdpi, ydpi) and writes one PDF or multi-page TIFF
# through imageio's document writers.
def write_document(
    fd: int,
    pages: List[Tuple[Any, int, int, bool, Optional[float], Optional[float]]],
    format: str = "pdf",
    max_pixels: Optional[int] = None,
    pdf_images: str = "jbig2",
    pdfa: bool = False,
    ocr: bool = False,
    ocr_lang: str = "eng",
) -> None: ...

def read_abic_row(path: str, width: int, height: int, grey: bool) -> bytes: ...

# A recognised page's text: (width, height, text, lines), each line (left, top, right, bottom,
# baseline, slope, words), each word (text, left, top, right, bottom, confidence).
_Word = Tuple[str, float, float, float, float, float]
_Line = Tuple[float, float, float, float, float, float, List[_Word]]
_Text = Tuple[float, float, str, List[_Line]]
# A page held coded: (width, height, grey, xdpi, ydpi, jbig2, data, text or None).
_Coded = Tuple[int, int, bool, float, float, bool, bytes, Optional[_Text]]

# Decodes one page of a document and holds it coded (and recognised) for write_pages.
def code_page(
    data: Any,
    width: int,
    height: int,
    grey: bool = False,
    xdpi: Optional[float] = None,
    ydpi: Optional[float] = None,
    format: str = "pdf",
    max_pixels: Optional[int] = None,
    pdf_images: str = "jbig2",
    ocr: bool = False,
    ocr_lang: str = "eng",
) -> _Coded: ...
def write_pages(
    fd: int, pages: List[_Coded], format: str = "pdf", pdf_images: str = "jbig2", pdfa: bool = False
) -> None: ...
def check_ocr(ocr_lang: str) -> None: ...

# The plan of a manifest's conversion as the tool makes it: (rows, documents, refused); a row
# (line, file, ABIC file, width, height, grey, output, dpi), a document (name, output, pages), a
# page (line, file, ABIC file, width, height, grey, page number, dpi).
_Dpi = Optional[Tuple[float, float]]
_PlannedRow = Tuple[int, str, str, int, int, bool, str, _Dpi]
_PlannedPage = Tuple[int, str, str, int, int, bool, int, _Dpi]

def plan_manifest(
    manifest: str, output_dir: str, ext: str, documents: bool
) -> Tuple[
    List[_PlannedRow], List[Tuple[str, str, List[_PlannedPage]]], List[Tuple[int, str, str]]
]: ...
def quoted_name(name: str) -> str: ...
