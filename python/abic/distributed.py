"""Conversion of ABIC archives on a Dask cluster.

    from abic.distributed import convert
    summary = convert("archive/manifest.csv", "out/", to="tif")             # local processes
    summary = convert("archive/manifest.csv", "out/", client=Client(addr))  # a running cluster

The manifest is a CSV file whose first line is the header ``file,width,height,kind`` (more
columns may follow and are ignored), with a row per ABIC file: its path relative to the
manifest's folder, the image's width and height, and the kind ``bi-level`` or ``grey``. Each row
is decoded and written to ``output_dir/STEM.EXT``, STEM being the file's name without its
extension and EXT the format ``to``:

    tif, tiff  TIFF: bi-level as CCITT G4 (1 bit, min-is-white), grey as 4-bit min-is-black
               with Deflate
    png        PNG: bi-level 1-bit, grey 4-bit
    pbm        PBM (P4), bi-level only
    pgm        PGM (P5, maxval 15); bi-level pixels as 0 (black) and 15 (white)
    pdf        PDF: each page one image, bi-level as JBIG2 (or CCITT G4), grey as 4-bit Flate

Documents: with ``to`` "pdf", "tif" or "tiff", the optional columns ``document``, ``page``,
``xdpi`` and ``ydpi`` (after the four) gather rows into documents as ``abic decode --manifest``
does: the rows naming one document are its pages, in ``page`` order (every row numbered, each
number once, or none: then in the manifest's order), written as one file
``output_dir/DOCUMENT.pdf`` (or ``.tif``, multi-page) at each page's ``xdpi`` x ``ydpi`` (both or
neither; without them the resolution the tool's rule gives for the page's size). One Dask task
writes a document, holding its pages coded until the last has proved whole; a document with a
bad page is not written at all, and every row of it fails with one message naming the document,
the row and the cause. To PDF a row that names no document is a document of one page,
``STEM.pdf``. The bytes are the tool's.

The files are those the abic tool writes (``abic decode --manifest``), byte for byte: each row is
decoded on the tool's decode road and written by the same image writers, compiled into the
module, which decode and write without the interpreter lock.

Rows are converted in batches, one Dask task a batch. A bad row (a missing or unreadable file, a
malformed row, an output name that another row has already taken, ABIC data that is cut or does
not fit the row's size, as abic.decode checks it) is reported in the summary with its line
number and a message and never stops the others. So is a row whose file is a FIFO or a device
(refused before it is opened for reading), and one whose output already exists as the ABIC file
of a row, or as a symbolic link, FIFO or device (each left as it is). Every output is written
as an unnamed file in output_dir (O_TMPFILE) and linked in under its name when complete, so no
partial file ever carries an output's name and a worker killed while writing leaves nothing;
where the file system makes no unnamed files, under a temporary name renamed when complete.
The workers need the abic package and must see the manifest's files and output_dir under the
same paths (a shared file system).

This module imports Dask; ``import abic`` alone does not.
"""

from __future__ import annotations

import contextlib
import errno
import math
import multiprocessing
import os
import stat
import tempfile
import time
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, Iterator, List, Optional, Sequence, Set, Tuple

import abic
from abic._abic import read_abic_row, read_manifest, write_decoded, write_document

__all__ = ["Failure", "Summary", "convert", "FORMATS", "DEFAULT_MAX_PIXELS"]

#: The output formats that ``convert`` writes, by the name passed as ``to``.
FORMATS = ("tif", "tiff", "png", "pbm", "pgm", "pdf")

# The pixel limit of a row when convert is given none, as the abic tool's for a batch: 2**28, a
# 16384 x 16384 image.
DEFAULT_MAX_PIXELS = 1 << 28

# Rows a task converts at most; fewer when there are too few rows to keep every worker busy.
_LARGEST_BATCH = 64


@dataclass(frozen=True)
class Failure:
    """A manifest row that was not converted: its line number in the manifest (the header is
    line 1), the file it names and why it failed."""

    row: int
    file: str
    message: str


