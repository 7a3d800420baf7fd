#!/usr/bin/env python3
"""Decode and size-search times of the browser viewer's worker (the library compiled to
WebAssembly, in headless Chromium) against the native abic tool on the same machine.

Pages: a fax page of the corpus (ccitt1, 1728 x 2376 at 200 dpi) and an A4 page at 600 dpi
(4960 x 7016: the same page enlarged three times, its middle cut to A4), each encoded by the
tool. Both widths are common page widths, which the size search tries first. For each page:
  worker decode   the checked decode inside the worker (web_decode), as the page's info panel
                  reports it: no file reading, transfer or drawing;
  library decode  abic_decode_checked of the native libabic.so on one thread, called through
                  ctypes (with --libabic): the same call as the worker's, natively;
  tool decode     `abic decode --width W --height H` of the same data into a PBM file: the whole
                  process (start-up, reading, the checked decode, writing), wall time;
  worker search   the size search without any hint (web_probe: abic_probe on the worker's one
                  thread, then the proof of each size by re-encoding);
  tool probe      `abic probe` of the same data (its search on every core), wall time.
Every figure is the median of --runs runs (each page is opened again in the same page for each).

Usage: web_bench.py --html build/web/abic-viewer.html --abic build/release/bin/abic
                    [--libabic build/release/lib/libabic.so] [--corpus ../shared/corpus]
                    [--runs 7]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def browser(profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for arg in ("--headless=new", "--disable-gpu", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--no-first-run",
                "--disable-dev-shm-usage", f"--user-data-dir={profile}",
                "--window-size=1280,800"):
        options.add_argument(arg)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or
                                              "/usr/bin/chromedriver"), options=options)
    driver.set_script_timeout(600)
    return driver


def wait_decoded(driver, index, timeout=600):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        p = driver.execute_script("return window.abicViewer.pages()")[index]
        if p["state"] == "decoded":
            return p
        if p["state"] == "failed":
            sys.exit(f"web_bench: {p['name']}: {p['message']}")
        time.sleep(0.02)
    sys.exit("web_bench: the page did not decode in time")


def wall(cmd, runs):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - t)
    return statistics.median(times) * 1000


def library_decode(libabic, path, width, height, runs):
    import ctypes

    lib = ctypes.CDLL(libabic)
    f = lib.abic_decode_checked
    f.restype = ctypes.c_int32
    f.argtypes = [ctypes.c_char_p, ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32,
                  ctypes.c_int32, ctypes.c_int32]
    data = path.read_bytes()
    times = []
    for _ in range(runs):
        raster = ctypes.create_string_buffer((width + 7) // 8 * height)
        t = time.perf_counter()
        rc = f(data, len(data), raster, 1, width, height)
        times.append(time.perf_counter() - t)
        if rc != 0:
            sys.exit(f"web_bench: {path}: the native decode gave status {rc}")
    return statistics.median(times) * 1000


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--html", required=True)
    ap.add_argument("--abic", required=True)
    ap.add_argument("--libabic")
    ap.add_argument("--corpus", default=str(Path(__file__).resolve().parent.parent.parent / "shared" / "corpus"))
    ap.add_argument("--runs", type=int, default=7)
    a = ap.parse_args()
    source = Path(a.corpus) / "ccitt1.pbm"
    if not source.is_file():
        sys.exit(f"web_bench: {source} is missing")

    with tempfile.TemporaryDirectory(prefix="abic-web-bench-") as d:
        d = Path(d)
        fax = d / "fax.abic"
        big = d / "page600.abic"
        subprocess.run([a.abic, "encode", "-q", str(source), str(fax)], check=True)
        with open(d / "page600.pbm", "wb") as out:
            enlarged = subprocess.run(["pamenlarge", "3", str(source)], check=True,
                                      stdout=subprocess.PIPE).stdout
            subprocess.run(["pamcut", "-left", "112", "-top", "56", "-width", "4960",
                            "-height", "7016"], input=enlarged, check=True, stdout=out)
        subprocess.run([a.abic, "encode", "-q", str(d / "page600.pbm"), str(big)], check=True)
        pages = [("fax page 1728 x 2376", fax, 1728, 2376), ("A4 600 dpi 4960 x 7016", big, 4960, 7016)]

        driver = browser(d / "profile")
        try:
            driver.get(Path(a.html).resolve().as_uri())
            driver.execute_async_script("window.abicViewer.ready().then(arguments[0])")
            from selenium.webdriver.common.by import By
            driver.find_element(By.ID, "open").send_keys("\n".join(str(p[1]) for p in pages))
            rows = []
            for i, (name, path, w, h) in enumerate(pages):
                decode, search = [], []
                for run in range(a.runs):
                    if run:
                        driver.execute_script("window.abicViewer.reopen(arguments[0])", i)
                    p = wait_decoded(driver, i)
                    if (p["width"], p["height"]) != (w, h) or not p["proven"]:
                        sys.exit(f"web_bench: {name}: the worker found {p['width']} x {p['height']}")
                    decode.append(p["decodeMs"])
                    search.append(p["probeMs"])
                tool_decode = wall([a.abic, "decode", "--width", str(w), "--height", str(h),
                                    str(path), str(d / "out.pbm")], a.runs)
                tool_probe = wall([a.abic, "probe", str(path)], a.runs)
                native = library_decode(a.libabic, path, w, h, a.runs) if a.libabic else None
                rows.append((name, path.stat().st_size, statistics.median(decode), native,
                             tool_decode, statistics.median(search), tool_probe))
        finally:
            driver.quit()

    print(f"{'page':24} {'bytes':>6} {'worker decode':>14} {'library decode':>15} {'tool decode':>12} "
          f"{'worker search':>14} {'tool probe':>11}")
    for name, size, wd, ld, td, ws, tp in rows:
        lib = f"{ld:8.1f} ms {wd / ld:3.1f}x" if ld else f"{'-':>15}"
        print(f"{name:24} {size:6d} {wd:11.1f} ms {lib} {td:9.1f} ms {ws:11.1f} ms {tp:8.1f} ms")
    print("(the ratio after the library decode is the worker's time over the native library's)")


if __name__ == "__main__":
    main()
