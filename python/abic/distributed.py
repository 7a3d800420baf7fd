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
    txt        the text recognised on each page by tesseract (see ocr below)

Documents: with ``to`` "pdf", "tif", "tiff" or "txt", the optional columns ``document``,
``page``, ``xdpi`` and ``ydpi`` (after the four) gather rows into documents as ``abic decode
--manifest`` does: the rows naming one document are its pages, in ``page`` order (every row
numbered, each number once, or none: then in the manifest's order), written as one file
``output_dir/DOCUMENT.EXT`` (multi-page) at each page's ``xdpi`` x ``ydpi`` (both or neither;
without them the resolution the tool's rule gives for the page's size). The pages are held coded
until the last has proved whole; a document with a bad page is not written at all, and every row
of it fails with one message naming the document, the row and the cause. To PDF or txt a row
that names no document is a document of one page, ``STEM.pdf`` or ``STEM.txt``. The bytes are
the tool's. The manifest is planned by the tool's own archive library, compiled into the module:
its reader, its documents and its output claims (every output name claimed once, each
document's before any row's, and none the ABIC file of a row), so that one manifest gives the
same files and refuses the same rows on both faces.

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
from typing import Any, Callable, Iterator, List, Optional, Sequence, Set, Tuple

import abic
from abic._abic import (
    check_ocr,
    code_page,
    plan_manifest,
    quoted_name,
    read_abic_row,
    write_decoded,
    write_document,
    write_pages,
)

__all__ = ["Failure", "Summary", "convert", "FORMATS", "DEFAULT_MAX_PIXELS"]

#: The output formats that ``convert`` writes, by the name passed as ``to``.
FORMATS = ("tif", "tiff", "png", "pbm", "pgm", "pdf", "txt")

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

# The PDF options of a conversion: pdf_images, pdfa, ocr, ocr_lang.
_PdfOptions = Tuple[str, bool, bool, str]
_PLAIN_PDF: _PdfOptions = ("jbig2", False, False, "eng")

# The formats whose outputs gather the rows of a document into one file.
_DOCUMENT_FORMATS = ("pdf", "tif", "tiff", "txt")


def _plan(
    manifest: str, output_dir: str, ext: str
) -> Tuple[List[_Job], List[Failure], List[_DocumentJob]]:
    """The rows to convert, the rows refused and the documents to write, as the abic tool plans
    them: the archive's manifest reader, its documents and its output claims, through the
    module."""
    rows, documents, refused = plan_manifest(manifest, output_dir, ext, ext in _DOCUMENT_FORMATS)
    return rows, [Failure(line, name, message) for line, name, message in refused], documents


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


def _write_output(out: str, mode: int, write: Callable[[int], None]) -> None:
    """Writes an output through `write(fd)`, whole or not at all, as a file of its folder."""
    _check_output_place(out)
    if not (_O_TMPFILE and _write_unnamed(out, write)):
        _write_named(out, mode, lambda fd, *_: write(fd))


def _check_pixels(width: int, height: int, max_pixels: Optional[int]) -> None:
    # Before the row's file is read: its data can be as long as such an image's.
    if max_pixels is not None and width * height > max_pixels:
        raise _RowFailure(
            f"an image of {width} x {height} pixels has more than the {max_pixels} pixels "
            "allowed (max_pixels)"
        )


def _convert_one(
    job: _Job, ext: str, mode: int, max_pixels: Optional[int], pdf: _PdfOptions = _PLAIN_PDF
) -> None:
    _, _, path, width, height, grey, out, dpi = job
    _check_pixels(width, height, max_pixels)
    data = _read_row(path, width, height, grey)
    x, y = dpi if dpi is not None else (None, None)

    def write(fd: int) -> None:
        if ext in ("pdf", "txt"):
            # A row of no document is a document of one page: a PDF, or its text.
            write_document(fd, [(data, width, height, grey, x, y)], ext, max_pixels, *pdf)
        else:
            write_decoded(fd, data, width, height, grey, ext, max_pixels, x, y)

    _write_output(out, mode, write)


def _reason(error: BaseException) -> str:
    if isinstance(error, MemoryError):
        return "out of memory"
    return str(error) or type(error).__name__


def _convert_batch(
    jobs: Sequence[_Job],
    ext: str,
    max_pixels: Optional[int] = None,
    pdf: _PdfOptions = _PLAIN_PDF,
) -> List[Tuple[int, str, Optional[str]]]:
    """Dask task: converts the rows of one batch; returns (line, file, None or the failure's
    message) for each."""
    mode = _file_mode()
    results: List[Tuple[int, str, Optional[str]]] = []
    for job in jobs:
        line, name = job[0], job[1]
        try:
            _convert_one(job, ext, mode, max_pixels, pdf)
            results.append((line, name, None))
        except Exception as error:  # a failed row never stops the others
            results.append((line, name, f"{name}: {_reason(error)}"))
    return results


# A page of a document decoded and held coded (and recognised, with ocr), as code_page gives it,
# or, when it could not be, the reason naming its line and file.
_Coded = Tuple[Optional[Any], Optional[str]]