@dataclass
class Summary:
    """The outcome of ``convert``: how many pages were written, and every row that failed."""

    done: int = 0
    failed: List[Failure] = field(default_factory=list)

    @property
    def ok(self) -> bool:
        """True when every row was converted."""
        return not self.failed


# One row to convert: line number, the file's path as the manifest gives it, its absolute path,
# width, height, grey, the output's absolute path, and the row's own resolution (xdpi, ydpi) or
# None.
_Job = Tuple[int, str, str, int, int, bool, str, Optional[Tuple[float, float]]]


# One page of a document: line, the file as the manifest gives it, its absolute path, width,
# height, grey, page number (0: none), and its own resolution (xdpi, ydpi) or None.
_Page = Tuple[int, str, str, int, int, bool, int, Optional[Tuple[float, float]]]
# One document to write: its name, its output's absolute path and its pages in order.
_DocumentJob = Tuple[str, str, List[_Page]]


def _dpi_value(text: str) -> float:
    value = float(text)
    if not 0 < value <= 1e6:
        raise ValueError(text)
    return value


class _Documents:
    """The documents of a manifest, as `abic decode --manifest` gathers them for PDF and TIFF:
    rows that name a `document` are its pages, in `page` order (every row numbered, each number
    once, or none), with the resolution of their `xdpi` and `ydpi`; to PDF, a row that names no
    document is a document of one page of its own. A bad row fails its whole document."""

    def __init__(self, manifest: str, ext: str) -> None:
        self.manifest = manifest
        self.ext = "tif" if ext == "tiff" else ext
        self.active = ext in ("pdf", "tif", "tiff")
        self.columns: Dict[str, int] = {}
        self.pages: Dict[str, List[_Page]] = {}
        self.rows: Dict[str, List[Tuple[int, str]]] = {}  # every row of a document: line, file
        self.errors: Dict[str, Tuple[int, str]] = {}  # the first bad row's line and reason
        self.single: Dict[str, str] = {}  # documents of one row that names none: their names

    def _field(self, fields: List[str], column: str) -> str:
        i = self.columns.get(column, -1)
        return fields[i].strip() if 0 <= i < len(fields) else ""

    def name_of(self, fields: List[str], name: str) -> str:
        """The document a row belongs to, or "" (a file of its own)."""
        if not self.active:
            return ""
        document = self._field(fields, "document")
        if not document and self.ext == "pdf" and name:
            # A document of one page, named as the row's own output would be; the key keeps it
            # apart from any other.
            document = f"\0{len(self.rows)}"
            self.single[document] = os.path.splitext(os.path.basename(name))[0]
        if document:
            self.rows.setdefault(document, []).append((0, name))
        return document

    def fail_row(self, document: str, line: int, name: str, message: str) -> None:
        self.rows[document][-1] = (line, name)
        reason = message.split(": ", 1)[-1] if message.startswith(self.manifest) else message
        self.errors.setdefault(document, (line, f"{name}: {reason}"))
        self.pages.setdefault(document, [])

    def dpi_of(self, fields: List[str]) -> Tuple[Optional[Tuple[float, float]], str]:
        """A row's own resolution from its xdpi and ydpi (both, or neither), and "" or why they
        cannot be read."""
        x, y = self._field(fields, "xdpi"), self._field(fields, "ydpi")
        if not (x or y):
            return None, ""
        if not (x and y):
            return None, "xdpi and ydpi must be given together"
        try:
            return (_dpi_value(x), _dpi_value(y)), ""
        except ValueError:
            return None, f"xdpi {x!r} and ydpi {y!r} must be numbers above 0 up to 1000000"

    def add(self, document: str, line: int, name: str, path: str, width: int, height: int,
            grey: bool, fields: List[str]) -> None:
        self.rows[document][-1] = (line, name)
        pages = self.pages.setdefault(document, [])
        page_text = self._field(fields, "page")
        page, error = 0, ""
        if page_text:
            try:
                page = int(page_text)
            except ValueError:
                page = 0
            if page < 1:
                error = f"the page '{page_text}' is not a whole number from 1"
        dpi, dpi_error = self.dpi_of(fields)
        error = error or dpi_error
        if error:
            self.errors.setdefault(document, (line, f"{name}: {error}"))
        pages.append((line, name, path, width, height, grey, page, dpi))

    def _order(self, document: str, pages: List[_Page]) -> List[_Page]:
        numbered = [p for p in pages if p[6] > 0]
        if not numbered:
            return pages
        if len(numbered) != len(pages):
            bad = next(p for p in pages if p[6] == 0)
            self.errors.setdefault(
                document,
                (bad[0], f"{bad[1]}: it has no page number while other rows of the document "
                 "have one"),
            )
            return pages
        ordered = sorted(pages, key=lambda p: p[6])
        for before, page in zip(ordered, ordered[1:]):
            if page[6] == before[6]:
                self.errors.setdefault(
                    document,
                    (page[0], f"{page[1]}: its page {page[6]} is also that of line {before[0]}"),
                )
        return ordered

    def finish(self, output_dir: str, taken: Dict[str, int], inputs: List[Tuple[int, str]],
               failures: List[Failure]) -> List[_DocumentJob]:
        """The documents to write; each one that cannot be written fails every row of it."""
        line_of: Dict[Tuple[int, int], int] = {}
        for line, path in inputs:
            id = _file_id(path)
            if id is not None:
                line_of.setdefault(id, line)
        jobs: List[_DocumentJob] = []
        for key, pages in self.pages.items():
            document = self.single.get(key, key)
            out = os.path.join(output_dir, f"{document}.{self.ext}")
            if key not in self.errors:
                pages = self._order(key, pages)
            if key not in self.errors:
                first = min(p[0] for p in pages)
                if "/" in document or document in (".", "..") or len(document.encode()) > 200 or \
                        any(ord(c) < 32 for c in document):
                    self.errors[key] = (first, "the document's name is no plain file name")
                elif out in taken:
                    self.errors[key] = (first, f"its output {document}.{self.ext} is that "
                                             f"of line {taken[out]}")
                else:
                    id = _file_id(out)
                    if id is not None and id in line_of:
                        self.errors[key] = (
                            first, f"its output {out} is the ABIC file of line {line_of[id]}; "
                            "it is left as it is")
            if key in self.errors:
                bad, reason = self.errors[key]
                message = (f"{self.manifest}:{bad}: document {document}: {reason}; {out} was "
                           "not written")
                for line, name in self.rows[key]:
                    failures.append(Failure(line, name, message))
                continue
            taken[out] = pages[0][0]
            jobs.append((document, out, pages))
        return jobs


