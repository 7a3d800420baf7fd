"""The viewer page in headless Chromium: corpus pages and the grey photograph opened through the
page's controls, their canvas pixels read back and compared with the source images; cut data,
manifest sizes, typed sizes, the worker's encoder, saving and the layout.

Environment: ABIC_VIEWER_HTML (the built page), ABIC_TOOL (the abic tool, which encodes the
sources), ABIC_CORPUS_DIR. Tests that need what is missing are skipped."""

import base64
import os
import re
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

webdriver = pytest.importorskip("selenium.webdriver")
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

HTML = Path(os.environ.get("ABIC_VIEWER_HTML", "build/web/abic-viewer.html"))
TOOL = os.environ.get("ABIC_TOOL", "")
CORPUS = Path(os.environ.get("ABIC_CORPUS_DIR", "../shared/corpus"))
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
DRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"

if not HTML.is_file():
    pytest.skip(f"{HTML} is not built", allow_module_level=True)
if not (os.path.exists(CHROMIUM) and os.path.exists(DRIVER)):
    pytest.skip("chromium and chromedriver are not installed", allow_module_level=True)

needs_corpus = pytest.mark.skipif(
    not (CORPUS / "ccitt1.pbm").is_file() or not TOOL,
    reason="the corpus or the abic tool is missing")


# ---- Images ---------------------------------------------------------------------------------------

