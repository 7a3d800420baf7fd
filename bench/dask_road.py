#!/usr/bin/python3
"""The Dask road beside the tool at equal workers: the wall time of a searchable document, and
the rows per second of a plain manifest decode.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/dask_road.py \\
        --tool build/release/bin/abic [--workers 4] [--pages 10] [--rounds 5]

OCR: the pages of bench/ocr.sh (A4 of known words at 300 dpi, rendered by Ghostscript) as ABIC
files, made one PDF of them with a text layer
    tool:  abic decode --ocr -j WORKERS --document doc.pdf PAGES  (pages recognised in parallel)
    Dask:  abic.distributed.convert(manifest, to="pdf", ocr=True) on a local cluster of WORKERS
           processes of one thread: a task a page for recognition, one for the document
Both files must be the same bytes (SOURCE_DATE_EPOCH is set), and pdftotext must find 97 % of
each page's words in them.

Plain decode: the corpus pages (ABIC_CORPUS_DIR, default ../shared/corpus) copied to --rows rows
of a manifest, decoded to TIFF G4 by `abic decode --manifest -j WORKERS` and by convert on the
same cluster; the outputs must be the same bytes.

The cluster is started before the first run of each road, which is timed apart: in it every Dask
worker loads the package and its recognition engine, which it then keeps, as a cluster that
serves many documents does (the tool loads its engines in every run). The timed rounds follow,
the roads taking turns round by round. Prints the median seconds of each road, the Dask road's
over the tool's, and the first run's seconds.
"""

import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from dask.distributed import Client, LocalCluster

from abic.distributed import convert

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from ocr_words import check_words  # noqa: E402  (beside this script)
CORPUS = Path(os.environ.get("ABIC_CORPUS_DIR", HERE.parents[1] / "shared" / "corpus"))


def run(*command, cwd=None):
    done = subprocess.run([str(c) for c in command], cwd=cwd, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit(f"dask_road: {' '.join(map(str, command[:2]))} failed: {done.stderr.strip()}")


def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def ocr_pages(tool, folder, pages):
    """The pages as ABIC files, and a manifest of one document of them: their paths and size."""
    run(sys.executable, HERE / "ocr_words.py", pages, cwd=folder)
    run("gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pbmraw", "-r300",
        "-sOutputFile=page-%02d.pbm", "doc.ps", cwd=folder)
    pbms = [f"page-{p:02d}.pbm" for p in range(1, pages + 1)]
    run(tool, "encode", "-q", "--output-dir", "arc", *pbms, cwd=folder)
    # The batch's manifest gives each page's size; the rows become the pages of one document.
    rows = (folder / "arc" / "manifest.csv").read_text().splitlines()[1:]
    rows.sort()
    names = [folder / "arc" / row.split(",")[0] for row in rows]
    size = tuple(int(v) for v in rows[0].split(",")[1:3])
    lines = [",".join(row.split(",")[:4] + ["doc", str(i + 1)]) for i, row in enumerate(rows)]
    (folder / "arc" / "doc.csv").write_text(
        "file,width,height,kind,document,page\n" + "\n".join(lines) + "\n")
    return names, size


def plain_rows(tool, folder, rows):
    """A manifest of `rows` rows over copies of the corpus pages."""
    sources = sorted(CORPUS.glob("ccitt*.pbm"))
    if not sources:
        sys.exit(f"dask_road: no corpus pages in {CORPUS}")
    run(tool, "encode", "-q", "--output-dir", folder / "corpus", *sources)
    lines = (folder / "corpus" / "manifest.csv").read_text().splitlines()
    header, pages = lines[0], lines[1:]
    out = [header]
    for i in range(rows):
        fields = pages[i % len(pages)].split(",")
        name = f"r{i:05d}.abic"
        os.link(folder / "corpus" / fields[0], folder / "corpus" / name)
        out.append(",".join([name] + fields[1:]))
    (folder / "corpus" / "rows.csv").write_text("\n".join(out) + "\n")
    return folder / "corpus" / "rows.csv"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", type=Path, required=True)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--pages", type=int, default=10)
    parser.add_argument("--rows", type=int, default=400)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    os.environ["SOURCE_DATE_EPOCH"] = "1700000000"
    tool, jobs = args.tool.resolve(), str(args.workers)

    with tempfile.TemporaryDirectory(prefix="abic-dask-road-") as tmp:
        folder = Path(tmp)
        names, (width, height) = ocr_pages(tool, folder, args.pages)
        manifest = plain_rows(tool, folder, args.rows)
        size = ["--width", str(width), "--height", str(height)]

        def tool_ocr():
            run(tool, "decode", "-q", "--ocr", "-j", jobs, *size, "--document",
                folder / "tool.pdf", *names)

        def tool_rows():
            shutil.rmtree(folder / "tool_rows", ignore_errors=True)
            run(tool, "decode", "-q", "--manifest", manifest, "-o", folder / "tool_rows",
                "--to", "tif", "-j", jobs)

        with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                          dashboard_address="127.0.0.1:0") as cluster, Client(cluster) as client:

            def dask_ocr():
                summary = convert(str(folder / "arc" / "doc.csv"), str(folder / "dask"), to="pdf",
                                  ocr=True, client=client)
                if not summary.ok:
                    sys.exit(f"dask_road: {summary.failed[:3]}")

            def dask_rows():
                shutil.rmtree(folder / "dask_rows", ignore_errors=True)
                summary = convert(str(manifest), str(folder / "dask_rows"), to="tif",
                                  client=client)
                if not summary.ok or summary.done != args.rows:
                    sys.exit(f"dask_road: {summary.failed[:3]}")

            roads = {"tool OCR": tool_ocr, "Dask OCR": dask_ocr,
                     "tool rows": tool_rows, "Dask rows": dask_rows}
            # The first run of each road, untimed but for its own column: Dask's workers load
            # the package and their engines in it. The outputs are checked after it.
            first = {name: timed(call) for name, call in roads.items()}
            if (folder / "tool.pdf").read_bytes() != (folder / "dask" / "doc.pdf").read_bytes():
                sys.exit("dask_road: the Dask road's PDF is not the tool's")
            check_words(folder / "tool.pdf", folder, args.pages)
            listing = sorted(os.listdir(folder / "tool_rows"))
            if listing != sorted(os.listdir(folder / "dask_rows")) or any(
                not filecmp.cmp(folder / "tool_rows" / n, folder / "dask_rows" / n, shallow=False)
                for n in listing
            ):
                sys.exit("dask_road: the Dask road's TIFF files are not the tool's")
            times = {name: [] for name in roads}
            for _ in range(args.rounds):
                for name, call in roads.items():
                    times[name].append(timed(call))

    median = {name: statistics.median(t) for name, t in times.items()}
    load = os.getloadavg()[0]
    print(f"{args.workers} workers, median of {args.rounds} rounds, {os.cpu_count()} cores, "
          f"load average {load:.0f} at the end")
    print("| road | seconds | rate | Dask over the tool | first run, seconds |")
    print("|---|---|---|---|---|")
    for kind, count, unit in (("OCR", args.pages, "pages/s"), ("rows", args.rows, "rows/s")):
        t, d = median[f"tool {kind}"], median[f"Dask {kind}"]
        print(f"| tool, {kind} | {t:.2f} | {count / t:.1f} {unit} | "
              f"| {first[f'tool {kind}']:.2f} |")
        print(f"| Dask, {kind} | {d:.2f} | {count / d:.1f} {unit} | {d / t:.2f}× "
              f"| {first[f'Dask {kind}']:.2f} |")


if __name__ == "__main__":
    main()