def _read_manifest(
    manifest: str, output_dir: str, ext: str
) -> Tuple[List[_Job], List[Failure], List[_DocumentJob]]:
    folder = os.path.dirname(os.path.abspath(manifest))
    jobs: List[_Job] = []
    failures: List[Failure] = []
    taken: Dict[str, int] = {}
    inputs: List[Tuple[int, str]] = []  # the file of every row that names one, by line
    documents = _Documents(manifest, ext)
    # The tool's own reader: the same rows, the same verdicts and the same words.
    header, rows = read_manifest(manifest)
    columns = {h: i for i, h in reversed(list(enumerate(header)))}
    documents.columns = {c: columns.get(c, -1) for c in ("document", "page", "xdpi", "ydpi")}
    for line, fields, file, width, height, grey, error in rows:
        name = fields[0] if fields else ""
        document = documents.name_of(fields, name)
        failures_before = len(failures)
        if error:
            failures.append(Failure(line, name, f"{manifest}:{line}: {error}"))
        else:
            _read_row_fields(folder, output_dir, ext, (line, file, width, height, grey), fields,
                             document, documents, failures, jobs, taken, inputs, manifest)
        if document and len(failures) > failures_before:
            # A bad row of a document fails the whole document.
            documents.fail_row(document, line, name, failures.pop().message)
    jobs, failures = _outputs_apart_from_inputs(jobs, failures, inputs)
    return jobs, failures, documents.finish(output_dir, taken, inputs, failures)


