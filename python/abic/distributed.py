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

The files are those the abic tool writes (``abic decode --manifest``), byte for byte: each row is
decoded on the tool's decode road and written by the same image writers, compiled into the
module, which decode and write without the interpreter lock.

Rows are converted in batches, one Dask task a batch. A bad row (a missing or unreadable file, a
malformed row, an output name that another row has already taken, ABIC data that is cut or does
not fit the row's size, as abic.decode checks it) is reported in the summary with its line
number and a message and never stops the others. Every output is written under a
temporary name in output_dir and renamed when complete, so no partial file ever carries an
output's name. The workers need the abic package and must see the manifest's files and
output_dir under the same paths (a shared file system).

This module imports Dask; ``import abic`` alone does not.
"""

from __future__ import annotations

import csv
import math
import os
import tempfile
from dataclasses import dataclass, field
from typing import Any, List, Optional, Sequence, Tuple

import abic
from abic._abic import write_decoded

__all__ = ["Failure", "Summary", "convert", "FORMATS", "DEFAULT_MAX_PIXELS"]

#: The output formats that ``convert`` writes, by the name passed as ``to``.
FORMATS = ("tif", "tiff", "png", "pbm", "pgm")

# The pixel limit of a row when convert is given none, as the abic tool's for a batch: 2**28, a
# 16384 x 16384 image.
DEFAULT_MAX_PIXELS = 1 << 28

_HEADER = ["file", "width", "height", "kind"]
_KINDS = {"bi-level": False, "grey": True}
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
# width, height, grey, and the output's absolute path.
_Job = Tuple[int, str, str, int, int, bool, str]


def _read_manifest(manifest: str, output_dir: str, ext: str) -> Tuple[List[_Job], List[Failure]]:
    folder = os.path.dirname(os.path.abspath(manifest))
    jobs: List[_Job] = []
    failures: List[Failure] = []
    taken: dict = {}
    with open(manifest, newline="", encoding="utf-8-sig") as f:
        reader = csv.reader(f)
        header = next(reader, None)
        if header is None or [h.strip() for h in header[:4]] != _HEADER:
            raise abic.AbicError(
                f"{manifest}: the first line is not the header file,width,height,kind"
            )
        for fields in reader:
            line = reader.line_num
            if not any(x.strip() for x in fields):
                continue
            name = fields[0].strip() if fields else ""
            if len(fields) < 4 or not name:
                failures.append(
                    Failure(line, name, f"{manifest}:{line}: the row needs file,width,height,kind")
                )
                continue
            width_text, height_text, kind = (x.strip() for x in fields[1:4])
            try:
                width, height = int(width_text), int(height_text)
            except ValueError:
                width = height = 0
            if width < 1 or height < 1:
                failures.append(
                    Failure(
                        line,
                        name,
                        f"{manifest}:{line}: width {width_text!r} and height {height_text!r} "
                        "must be whole numbers of at least 1",
                    )
                )
                continue
            if kind not in _KINDS:
                failures.append(
                    Failure(
                        line,
                        name,
                        f"{manifest}:{line}: kind {kind!r} is neither bi-level nor grey",
                    )
                )
                continue
            stem = os.path.splitext(os.path.basename(name))[0]
            out = os.path.join(output_dir, f"{stem}.{ext}")
            if out in taken:
                failures.append(
                    Failure(
                        line,
                        name,
                        f"{manifest}:{line}: its output {stem}.{ext} is that of line {taken[out]}",
                    )
                )
                continue
            taken[out] = line
            jobs.append((line, name, os.path.join(folder, name), width, height, _KINDS[kind], out))
    return jobs, failures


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


def _convert_one(job: _Job, ext: str, mode: int, max_pixels: Optional[int]) -> None:
    _, _, path, width, height, grey, out = job
    if max_pixels is not None and width * height > max_pixels:
        raise _RowFailure(
            f"an image of {width} x {height} pixels has more than the {max_pixels} pixels "
            "allowed (max_pixels)"
        )
    # No code string of the image is longer than 2 bytes a coded pixel (the decoder shifts at
    # most 12 times a pixel, and a byte gives at least 7 bits), so no more of the file is read.
    most = 2 * width * height * (4 if grey else 1) + 64
    try:
        with open(path, "rb") as f:
            data = f.read(most)
    except OSError as error:
        raise _RowFailure(f"cannot read {path}: {error.strerror}") from error
    folder, name = os.path.split(out)
    try:
        fd, temporary = tempfile.mkstemp(prefix=f".{name}.", suffix=".part", dir=folder)
    except OSError as error:
        raise _RowFailure(f"cannot write in {folder}: {error.strerror}") from error
    try:
        try:
            write_decoded(fd, data, width, height, grey, ext, max_pixels)
        finally:
            os.close(fd)
        os.chmod(temporary, mode)
        os.replace(temporary, out)
    except BaseException as error:
        os.unlink(temporary)
        if isinstance(error, OSError):
            raise _RowFailure(f"cannot write {out}: {error.strerror or error}") from error
        raise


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


def _batches(jobs: List[_Job], slots: int) -> List[List[_Job]]:
    # Four batches a worker thread at least, so that the work spreads evenly, and at most
    # _LARGEST_BATCH rows a batch, so that a lost worker costs little.
    size = max(1, min(_LARGEST_BATCH, math.ceil(len(jobs) / (4 * max(1, slots)))))
    return [jobs[i : i + size] for i in range(0, len(jobs), size)]


def _run(
    client: Any, jobs: List[_Job], ext: str, max_pixels: Optional[int], summary: Summary
) -> None:
    slots = sum(w.get("nthreads", 1) for w in client.scheduler_info()["workers"].values())
    batches = _batches(jobs, slots)
    futures = [
        client.submit(_convert_batch, batch, ext, max_pixels, pure=False) for batch in batches
    ]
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
) -> Summary:
    """Decodes every row of an ABIC manifest into output_dir/STEM.EXT on a Dask cluster.

    manifest
        Path of the manifest CSV (header file,width,height,kind; paths relative to its folder).
    output_dir
        Folder of the outputs; made when missing.
    to
        The output format: "tif" (default), "tiff", "png", "pbm" or "pgm".
    client
        A dask.distributed.Client of the cluster to run on. None: a local cluster of one worker
        process a core (no more than there are rows) is started for the call and shut down
        afterwards.
    max_pixels
        The most pixels a row's image may have; a larger one fails that row before its file is
        read. The default, 2**28 (16384 x 16384), keeps the workers' memory bounded whatever the
        manifest says; None: no limit but the coder's.

    Returns a Summary: ``done``, the pages written, and ``failed``, a Failure (row, file, message)
    for each row that was not, in manifest order. Raises AbicError when ``to`` is not a known
    format or the manifest's first line is not the header, and OSError when the manifest cannot
    be read.
    """
    ext = to.lower()
    if ext not in FORMATS:
        raise abic.AbicError(f"unknown output format {to!r}; choose one of {', '.join(FORMATS)}")
    output_dir = os.path.abspath(output_dir)
    jobs, failures = _read_manifest(manifest, output_dir, ext)
    summary = Summary(failed=failures)
    if jobs:
        os.makedirs(output_dir, exist_ok=True)
        if client is not None:
            _run(client, jobs, ext, max_pixels, summary)
        else:
            from dask.distributed import Client, LocalCluster

            # One worker process a core, but no more than there are rows.
            workers = min(os.cpu_count() or 1, len(jobs))
            with LocalCluster(
                n_workers=workers, processes=True, threads_per_worker=1, dashboard_address=":0"
            ) as cluster, Client(cluster) as local:
                _run(local, jobs, ext, max_pixels, summary)
    summary.failed.sort(key=lambda f: f.row)
    return summary
