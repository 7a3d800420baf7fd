#!/usr/bin/python3
"""Pages per second of abic.distributed.convert on local Dask clusters of 1, 2 and 4 worker
processes (one thread each), converting copies of the corpus pages from ABIC to TIFF G4.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/convert_bench.py [--copies 25]

Each cluster is started and warmed up (a small conversion, so that every worker has imported
abic, numpy and Pillow) before the timed rounds; the best and the median round are printed.
"""

import argparse
import os
import statistics
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
from dask.distributed import Client, LocalCluster

import abic
from abic.distributed import convert

CORPUS = Path(__file__).resolve().parents[2] / "shared" / "corpus"


def read_pbm(path):
    data = path.read_bytes()
    fields, i = [], 2
    while len(fields) < 2:
        while data[i : i + 1].isspace():
            i += 1
        j = i
        while not data[j : j + 1].isspace():
            j += 1
        fields.append(int(data[i:j]))
        i = j
    w, h = fields
    rows = np.frombuffer(data, np.uint8, count=h * ((w + 7) // 8), offset=i + 1)
    return np.unpackbits(rows.reshape(h, -1), axis=1)[:, :w]


def make_archive(folder, corpus, copies):
    pages = sorted(corpus.glob("ccitt*.pbm"))
    if not pages:
        sys.exit(f"convert_bench: no corpus pages in {corpus}")
    lines = ["file,width,height,kind"]
    for page in pages:
        pixels = read_pbm(page)
        data = abic.encode(pixels)
        h, w = pixels.shape
        for k in range(copies):
            name = f"{page.stem}_{k:04d}.abic"
            (folder / name).write_bytes(data)
            lines.append(f"{name},{w},{h},bi-level")
    (folder / "manifest.csv").write_text("\n".join(lines) + "\n")
    (folder / "warm.csv").write_text("\n".join(lines[: 1 + 4 * len(pages)]) + "\n")
    return len(lines) - 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--corpus", type=Path, default=CORPUS)
    parser.add_argument("--copies", type=int, default=25, help="copies of each page (default 25)")
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--to", default="tif")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="abic-convert-bench-") as tmp:
        folder = Path(tmp)
        count = make_archive(folder, args.corpus, args.copies)
        print(f"{count} pages of 1728 x 2376, ABIC to {args.to}, {args.rounds} rounds, "
              f"{os.cpu_count()} cores")
        print(f"{'workers':>7}  {'best pages/s':>12}  {'median pages/s':>14}  {'vs 1 worker':>11}")
        base = None
        for n in args.workers:
            with LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                              dashboard_address=":0") as cluster, Client(cluster) as client:
                convert(str(folder / "warm.csv"), str(folder / "warm"), to=args.to, client=client)
                rates = []
                for r in range(args.rounds):
                    start = time.perf_counter()
                    summary = convert(str(folder / "manifest.csv"), str(folder / f"out{n}_{r}"),
                                      to=args.to, client=client)
                    seconds = time.perf_counter() - start
                    if not summary.ok or summary.done != count:
                        sys.exit(f"convert_bench: {summary.failed[:3]}")
                    rates.append(count / seconds)
            best, median = max(rates), statistics.median(rates)
            base = base or median
            print(f"{n:>7}  {best:>12.1f}  {median:>14.1f}  {median / base:>10.2f}x")


if __name__ == "__main__":
    main()