def _read_row_fields(
    folder: str,
    output_dir: str,
    ext: str,
    row: Tuple[int, str, int, int, bool],
    fields: List[str],
    document: str,
    documents: "_Documents",
    failures: List[Failure],
    jobs: List[_Job],
    taken: Dict[str, int],
    inputs: List[Tuple[int, str]],
    manifest: str,
) -> None:
    """Takes one usable row: a job, a page of a document, or a failure for its output name."""
    line, name, width, height, grey = row
    stem = os.path.splitext(os.path.basename(name))[0]
    out = os.path.join(output_dir, f"{stem}.{ext}")
    inputs.append((line, os.path.join(folder, name)))
    if not document and out in taken:
        failures.append(
            Failure(
                line,
                name,
                f"{manifest}:{line}: its output {stem}.{ext} is that of line {taken[out]}",
            )
        )
        return
    if document:
        documents.add(document, line, name, os.path.join(folder, name), width, height, grey,
                      fields)
        return
    # A file of its own carries its row's resolution where its format holds one (TIFF).
    dpi, error = documents.dpi_of(fields)
    if error:
        failures.append(Failure(line, name, f"{manifest}:{line}: {error}"))
        return
    taken[out] = line
    jobs.append((line, name, os.path.join(folder, name), width, height, grey, out, dpi))


def _file_id(path: str) -> Optional[Tuple[int, int]]:
    # The file a path names, through links: (device, inode), or None when there is none.
    try:
        info = os.stat(path)
    except (OSError, ValueError):
        return None
    return info.st_dev, info.st_ino


def _outputs_apart_from_inputs(
    jobs: List[_Job], failures: List[Failure], inputs: List[Tuple[int, str]]
) -> Tuple[List[_Job], List[Failure]]:
    """Fails each row whose output already exists and is the ABIC file of a row (itself or
    another, also through a link, converted or not), as the abic tool does: replaced, that row
    would read this one's image, or nothing. Such an output is left as it is."""
    line_of: Dict[Tuple[int, int], int] = {}
    for line, path in inputs:
        id = _file_id(path)
        if id is not None:
            line_of.setdefault(id, line)
    kept: List[_Job] = []
    for job in jobs:
        line, name, out = job[0], job[1], job[6]
        id = _file_id(out)
        found = line_of.get(id) if id is not None else None
        if found is None:
            kept.append(job)
        elif found == line:
            failures.append(Failure(line, name, f"{name}: its output {out} is its own ABIC file"))
        else:
            failures.append(
                Failure(
                    line,
                    name,
                    f"{name}: its output {out} is the ABIC file of line {found}; it is left as "
                    "it is",
                )
            )
    return kept, failures


def _file_mode() -> int:
    """The mode of a file newly made by open(): 0o666 less the process's umask. The umask is read
    from /proc where it can be, since setting it to read it back would race with other threads
    of the worker that make files."""
    try:
        with open("/proc/self/status", encoding="ascii") as f:
            for line in f:
                if line.startswith("Umask:"):
                    return 0o666 & ~int(line.split()[1], 8)
    except (OSError, ValueError):
        pass
    mask = os.umask(0o022)
    os.umask(mask)
    return 0o666 & ~mask


class _RowFailure(Exception):
    """A row's failure, with its message as it stands."""


def _read_row(path: str, width: int, height: int, grey: bool) -> bytes:
    """The ABIC data of a row's file, read as the abic tool reads a manifest's rows: anything but
    a regular file (a FIFO, a device, a folder) is refused before it is opened for reading, and
    no more is read than an image of this size can need."""
    try:
        return read_abic_row(path, width, height, grey)
    except abic.AbicError as error:
        raise _RowFailure(str(error)) from None


def _check_output_place(out: str) -> None:
    # An existing symbolic link, FIFO or device under the output's name is left as it is: a
    # link would lead the output elsewhere (rename replaces the link itself, but whoever planted
    # it expects the file it points to), and a FIFO or device is nobody's image.
    try:
        info = os.lstat(out)
    except FileNotFoundError:
        return
    except OSError as error:
        raise _RowFailure(f"cannot write {out}: {error.strerror}") from error
    if stat.S_ISLNK(info.st_mode):
        what = "a symbolic link"
    else:
        what = abic._not_a_file(info.st_mode)
    if what:
        raise _RowFailure(f"{out} is {what}, not a file to replace; it is left as it is")


