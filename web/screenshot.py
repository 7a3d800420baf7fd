#!/usr/bin/env python3
"""Takes a picture of the viewer page in headless Chromium with some ABIC files open, at a given
viewport size (the one of docs/viewer.png: 1280 x 800 with four corpus pages).

Usage: screenshot.py --html build/web/abic-viewer.html --out docs/viewer.png
                     [--size 1280x800] [--select N] FILE.abic ...
"""

import argparse
import os
import shutil
import sys
import tempfile
import time
from pathlib import Path


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--html", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--size", default="1280x800")
    ap.add_argument("--select", type=int, default=0, help="the page shown (from 0)")
    ap.add_argument("files", nargs="+")
    a = ap.parse_args()
    width, height = (int(v) for v in a.size.split("x"))

    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By

    with tempfile.TemporaryDirectory(prefix="abic-viewer-shot-") as profile:
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
        for arg in ("--headless=new", "--disable-gpu", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync", "--no-first-run",
                    "--hide-scrollbars", f"--user-data-dir={profile}"):
            options.add_argument(arg)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or
                                                  "/usr/bin/chromedriver"), options=options)
        try:
            driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                "width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 700})
            driver.get(Path(a.html).resolve().as_uri())
            driver.set_script_timeout(120)
            driver.execute_async_script("window.abicViewer.ready().then(arguments[0])")
            driver.find_element(By.ID, "open").send_keys(
                "\n".join(str(Path(f).resolve()) for f in a.files))
            end = time.monotonic() + 120
            while time.monotonic() < end:
                states = [p["state"] for p in driver.execute_script("return window.abicViewer.pages()")]
                if states and all(s in ("decoded", "failed") for s in states):
                    break
                time.sleep(0.1)
            driver.execute_script("window.abicViewer.select(arguments[0])", a.select)
            time.sleep(0.3)
            driver.save_screenshot(a.out)
        finally:
            driver.quit()
    print(f"screenshot: {a.out}", file=sys.stderr)


if __name__ == "__main__":
    main()