def read_pnm(path):
    """(kind, width, height, maxval, raster bytes) of a binary PBM or PGM."""
    data = Path(path).read_bytes()
    fields, i = [], 2
    wanted = 2 if data[:2] == b"P4" else 3
    while len(fields) < wanted:
        while data[i:i + 1].isspace():
            i += 1
        if data[i:i + 1] == b"#":
            while data[i:i + 1] != b"\n":
                i += 1
            continue
        j = i
        while data[j:j + 1].isdigit():
            j += 1
        fields.append(int(data[i:j]))
        i = j
    i += 1
    if data[:2] == b"P4":
        w, h = fields
        return "bi-level", w, h, 1, data[i:i + (w + 7) // 8 * h]
    w, h, maxval = fields
    return "grey", w, h, maxval, data[i:i + w * h]


def grey_levels(path):
    """The 16 levels a PGM reduces to: v * 15 / maxval, rounded."""
    _, w, h, maxval, raster = read_pnm(path)
    return w, h, bytes((v * 15 + maxval // 2) // maxval for v in raster)


def pack_grey(levels, w, h):
    """Two pixels a byte, even pixels in the high nibble."""
    pitch = (w + 1) // 2
    out = bytearray(pitch * h)
    for y in range(h):
        for x in range(w):
            v = levels[y * w + x]
            out[y * pitch + x // 2] |= v << 4 if x % 2 == 0 else v
    return bytes(out)


# ---- The browser ----------------------------------------------------------------------------------

@pytest.fixture(scope="module")
def work():
    with tempfile.TemporaryDirectory(prefix="abic-viewer-test-") as d:
        yield Path(d)


@pytest.fixture(scope="module")
def browser(work):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for arg in ("--headless=new", "--disable-gpu", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--no-first-run",
                "--disable-dev-shm-usage", f"--user-data-dir={work / 'profile'}",
                "--window-size=1280,800"):
        options.add_argument(arg)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    downloads = work / "downloads"
    downloads.mkdir()
    options.add_experimental_option("prefs", {
        "download.default_directory": str(downloads),
        "download.prompt_for_download": False,
        "profile.default_content_setting_values.automatic_downloads": 1,
    })
    driver = webdriver.Chrome(service=Service(DRIVER), options=options)
    driver.set_script_timeout(120)
    driver.downloads = downloads
    yield driver
    driver.quit()


@pytest.fixture
def page(browser):
    """The viewer, opened afresh from file:// with its worker ready."""
    browser.get(HTML.resolve().as_uri())
    browser.execute_async_script("window.abicViewer.ready().then(arguments[0])")
    return browser


def wait_state(driver, file=None, timeout=120):
    """Waits until the current page is shown or has failed; returns the state and the status."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        state, shown = driver.execute_script(
            "return [document.body.dataset.state, document.body.dataset.file]")
        if state in ("shown", "error") and (file is None or shown == file):
            return state, driver.find_element(By.ID, "status").text
        time.sleep(0.05)
    raise AssertionError(f"no page shown within {timeout} s: state {state}, file {shown}")


def canvas_pixels(driver):
    """(width, height, data) of the canvas: bi-level rows packed as PBM's (1 for dark), or with
    grey=True one byte a pixel, the level 0 to 15."""
    w, h, b64 = driver.execute_script("""
        const c = document.getElementById('page');
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        const grey = arguments[0];
        const pitch = grey ? c.width : Math.ceil(c.width / 8);
        const out = new Uint8Array(pitch * c.height);
        for (let y = 0; y < c.height; ++y) for (let x = 0; x < c.width; ++x) {
          const v = d[4 * (y * c.width + x)];
          if (grey) out[y * pitch + x] = Math.round(v / 17);
          else if (v < 128) out[y * pitch + (x >> 3)] |= 0x80 >> (x & 7);
        }
        let s = '';
        for (let i = 0; i < out.length; i += 0x8000) s += String.fromCharCode.apply(null, out.subarray(i, i + 0x8000));
        return [c.width, c.height, btoa(s)];
    """, driver.grey_readback)
    return w, h, base64.b64decode(b64)


def read_canvas(driver, grey):
    driver.grey_readback = grey
    return canvas_pixels(driver)


def open_files(driver, paths, input_id="open"):
    driver.find_element(By.ID, input_id).send_keys("\n".join(str(p) for p in paths))


def info(driver, name):
    return driver.find_element(By.ID, f"info-{name}").text


def encode(work, source, name=None):
    out = work / (name or Path(source).with_suffix(".abic").name)
    subprocess.run([TOOL, "encode", "-q", str(source), str(out)], check=True)
    return out


@pytest.fixture(scope="module")
def coded(work):
    if not (CORPUS / "ccitt1.pbm").is_file() or not TOOL:
        pytest.skip("the corpus or the abic tool is missing")
    folder = work / "coded"
    folder.mkdir()
    return {n: encode(folder, CORPUS / f"{n}.{'pgm' if n == 'sandra' else 'pbm'}")
            for n in ("ccitt1", "ccitt2", "ccitt7", "sandra")}


# ---- Tests ----------------------------------------------------------------------------------------

# Each page opened, stepped to with the arrow key, and compared pixel for pixel with its source.
PAGES = [
    # name, kind, width, height, what the data also fits
    ("ccitt1", "bi-level", 1728, 2376, "1728 x 594 grey"),
    ("ccitt2", "bi-level", 1728, 2376, "1728 x 594 grey"),
    ("ccitt7", "bi-level", 1728, 2376, "1728 x 594 grey"),
    ("sandra", "grey", 150, 179, "150 x 716 bi-level"),
]


@needs_corpus
def test_opened_pages_show_their_source_pixels(page, coded):
    open_files(page, [coded[n] for n, *_ in PAGES])
    for index, (name, kind, width, height, also) in enumerate(PAGES):
        if index:
            page.find_element(By.ID, "view").send_keys(Keys.ARROW_RIGHT)
        state, status = wait_state(page, f"{name}.abic")
        # The other reading is far behind: the status line does not name it, as the tool does
        # not; the info panel lists it.
        assert status == f"{name}.abic: size found: {width} x {height} {kind}"
        assert state == "shown", status
        source = CORPUS / f"{name}.{'pgm' if kind == 'grey' else 'pbm'}"
        w, h, pixels = read_canvas(page, kind == "grey")
        assert (w, h) == (width, height)
        if kind == "grey":
            assert (w, h, pixels) == grey_levels(source)
        else:
            assert pixels == read_pnm(source)[4]
        assert info(page, "size") == f"{width} × {height} pixels"
        assert info(page, "kind") == kind
        assert info(page, "proven").startswith("yes: re-encoding the page gives back all")
        assert info(page, "source") == "found by the size search"
        assert info(page, "also") == also.replace(" x ", " × ")
    figures = page.execute_script("return window.abicViewer.pages()")
    assert [f["state"] for f in figures] == ["decoded"] * len(PAGES)
    # Nothing was fetched or sent: the page has loaded no resource of any kind.
    assert page.execute_script("return performance.getEntriesByType('resource').length") == 0


@needs_corpus
def test_other_size_chosen_from_the_info_panel(page, coded):
    open_files(page, [coded["sandra"]])
    assert wait_state(page)[0] == "shown"
    page.find_element(By.CSS_SELECTOR, "#info-also button").click()
    state, status = wait_state(page)
    assert state == "shown", status
    w, h, pixels = read_canvas(page, False)
    assert (w, h) == (150, 716)
    assert info(page, "kind") == "bi-level"
    assert info(page, "proven").startswith("yes")


@needs_corpus
@pytest.mark.parametrize("given,expected", [
    # A size given by the manifest for data cut short.
    ("1728,2376,bi-level",
     "the ABIC data ends before the image is complete (1728 x 2376 bi-level): it is cut, or the "
     "size is larger than at encoding."),
    # A size given whose height is too small: more data than the image holds.
    ("1728,2000,bi-level",
     "the data holds more than a 1728 x 2000 bi-level image: the size is not the one given at "
     "encoding."),
])
def test_data_that_does_not_fit_its_manifest_size_shows_the_error(page, coded, work, given,
                                                                   expected):
    folder = Path(tempfile.mkdtemp(dir=work))
    data = coded["ccitt1"].read_bytes()
    (folder / "page.abic").write_bytes(data[:-200] if given.endswith("2376,bi-level") else data)
    (folder / "manifest.csv").write_text(f"file,width,height,kind\npage.abic,{given}\n")
    open_files(page, [folder / "page.abic", folder / "manifest.csv"])
    state, status = wait_state(page)
    assert state == "error"
    assert status.startswith(f"page.abic: {expected}")
    assert page.find_element(By.ID, "save-png").get_attribute("disabled") == "true"
    # Shown anyway on request: the rows up to the cut as they were, white below.
    page.find_element(By.ID, "show-anyway").click()
    state, status = wait_state(page)
    assert state == "shown" and "shown anyway" in status
    assert info(page, "proven").startswith("no")


@needs_corpus
def test_cut_data_without_a_size_searches_until_cancelled(page, coded, work):
    cut = work / "cut.abic"
    cut.write_bytes(coded["ccitt1"].read_bytes()[:-200])
    open_files(page, [cut])
    # A cut fax page fits no width: the search goes on over the widths until it is cancelled,
    # showing the share of its budget spent, which grows.
    searching = re.compile(r"cut\.abic: Finding the size \(widths 1 to 20000, up to 65536 rows\), "
                           r"(\d+) % of its budget…")
    shares = []
    end = time.monotonic() + 60
    while len(set(shares)) < 2:
        assert time.monotonic() < end, page.find_element(By.ID, "status").text
        said = searching.match(page.find_element(By.ID, "status").text)
        if said:
            shares.append(int(said.group(1)))
        time.sleep(0.05)
    assert shares == sorted(shares) and 0 < shares[0] < shares[-1] < 100, shares
    assert page.execute_script("return document.body.dataset.state") == "working"
    assert page.find_element(By.ID, "progress").is_displayed()
    page.find_element(By.ID, "cancel").click()
    state, status = wait_state(page, timeout=5)
    assert state == "error" and "cancelled" in status
    # The worker is a fresh one: the next file opens.
    open_files(page, [coded["sandra"]])
    assert wait_state(page, "sandra.abic")[0] == "shown"


@needs_corpus
def test_cut_data_at_a_typed_width_has_no_size(page, coded, work):
    cut = work / "cut-typed.abic"
    cut.write_bytes(coded["ccitt2"].read_bytes()[:-100])
    open_files(page, [cut])
    page.find_element(By.ID, "size-width").send_keys("1728")
    page.find_element(By.ID, "size-apply").click()
    state, status = wait_state(page)
    assert state == "error"
    assert status == ("cut-typed.abic: no size fits this data (width 1728, up to 65536 rows): it "
                      "is cut, damaged or not ABIC data")


@needs_corpus
@pytest.mark.parametrize("how", ["folder", "drop"])
def test_manifest_folder_gives_the_sizes(page, coded, work, how):
    # The photograph's data is also the exact code of a 150 x 716 bi-level image, which the size
    # search ranks second: the manifest's row decides.
    folder = work / f"archive-{how}"
    (folder / "sub").mkdir(parents=True)
    shutil.copy(coded["sandra"], folder / "sub" / "photo.abic")
    shutil.copy(coded["ccitt2"], folder / "letter.abic")
    (folder / "notes.txt").write_text("not a page")
    (folder / "manifest.csv").write_bytes(
        b"\xef\xbb\xbffile,width,height,kind,source\r\n"
        b"letter.abic,1728,2376,bi-level,scan 2\r\n"
        b"\"sub/photo.abic\",150,716,bi-level,\"photo, wrongly filed\"\r\n")
    if how == "folder":
        page.find_element(By.ID, "open-folder").send_keys(str(folder))
    else:
        files = [(p.relative_to(work).as_posix(), base64.b64encode(p.read_bytes()).decode())
                 for p in sorted(folder.rglob("*")) if p.suffix in (".abic", ".csv")]
        page.execute_script("""
            const dt = new DataTransfer();
            for (const [path, b64] of arguments[0]) {
              const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
              dt.items.add(new File([bytes], path.split('/').pop()));
            }
            document.getElementById('view').dispatchEvent(
                new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}));
        """, [f for f in files if "/sub/" not in f[0]])
    names = ["letter.abic", "sub/photo.abic"] if how == "folder" else ["letter.abic"]
    state, status = wait_state(page)
    pages = page.execute_script("return window.abicViewer.pages()")
    assert [p["name"].split("/", 1)[-1] for p in pages] == names
    assert state == "shown", status
    assert status.startswith(f"{pages[0]['name']}: 1728 x 2376 bi-level (")
    assert status.endswith("manifest.csv line 2)")
    assert info(page, "source").endswith("manifest.csv line 2")
    if how == "folder":
        page.find_element(By.ID, "view").send_keys(Keys.ARROW_RIGHT)
        state, status = wait_state(page, pages[1]["name"])
        assert state == "shown", status
        w, h, pixels = read_canvas(page, False)
        assert (w, h) == (150, 716)
        assert info(page, "kind") == "bi-level"
        assert info(page, "source").endswith("manifest.csv line 3")
        assert info(page, "proven").startswith("yes")


@needs_corpus
def test_typed_size_decodes_and_a_height_alone_is_refused(page, coded):
    open_files(page, [coded["sandra"]])
    assert wait_state(page)[0] == "shown"
    page.find_element(By.ID, "size-height").send_keys("179")
    page.find_element(By.ID, "size-apply").click()
    assert wait_state(page)[1] == (
        "the height alone is not enough: give the width too, or neither to find both")
    page.find_element(By.ID, "size-width").send_keys("150")
    page.find_element(By.ID, "size-kind").send_keys("grey")
    page.find_element(By.ID, "size-apply").click()
    state, status = wait_state(page)
    assert state == "shown", status
    assert info(page, "source") == "typed"
    assert read_canvas(page, True) == grey_levels(CORPUS / "sandra.pgm")


def test_image_file_is_refused_with_the_tools_words(page, work):
    png = work / "scan.png"
    png.write_bytes(base64.b64decode(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNgAAAAAgABSK+kcQAAAABJRU5ErkJggg=="))
    open_files(page, [png])
    state, status = wait_state(page)
    assert state == "error"
    assert status.startswith("scan.png: this is a PNG image, not ABIC data")


@needs_corpus
@pytest.mark.parametrize("name,grey", [("ccitt1", False), ("sandra", True)])
def test_worker_encoder_gives_the_tools_bytes(page, coded, name, grey):
    if grey:
        w, h, levels = grey_levels(CORPUS / "sandra.pgm")
        raster = pack_grey(levels, w, h)
    else:
        _, w, h, _, raster = read_pnm(CORPUS / f"{name}.pbm")
    b64 = page.execute_async_script("""
        const [b64, w, h, grey, done] = arguments;
        const raster = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
        window.abicViewer.encode(raster.buffer, w, h, grey).then((code) => {
          const b = new Uint8Array(code);
          let s = '';
          for (let i = 0; i < b.length; i += 0x8000) s += String.fromCharCode.apply(null, b.subarray(i, i + 0x8000));
          done(btoa(s));
        }, (e) => done('error: ' + e.message));
    """, base64.b64encode(raster).decode(), w, h, grey)
    assert base64.b64decode(b64) == coded[name].read_bytes()


def wait_download(folder, name, timeout=30):
    path = folder / name
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if path.is_file() and not list(folder.glob("*.crdownload")):
            return path
        time.sleep(0.1)
    raise AssertionError(f"{name} was not saved; saved: {sorted(os.listdir(folder))}")


@needs_corpus
def test_saved_files_hold_the_pages(page, coded):
    for f in page.downloads.iterdir():
        f.unlink()
    open_files(page, [coded["ccitt2"], coded["sandra"]])
    assert wait_state(page, "ccitt2.abic")[0] == "shown"
    page.find_element(By.ID, "view").send_keys(Keys.ARROW_RIGHT)
    assert wait_state(page, "sandra.abic")[0] == "shown"
    page.find_element(By.ID, "save-pnm").click()
    pbm = wait_download(page.downloads, "ccitt2.pbm")
    pgm = wait_download(page.downloads, "sandra.pgm")
    assert read_pnm(pbm)[1:] == read_pnm(CORPUS / "ccitt2.pbm")[1:]
    kind, w, h, maxval, levels = read_pnm(pgm)
    assert (kind, maxval) == ("grey", 15)
    assert (w, h, levels) == grey_levels(CORPUS / "sandra.pgm")
    page.find_element(By.ID, "save-png").click()
    png = wait_download(page.downloads, "sandra.png")
    image = pytest.importorskip("PIL.Image").open(png).convert("L")
    assert image.size == (150, 179)
    assert bytes(round(v / 17) for v in image.tobytes()) == levels


@needs_corpus
@pytest.mark.parametrize("width,height", [(1280, 800), (390, 844)])
def test_layout_fits_and_every_control_is_labelled(page, coded, width, height):
    page.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
        "width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 700})
    try:
        assert page.execute_script("return [innerWidth, innerHeight]") == [width, height]
        open_files(page, [coded["ccitt1"]])
        assert wait_state(page)[0] == "shown"
        inner = page.execute_script("return window.innerWidth")
        # Nothing sticks out sideways, every control is on the screen, and each has a name.
        assert page.execute_script("return document.documentElement.scrollWidth") <= inner
        unnamed, outside = page.execute_script("""
            const named = (e) => (e.getAttribute('aria-label') || e.labels?.length ||
                                  e.textContent.trim() || e.title);
            const all = [...document.querySelectorAll('button, select, input, output')]
                .filter((e) => !e.hidden && getComputedStyle(e).display !== 'none');
            const visible = all.filter((e) => e.type !== 'file');
            return [all.filter((e) => !named(e)).map((e) => e.id),
                    visible.filter((e) => { const r = e.getBoundingClientRect();
                                            return r.left < 0 || r.right > innerWidth; })
                           .map((e) => e.id)];
        """)
        assert unnamed == [] and outside == []
        # Fit to width: the page spans the view, one canvas pixel a page pixel behind it.
        page.find_element(By.ID, "zoom-fit").click()
        shown, store, room = page.execute_script("""
            const c = document.getElementById('page');
            return [c.getBoundingClientRect().width, c.width,
                    document.getElementById('view').clientWidth];
        """)
        assert store == 1728 and room - 30 <= shown <= room
        page.find_element(By.ID, "zoom-one").click()
        assert page.find_element(By.ID, "zoom-level").text == "100%"
        page.find_element(By.ID, "view").send_keys("+")
        assert page.find_element(By.ID, "zoom-level").text == "125%"
    finally:
        page.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


@needs_corpus
@pytest.mark.parametrize("cut,width,rows,proven", [
    (0, 1728, 2376, True),     # the size of the encode
    (0, 1728, 2375, False),    # one row short: bits are left over
    (0, 1728, 2377, False),    # one row more: the data runs out
    (0, 1727, 2376, False),    # another width
    (0, 864, 4752, False),     # half the width, twice the rows: as many pixels
    (1, 1728, 2376, False),    # the last byte cut off
    (-1, 1728, 2376, False),   # one byte more
])
def test_proof_re_encodes_to_the_very_bytes(page, coded, cut, width, rows, proven):
    data = coded["ccitt1"].read_bytes()
    data = data[:-cut] if cut > 0 else data + b"\0" * -cut
    got = page.execute_async_script("""
        const [b64, width, rows, done] = arguments;
        const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
        window.abicViewer.prove(bytes.buffer, width, rows).then(done, (e) => done('error: ' + e.message));
    """, base64.b64encode(data).decode(), width, rows)
    assert got is proven


@needs_corpus
def test_wheel_zooms_about_the_pointer_and_a_drag_pans(page, coded):
    open_files(page, [coded["ccitt1"]])
    assert wait_state(page)[0] == "shown"
    page.find_element(By.ID, "zoom-one").click()
    # The page pixel under the pointer stays under it while the wheel zooms in.
    before, after, level = page.execute_script("""
        const c = document.getElementById('page'), v = document.getElementById('view');
        const vr = v.getBoundingClientRect();
        const x = vr.left + 300, y = vr.top + 200;
        const at = () => { const r = c.getBoundingClientRect(); const s = r.width / c.width;
                           return [(x - r.left) / s, (y - r.top) / s]; };
        const before = at();
        v.dispatchEvent(new WheelEvent('wheel', {deltaY: -300, clientX: x, clientY: y,
                                                 bubbles: true, cancelable: true}));
        return [before, at(), document.getElementById('zoom-level').textContent];
    """)
    assert int(level.rstrip("%")) > 100
    assert abs(before[0] - after[0]) < 1 and abs(before[1] - after[1]) < 1
    start = page.execute_script("const v = document.getElementById('view'); return [v.scrollLeft, v.scrollTop]")
    ActionChains(page).move_to_element(page.find_element(By.ID, "view")).click_and_hold() \
        .move_by_offset(-120, -80).release().perform()
    end = page.execute_script("const v = document.getElementById('view'); return [v.scrollLeft, v.scrollTop]")
    assert (end[0] - start[0], end[1] - start[1]) == (120, 80)


@needs_corpus
@pytest.mark.parametrize("what", ["damaged", "ones"])
def test_data_the_tool_refuses_is_refused_within_the_same_budget(page, coded, work, what):
    # A fax page with a run of its bytes overwritten in the middle, and 64 KiB of 0xFF: the
    # viewer searches within the tool's budget at its default effort, so it refuses them with
    # the tool's words after the same widths (the widths a budget lets through do not depend on
    # the threads), where an unbounded search would take minutes. Its speed against the tool's
    # is a benchmark figure, not a timed test.
    path = work / f"{what}.abic"
    if what == "damaged":
        data = bytearray(coded["ccitt2"].read_bytes())
        middle = len(data) // 2
        data[middle:middle + 64] = bytes((37 * i + 11) & 0xFF for i in range(64))
        path.write_bytes(bytes(data))
    else:
        path.write_bytes(b"\xff" * 65536)
    tool = subprocess.run([TOOL, "probe", str(path)], capture_output=True, text=True)
    assert tool.returncode == 1
    said = tool.stderr.strip().split(f"{path}: ", 1)[1]
    assert said.startswith("no size proven within the search's budget ("), said
    open_files(page, [path])
    state, status = wait_state(page, f"{what}.abic", timeout=600)
    assert state == "error", status
    assert status == f"{what}.abic: {said}"