# O_TMPFILE files have no name until they are linked in, so a worker killed while writing one
# (SIGKILL, a lost machine) leaves nothing behind. 0 where the platform has no such flag.
_O_TMPFILE = getattr(os, "O_TMPFILE", 0)


def _write_unnamed(out: str, write: Callable[[int], None]) -> bool:
    """Writes the output as an unnamed file in its folder (O_TMPFILE) and links it in under
    its name when complete: False when the folder's file system cannot make one (the caller
    then writes under a temporary name)."""
    folder, name = os.path.split(out)
    try:
        where = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except OSError as error:
        raise _RowFailure(f"cannot write in {folder}: {error.strerror}") from error
    try:
        try:
            fd = os.open(".", _O_TMPFILE | os.O_WRONLY | os.O_CLOEXEC, 0o666, dir_fd=where)
        except OSError as error:
            if error.errno in (errno.EOPNOTSUPP, errno.EISDIR, errno.EINVAL, errno.ENOTSUP):
                return False
            raise _RowFailure(f"cannot write in {folder}: {error.strerror}") from error
        try:
            write(fd)
            return _link_in(fd, where, name)
        except OSError as error:
            raise _RowFailure(f"cannot write {out}: {error.strerror or error}") from error
        finally:
            os.close(fd)
    finally:
        os.close(where)


def _link_in(fd: int, where: int, name: str) -> bool:
    # Gives the unnamed file `fd` the name `name` in the folder open as `where`: a new name at
    # once, an existing output replaced in one rename from a name linked a moment before. False
    # when there is no /proc to name the file by.
    source = f"/proc/self/fd/{fd}"

    def link(to: str) -> None:
        # linkat with AT_SYMLINK_FOLLOW (os.link calls plain link() unless given a folder).
        os.link(source, to, src_dir_fd=where, dst_dir_fd=where, follow_symlinks=True)

    try:
        link(name)
    except FileExistsError:
        temporary = f".{name}.{os.getpid()}.{fd}.part"
        link(temporary)
        try:
            os.replace(temporary, name, src_dir_fd=where, dst_dir_fd=where)
        except BaseException:
            os.unlink(temporary, dir_fd=where)
            raise
    except FileNotFoundError:
        if not os.path.exists(source):
            return False
        raise
    return True


def _write_named(out: str, mode: int, write: Callable[[int, str], None]) -> None:
    # The output under a temporary name in its folder, renamed to its own when complete.
    folder, name = os.path.split(out)
    try:
        fd, temporary = tempfile.mkstemp(prefix=f".{name}.", suffix=".part", dir=folder)
    except OSError as error:
        raise _RowFailure(f"cannot write in {folder}: {error.strerror}") from error
    try:
        try:
            write(fd, temporary)
        finally:
            os.close(fd)
        os.chmod(temporary, mode)
        os.replace(temporary, out)
    except BaseException as error:
        os.unlink(temporary)
        if isinstance(error, OSError):
            raise _RowFailure(f"cannot write {out}: {error.strerror or error}") from error
        raise


def _convert_one(job: _Job, ext: str, mode: int, max_pixels: Optional[int]) -> None:
    _, _, path, width, height, grey, out, dpi = job
    if max_pixels is not None and width * height > max_pixels:
        raise _RowFailure(
            f"an image of {width} x {height} pixels has more than the {max_pixels} pixels "
            "allowed (max_pixels)"
        )
    data = _read_row(path, width, height, grey)
    _check_output_place(out)

    def write(fd: int, *_: str) -> None:
        x, y = dpi if dpi is not None else (None, None)
        write_decoded(fd, data, width, height, grey, ext, max_pixels, x, y)

    if not (_O_TMPFILE and _write_unnamed(out, write)):
        _write_named(out, mode, write)