def _code_page(
    page: _Page, ext: str, max_pixels: Optional[int] = None, pdf: _PdfOptions = _PLAIN_PDF
) -> _Coded:
    """Dask task (with ocr; else part of a document's task): one page of a document read,
    decoded, held coded for the document and recognised."""
    line, name, path, width, height, grey, _, dpi = page
    try:
        _check_pixels(width, height, max_pixels)
        data = _read_row(path, width, height, grey)
        x, y = dpi if dpi is not None else (None, None)
        images, _, ocr, languages = pdf
        coded = code_page(data, width, height, grey, x, y, ext, max_pixels, images, ocr, languages)
        return coded, None
    except Exception as error:
        return None, f"line {line}: {name}: {_reason(error)}"


def _write_coded(job: _DocumentJob, coded: Sequence[_Coded], pdf: _PdfOptions) -> Optional[str]:
    """Dask task (with ocr; else part of a document's task): writes a document from its coded
    pages, whole or not at all, unless a page could not be coded; returns None or the reason."""
    document, out, _ = job
    ext = os.path.splitext(out)[1][1:]
    try:
        for page, reason in coded:
            if reason is not None:
                raise _RowFailure(reason)  # the first bad page in page order
        pages = [page for page, _ in coded if page is not None]
        _write_output(out, _file_mode(), lambda fd: write_pages(fd, pages, ext, pdf[0], pdf[1]))
    except Exception as error:
        return (f"document {quoted_name(document)}: {_reason(error)}; {quoted_name(out)} was "
                "not written")
    return None


def _convert_document(
    job: _DocumentJob, max_pixels: Optional[int] = None, pdf: _PdfOptions = _PLAIN_PDF
) -> Optional[str]:
    """Dask task: writes one document, whole or not at all, its pages decoded here one after
    another and held coded until the last has proved whole; returns None or the reason."""
    ext = os.path.splitext(job[1])[1][1:]
    coded: List[_Coded] = []
    for page in job[2]:
        coded.append(_code_page(page, ext, max_pixels, pdf))
        if coded[-1][1] is not None:
            break  # a bad page: the document is not written
    return _write_coded(job, coded, pdf)


def _batches(jobs: List[_Job], slots: int) -> List[List[_Job]]:
    # Four batches a worker thread at least, so that the work spreads evenly, and at most
    # _LARGEST_BATCH rows a batch, so that a lost worker costs little.
    size = max(1, min(_LARGEST_BATCH, math.ceil(len(jobs) / (4 * max(1, slots)))))
    return [jobs[i : i + size] for i in range(0, len(jobs), size)]


def _submit_documents(
    client: Any, documents: Sequence[_DocumentJob], max_pixels: Optional[int], pdf: _PdfOptions
) -> List[Any]:
    """Submits the documents' tasks; returns a future of each one's outcome. Decoding a page
    costs little, so without ocr one task decodes and writes a whole document. Recognising a
    page costs far more, so with ocr each page is a task of its own, spread over the cluster,
    and one more task writes the document from the coded pages when they are all done."""
    if not pdf[2]:
        return [client.submit(_convert_document, job, max_pixels, pdf, pure=False)
                for job in documents]
    written = []
    for job in documents:
        ext = os.path.splitext(job[1])[1][1:]
        pages = [client.submit(_code_page, page, ext, max_pixels, pdf, pure=False)
                 for page in job[2]]
        written.append(client.submit(_write_coded, job, pages, pdf, pure=False))
    return written


def _run(
    client: Any,
    jobs: List[_Job],
    ext: str,
    max_pixels: Optional[int],
    summary: Summary,
    documents: Sequence[_DocumentJob] = (),
    pdf: _PdfOptions = _PLAIN_PDF,
) -> None:
    slots = sum(w.get("nthreads", 1) for w in client.scheduler_info()["workers"].values())
    batches = _batches(jobs, slots)
    written = _submit_documents(client, documents, max_pixels, pdf)
    futures = [
        client.submit(_convert_batch, batch, ext, max_pixels, pdf, pure=False)
        for batch in batches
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
        The output format: "tif" (default), "tiff", "png", "pbm", "pgm", "pdf" or "txt". With
        "pdf", "tif", "tiff" or "txt", rows that name a document are written as its pages (see
        the module's text). "txt" writes the text recognised on the pages (ocr), a file a
        document or a row, each page's text followed by a form feed (a file of one page: its
        text alone), as the tool's ``--to txt`` writes it.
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
        tool's ``--ocr``; needs ``to`` "pdf" ("txt" recognises the pages whatever ``ocr``
        says). Each page of a document is then recognised by a task of its own, so that the
        pages of one document spread over the cluster, and one more task writes the document
        once its pages are done.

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
    if ocr and ext not in ("pdf", "txt"):
        raise abic.AbicError(
            "ocr adds the text to PDF documents; give to='pdf', or to='txt' for the text alone"
        )
    ocr = bool(ocr) or ext == "txt"
    if ocr:
        # A build without OCR, or a language without data, is said once, before any row is read.
        check_ocr(str(ocr_lang))
    pdf = (pdf_images, bool(pdfa), ocr, str(ocr_lang))
    output_dir = os.path.abspath(output_dir)
    jobs, failures, documents = _plan(manifest, output_dir, ext)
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