def _reason(error: BaseException) -> str:
    if isinstance(error, MemoryError):
        return "out of memory"
    return str(error) or type(error).__name__


def _convert_batch(
    jobs: Sequence[_Job], ext: str, max_pixels: Optional[int] = None
) -> List[Tuple[int, str, Optional[str]]]:
    """Dask task: converts the rows of one batch; returns (line, file, None or the failure's
    message) for each."""
    mode = _file_mode()
    results: List[Tuple[int, str, Optional[str]]] = []
    for job in jobs:
        line, name = job[0], job[1]
        try:
            _convert_one(job, ext, mode, max_pixels)
            results.append((line, name, None))
        except Exception as error:  # a failed row never stops the others
            results.append((line, name, f"{name}: {_reason(error)}"))
    return results


def _convert_document(
    job: _DocumentJob,
    max_pixels: Optional[int] = None,
    pdf: Tuple[str, bool, bool, str] = ("jbig2", False, False, "eng"),
) -> Optional[str]:
    """Dask task: writes one document, whole or not at all; returns None or the reason."""
    document, out, pages = job
    ext = os.path.splitext(out)[1][1:]
    try:
        coded = []
        for line, name, path, width, height, grey, _, dpi in pages:
            if max_pixels is not None and width * height > max_pixels:
                raise _RowFailure(
                    f"{name}: an image of {width} x {height} pixels has more than the "
                    f"{max_pixels} pixels allowed (max_pixels)"
                )
            try:
                data = _read_row(path, width, height, grey)
            except _RowFailure as error:
                raise _RowFailure(f"{name}: {error}") from None
            x, y = dpi if dpi is not None else (None, None)
            coded.append((data, width, height, grey, x, y))
        _check_output_place(out)

        def write(fd: int, *_: str) -> None:
            write_document(fd, coded, ext, max_pixels, pdf[0], pdf[1], pdf[2], pdf[3])

        if not (_O_TMPFILE and _write_unnamed(out, write)):
            _write_named(out, _file_mode(), write)
    except Exception as error:
        reason = _reason(error)
        # The writer names a bad page by its place in the document: named here by its row.
        number, _, rest = reason.partition(": ")
        if number.startswith("page ") and number[5:].isdigit():
            line, name = pages[int(number[5:]) - 1][:2]
            reason = f"line {line}: {name}: {rest}"
        return f"document {document}: {reason}; {out} was not written"
    return None


def _batches(jobs: List[_Job], slots: int) -> List[List[_Job]]:
    # Four batches a worker thread at least, so that the work spreads evenly, and at most
    # _LARGEST_BATCH rows a batch, so that a lost worker costs little.
    size = max(1, min(_LARGEST_BATCH, math.ceil(len(jobs) / (4 * max(1, slots)))))
    return [jobs[i : i + size] for i in range(0, len(jobs), size)]


def _run(
    client: Any,
    jobs: List[_Job],
    ext: str,
    max_pixels: Optional[int],
    summary: Summary,
    documents: Sequence[_DocumentJob] = (),
    pdf: Tuple[str, bool, bool, str] = ("jbig2", False, False, "eng"),
) -> None:
    slots = sum(w.get("nthreads", 1) for w in client.scheduler_info()["workers"].values())
    batches = _batches(jobs, slots)
    # One task a document: its pages are held coded by one worker until the last has proved
    # whole.
    written = [
        client.submit(_convert_document, document, max_pixels, pdf, pure=False)
        for document in documents
    ]
    futures = [
        client.submit(_convert_batch, batch, ext, max_pixels, pure=False) for batch in batches
    ]
    for document, future in zip(documents, written):
        try:
            message = future.result()
        except Exception as error:  # the task itself was lost (a worker died)
            message = f"the task writing document {document[0]} failed: {_reason(error)}"
        if message is None:
            summary.done += len(document[2])
        else:
            summary.failed.extend(Failure(p[0], p[1], message) for p in document[2])
    for batch, future in zip(batches, futures):
        try:
            results = future.result()
        except Exception as error:  # the task itself was lost (a worker died)
            message = f"the task converting this row failed: {_reason(error)}"
            results = [(job[0], job[1], f"{job[1]}: {message}") for job in batch]
        for line, name, message in results:
            if message is None:
                summary.done += 1
            else:
                summary.failed.append(Failure(line, name, message))


def convert(
    manifest: str,
    output_dir: str,
    *,
    to: str = "tif",
    client: Any = None,
    max_pixels: Optional[int] = DEFAULT_MAX_PIXELS,
    pdf_images: str = "jbig2",
    pdfa: bool = False,
    ocr: bool = False,
    ocr_lang: str = "eng",
) -> Summary:
    """Decodes every row of an ABIC manifest into output_dir/STEM.EXT on a Dask cluster.

    manifest
        Path of the manifest CSV (header file,width,height,kind; paths relative to its folder).
    output_dir
        Folder of the outputs; made when missing.
    to
        The output format: "tif" (default), "tiff", "png", "pbm", "pgm" or "pdf". With "pdf",
        "tif" or "tiff", rows that name a document are written as its pages (see the module's
        text).
    client
        A dask.distributed.Client of the cluster to run on. None: a local cluster of one worker
        process a core (no more than there are rows) is started for the call and shut down
        afterwards.
    max_pixels
        The most pixels a row's image may have; a larger one fails that row before its file is
        read. The default, 2**28 (16384 x 16384), keeps the workers' memory bounded whatever the
        manifest says; None: no limit but the coder's.
    pdf_images
        How PDF documents carry bi-level pages: "jbig2" (lossless JBIG2, the default) or "g4"
        (CCITT Group 4), as the tool's ``--pdf-images``.
    pdfa
        True: PDF documents are PDF/A-2b, as the tool's ``--pdfa``.
    ocr, ocr_lang
        True: each page of the PDF documents is recognised by tesseract (languages ``ocr_lang``,
        tesseract's codes joined by "+") and carries its words as an invisible text layer, as the
        tool's ``--ocr``; needs ``to`` "pdf". A document's pages are recognised by its one task.

    Returns a Summary: ``done``, the pages written (in files or documents), and ``failed``, a
    Failure (row, file, message) for each row that was not, in manifest order. Raises AbicError
    when ``to`` is not a known format, an argument is of the wrong type or the manifest's first
    line is not the header, and OSError when the manifest cannot be read.
    """
    if client is None and getattr(multiprocessing.current_process(), "_inheriting", False):
        # This process is a worker being started by spawning: it is importing the main module
        # of the program, and the program calls convert as it is imported. Starting workers
        # here would start them without end.
        raise abic.AbicError(_GUARD)
    if not isinstance(to, str) or to.lower() not in FORMATS:
        raise abic.AbicError(f"unknown output format {to!r}; choose one of {', '.join(FORMATS)}")
    ext = to.lower()
    max_pixels = abic._limit(max_pixels)
    if pdf_images not in ("jbig2", "g4"):
        raise abic.AbicError(f"unknown pdf_images {pdf_images!r}; choose jbig2 or g4")
    if ocr and ext != "pdf":
        raise abic.AbicError("ocr adds the text to PDF documents; give to='pdf'")
    pdf = (pdf_images, bool(pdfa), bool(ocr), str(ocr_lang))
    output_dir = os.path.abspath(output_dir)
    jobs, failures, documents = _read_manifest(manifest, output_dir, ext)
    summary = Summary(failed=failures)
    if jobs or documents:
        os.makedirs(output_dir, exist_ok=True)
        if client is not None:
            _run(client, jobs, ext, max_pixels, summary, documents, pdf)
        else:
            # One worker process a core, but no more than there are tasks' worth of rows.
            with _local_client(min(os.cpu_count() or 1, len(jobs) + len(documents))) as local:
                _run(local, jobs, ext, max_pixels, summary, documents, pdf)
    summary.failed.sort(key=lambda f: f.row)
    return summary


_GUARD = (
    "abic.distributed.convert was called without a client while a worker process was importing "
    "the program's main module: each local worker imports it again, so a call made as the "
    'module is imported starts workers without end; put the call under `if __name__ == "__main__":`'
)

# Seconds that local workers have to start before convert gives up, and the starts a worker
# may fail (its process ending before it joins) before convert gives up on the cluster.
_START_SECONDS = 60
_START_TRIES = 3


def _worker_start_check() -> None:
    """Starts one process the way Dask starts a local worker and waits for it to end: when it
    cannot start (the program's main module, imported again there, fails: most often because
    it calls convert as it is imported), the workers could not either, and Dask would restart
    them without end. Raises AbicError naming the cause."""
    import dask

    method = dask.config.get("distributed.worker.multiprocessing-method", default="spawn")
    if method == "fork":
        return  # a forked worker imports nothing again
    context = multiprocessing.get_context(method)
    process = context.Process(target=_started, name="abic worker start check", daemon=True)
    process.start()
    process.join(_START_SECONDS)
    if process.exitcode is None:
        process.kill()
        process.join()
        raise abic.AbicError(
            f"a local worker process did not start within {_START_SECONDS} s; " + _GUARD_HINT
        )
    if process.exitcode != 0:
        raise abic.AbicError(
            f"a local worker process could not start (it ended with status {process.exitcode} "
            "while importing the program's main module; its error is above on standard "
            "error); " + _GUARD_HINT
        )


_GUARD_HINT = (
    "a program that calls abic.distributed.convert without a client must make the call under "
    '`if __name__ == "__main__":`, since each local worker imports the main module again'
)


def _started() -> None:
    """The work of the start check's process: none (its start is the test)."""


def _wait_for_workers(client: Any, workers: int, others: Set[Optional[int]]) -> None:
    """Waits until `workers` workers have joined the local cluster. Dask restarts a worker whose
    process ends, without end; this counts the worker processes started meanwhile and gives up
    with AbicError once the workers have failed _START_TRIES starts each, or after
    _START_SECONDS. `others`: the process's children before the workers' (not counted)."""
    seen: Set[Optional[int]] = set()
    deadline = time.monotonic() + _START_SECONDS
    while True:
        joined = len(client.scheduler_info().get("workers", {}))
        if joined >= workers:
            return
        seen.update(p.pid for p in multiprocessing.active_children() if p.pid not in others)
        failed = len(seen) - workers
        if failed >= _START_TRIES * workers:
            raise abic.AbicError(
                f"the local Dask workers failed to start {failed} times, so convert gives up "
                "(their errors are above on standard error); " + _GUARD_HINT
            )
        if time.monotonic() > deadline:
            raise abic.AbicError(
                f"{joined} of the {workers} local Dask workers started within "
                f"{_START_SECONDS} s, so convert gives up (their errors are above on standard "
                "error)"
            )
        time.sleep(0.05)


@contextlib.contextmanager
def _local_client(workers: int) -> Iterator[Any]:
    """A client of a local cluster of `workers` processes, one thread each, shut down on exit.
    Gives up with AbicError, never retrying without end, when the workers cannot start."""
    _worker_start_check()
    from dask import distributed

    # Dask's classes are typed loosely, or not at all in some versions.
    cluster_type: Any = distributed.LocalCluster
    client_type: Any = distributed.Client
    # The cluster's dashboard has no authentication: it listens on the loopback address alone,
    # never on every interface of a shared machine.
    cluster = cluster_type(
        n_workers=0, processes=True, threads_per_worker=1, dashboard_address="127.0.0.1:0"
    )
    others = {p.pid for p in multiprocessing.active_children()}
    try:
        with client_type(cluster) as local:
            cluster.scale(workers)
            _wait_for_workers(local, workers, others)
            yield local
    except abic.AbicError:
        # Workers caught restarting do not let the cluster close in its own time: it is given a
        # few seconds, then what is left of the workers' processes is killed.
        try:
            cluster.close(timeout=2)
        except Exception:  # the close timed out; the processes go below
            pass
        for process in multiprocessing.active_children():
            if process.pid not in others:
                process.kill()
                process.join(5)
        raise
    cluster.close()
