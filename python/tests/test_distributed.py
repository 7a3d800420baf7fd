"""abic.distributed.convert on a local Dask cluster of two worker processes."""

import os
import subprocess

import numpy as np
import pytest
from dask.distributed import Client, LocalCluster
from PIL import Image

import abic
import abic.distributed
from abic._abic import decode_packed
from abic.distributed import convert
from conftest import CORPUS, InProcessClient, pbm_bytes, pgm_bytes, read_pbm, read_pgm


@pytest.fixture(scope="module")
def client():
    with LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address="127.0.0.1:0"
    ) as cluster, Client(cluster) as c:
        yield c


def pages():
    """Bi-level pages: the corpus when it is there, else made-up ones."""
    if (CORPUS / "ccitt1.pbm").is_file():
        return [read_pbm(CORPUS / f"ccitt{i}.pbm") for i in (1, 2, 5)]
    rng = np.random.default_rng(5)
    return [(rng.random((200 + 10 * i, 300)) < 0.1).astype(np.uint8) for i in range(3)]


def archive(folder, rows):
    """Writes the ABIC files of `rows` (name, pixels, grey) under folder/data and returns the
    manifest's path and the images by output stem."""
    (folder / "data").mkdir()
    lines = ["file,width,height,kind,source"]
    images = {}
    for name, pixels, grey in rows:
        if pixels is not None:
            (folder / "data" / name).write_bytes(abic.encode(pixels, grey=grey))
            images[os.path.splitext(name)[0]] = (pixels, grey)
            h, w = pixels.shape
        else:
            h, w = 100, 100
        lines.append(f"data/{name},{w},{h},{'grey' if grey else 'bi-level'},scanner 3")
    manifest = folder / "manifest.csv"
    manifest.write_text("\n".join(lines) + "\n")
    return manifest, images


def grey_image():
    y, x = np.mgrid[0:90, 0:121]
    return ((x + y) // 7 % 16).astype(np.uint8)


def read_back(path, grey):
    """The pixels of an output read back with Pillow: 0/1 (1 black) or levels 0-15. Pillow
    spreads 4-bit grey over 0-255 as it does 8-bit levels, so both read back the same way."""
    image = Image.open(path)
    if grey:
        assert image.mode == "L"
        values = np.asarray(image)
        assert np.all(values % 17 == 0)
        return values // 17
    assert image.mode == "1"
    return (~np.asarray(image)).astype(np.uint8)


def test_convert_writes_every_good_page_and_reports_the_bad_row(client, tmp_path):
    rows = [(f"page{i}.abic", p, False) for i, p in enumerate(pages())]
    rows.insert(2, ("missing.abic", None, False))
    rows.append(("photo.abic", grey_image(), True))
    manifest, images = archive(tmp_path, rows)
    out = tmp_path / "out"

    summary = convert(str(manifest), str(out), client=client)

    assert summary.done == len(images)
    assert [(f.row, f.file) for f in summary.failed] == [(4, "data/missing.abic")]
    assert "No such file or directory" in summary.failed[0].message
    assert not summary.ok
    assert sorted(os.listdir(out)) == sorted(f"{stem}.tif" for stem in images)
    mask = os.umask(0o022)
    os.umask(mask)
    for stem, (pixels, grey) in images.items():
        # Outputs get the mode of any new file, not the private one of their temporary name.
        assert (out / f"{stem}.tif").stat().st_mode & 0o777 == 0o666 & ~mask
        with Image.open(out / f"{stem}.tif") as tif:
            assert tif.info["compression"] == ("tiff_adobe_deflate" if grey else "group4")
            # The tool's forms: G4 min-is-white, grey 4-bit min-is-black.
            assert tif.tag_v2[262] == (1 if grey else 0)
            assert tif.tag_v2[258] == ((4,) if grey else (1,))
        np.testing.assert_array_equal(read_back(out / f"{stem}.tif", grey), pixels)


@pytest.mark.parametrize("to", ["png", "pgm", "pbm"])
def test_other_formats_and_a_failed_row_leaves_the_existing_output(client, tmp_path, to):
    page = pages()[0]
    manifest, images = archive(
        tmp_path, [("page.abic", page, False), ("photo.abic", grey_image(), True)]
    )
    out = tmp_path / "out"
    out.mkdir()
    (out / f"photo.{to}").write_bytes(b"kept")

    summary = convert(str(manifest), str(out), to=to, client=client)

    if to == "pbm":  # a grey image has no PBM form: the row fails, the old file stays
        assert summary.done == 1
        assert [f.row for f in summary.failed] == [3]
        assert "cannot be written as PBM" in summary.failed[0].message
        assert (out / "photo.pbm").read_bytes() == b"kept"
    else:
        assert summary.ok and summary.done == 2
        if to == "pgm":
            assert read_pgm(out / "photo.pgm")[1] == 15
            np.testing.assert_array_equal(read_pgm(out / "photo.pgm")[0], grey_image())
        else:
            np.testing.assert_array_equal(read_back(out / "photo.png", True), grey_image())
    if to == "pgm":
        np.testing.assert_array_equal(read_pgm(out / "page.pgm")[0], (1 - page) * 15)
    else:
        back = np.asarray(Image.open(out / f"page.{to}"))
        np.testing.assert_array_equal(~back, page.astype(bool))
    assert [n for n in os.listdir(out) if n.endswith(".part")] == []


def test_malformed_rows_are_reported_with_their_lines(client, tmp_path):
    page = pages()[0]
    (tmp_path / "a.abic").write_bytes(abic.encode(page))
    h, w = page.shape
    (tmp_path / "manifest.csv").write_text(
        "file,width,height,kind\n"
        f"a.abic,{w},{h},bi-level\n"
        "b.abic,12\n"
        f"c.abic,wide,{h},bi-level\n"
        f"d.abic,{w},0,bi-level\n"
        f"e.abic,{w},{h},colour\n"
        "\n"
        f"other/a.abic,{w},{h},bi-level\n"
    )
    summary = convert(str(tmp_path / "manifest.csv"), str(tmp_path / "out"), client=client)
    assert summary.done == 1
    assert [(f.row, f.file) for f in summary.failed] == [
        (3, "b.abic"),
        (4, "c.abic"),
        (5, "d.abic"),
        (6, "e.abic"),
        (8, "other/a.abic"),
    ]
    messages = [f.message for f in summary.failed]
    assert "needs file,width,height,kind" in messages[0]
    assert "'wide'" in messages[1] and "from 1 to 2147483647" in messages[2]
    assert "'colour' is neither" in messages[3]
    assert "is that of line 2" in messages[4]
    np.testing.assert_array_equal(read_back(tmp_path / "out" / "a.tif", False), page)


@pytest.mark.parametrize("to", ["pbm", "pgm", "tif"])
def test_cut_data_and_wrong_sizes_fail_their_rows_and_write_nothing(client, tmp_path, to):
    page = pages()[0]
    data = abic.encode(page)
    for name, content in (("cut.abic", data[:-2]), ("taller.abic", data), ("good.abic", data)):
        (tmp_path / name).write_bytes(content)
    h, w = page.shape
    (tmp_path / "manifest.csv").write_text(
        "file,width,height,kind\n"
        f"cut.abic,{w},{h},bi-level\n"
        f"taller.abic,{w},{h + 1},bi-level\n"
        f"good.abic,{w},{h},bi-level\n"
    )
    summary = convert(str(tmp_path / "manifest.csv"), str(tmp_path / "out"), to=to, client=client)
    assert summary.done == 1
    assert [(f.row, f.file) for f in summary.failed] == [(2, "cut.abic"), (3, "taller.abic")]
    assert all("code string truncated" in f.message for f in summary.failed)
    assert f"{w} x {h + 1} bi-level" in summary.failed[1].message
    assert os.listdir(tmp_path / "out") == [f"good.{to}"]


@pytest.mark.parametrize(
    "header,to,message",
    [
        ("name,width,height,kind", "tif", "not the header file,width,height,kind"),
        ("file,width,height,kind", "jpeg", "unknown output format 'jpeg'"),
    ],
)
def test_a_bad_manifest_or_format_is_refused_before_any_work(tmp_path, header, to, message):
    (tmp_path / "manifest.csv").write_text(header + "\na.abic,10,10,bi-level\n")
    with pytest.raises(abic.AbicError, match=message):
        convert(str(tmp_path / "manifest.csv"), str(tmp_path / "out"), to=to)
    assert not (tmp_path / "out").exists()


def test_without_a_client_convert_runs_on_local_processes(tmp_path):
    manifest, images = archive(tmp_path, [("photo.abic", grey_image(), True)])
    summary = convert(str(manifest), str(tmp_path / "out"), to="png")
    assert summary.done == 1 and summary.failed == []
    np.testing.assert_array_equal(read_back(tmp_path / "out" / "photo.png", True), grey_image())


def _listening_addresses(pid):
    """The local addresses (host, port) of the TCP sockets that process pid listens on."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    found = []
    for table, width in (("tcp", 8), ("tcp6", 32)):
        with open(f"/proc/{pid}/net/{table}") as lines:
            next(lines)
            for line in lines:
                fields = line.split()
                local, state, inode = fields[1], fields[3], fields[9]
                if state == "0A" and inode in inodes:  # 0A: LISTEN
                    host, port = local.split(":")
                    found.append((bytes.fromhex(host)[::-1].hex() if width == 8 else host,
                                  int(port, 16)))
    return found


@pytest.mark.skipif(not os.path.isdir("/proc/self/fd"), reason="reads Linux's /proc")
def test_the_cluster_that_convert_starts_listens_on_loopback_only():
    loopback = {"7f000001", "00000000000000000000000001000000"}
    # Sockets this process held before (another test's cluster) are not the new cluster's.
    before = set(_listening_addresses(os.getpid()))
    with abic.distributed._local_client(1) as local:
        listening = [a for a in _listening_addresses(os.getpid()) if a not in before]
        dashboard = local.scheduler_info().get("services", {}).get("dashboard")
    assert listening, "the scheduler listens on no TCP socket"
    # Every socket of the scheduler's process, the dashboard's too when it runs, is on loopback.
    assert [a for a in listening if a[0] not in loopback] == []
    if dashboard is not None:
        assert dashboard in {port for _, port in listening}


class _LosingClient:
    """Stands in for a Client whose second task is lost with its worker; the others run here."""

    class _Future:
        def __init__(self, run):
            self._run = run

        def result(self):
            return self._run()

    def __init__(self):
        self.submitted = 0

    def scheduler_info(self):
        return {"workers": {"w": {"nthreads": 1}}}

    def submit(self, function, *args, pure=True):
        self.submitted += 1
        if self.submitted == 2:
            def lost():
                raise RuntimeError("worker tcp://10.0.0.9:4000 died")
            return self._Future(lost)
        return self._Future(lambda: function(*args))


def test_a_lost_task_fails_its_rows_and_the_other_batches_are_written(tmp_path):
    rows = [(f"p{i}.abic", grey_image(), True) for i in range(8)]  # 8 rows: batches of 2
    manifest, images = archive(tmp_path, rows)
    client = _LosingClient()
    summary = convert(str(manifest), str(tmp_path / "out"), to="pgm", client=client)
    assert client.submitted == 4
    assert summary.done == 6
    assert [f.row for f in summary.failed] == [4, 5]
    assert all("died" in f.message for f in summary.failed)
    assert sorted(os.listdir(tmp_path / "out")) == [f"p{i}.pgm" for i in (0, 1, 4, 5, 6, 7)]


def test_hostile_rows_fail_alone_and_max_pixels_bounds_every_row(client, tmp_path):
    page = pages()[0]
    manifest, _ = archive(tmp_path, [("page.abic", page, False)])
    h, w = page.shape
    (tmp_path / "data" / "one.abic").write_bytes(b"\x55")
    (tmp_path / "data" / "two.abic").write_bytes(b"\x55")
    (tmp_path / "data" / "cut.abic").write_bytes(abic.encode(page)[:40])
    with open(manifest, "a") as f:
        f.write("data/one.abic,16384,16384,bi-level,x\n")  # at the default limit: decoded, cut
        f.write("data/two.abic,16385,16384,bi-level,x\n")  # one column more than the limit
        f.write(f"data/cut.abic,{w},{h},bi-level,x\n")
    out = tmp_path / "out"

    summary = convert(str(manifest), str(out), to="pbm", client=client)
    assert summary.done == 1
    reasons = {f.row: f.message for f in summary.failed}
    assert sorted(reasons) == [3, 4, 5]
    assert "ends before" in reasons[3]
    assert "more than the 268435456 pixels allowed" in reasons[4]
    assert "ends before" in reasons[5]

    # A limit of its own, below the page: every row is refused before its file is read.
    summary = convert(
        str(manifest), str(tmp_path / "out2"), to="pbm", client=client, max_pixels=w * h - 1
    )
    assert summary.done == 0
    assert all(f"more than the {w * h - 1} pixels allowed" in f.message for f in summary.failed)


@pytest.mark.parametrize("to", ["tif", "png", "pgm", "pbm"])
def test_the_manifest_of_a_tool_batch_converts_here_as_with_the_tool(client, tool, tmp_path, to):
    rng = np.random.default_rng(9)
    images = {
        "scan, one": ((rng.random((70, 90)) < 0.2).astype(np.uint8), False),
        "scan two": ((rng.random((33, 17)) < 0.5).astype(np.uint8), False),
        "photo": (grey_image(), True),
        "odd": (rng.integers(0, 16, (5, 7), dtype=np.uint8), True),
    }
    if to == "pbm":  # no PBM of a grey image
        images = {stem: image for stem, image in images.items() if not image[1]}
    sources = []
    for stem, (pixels, grey) in images.items():
        source = tmp_path / (stem + (".pgm" if grey else ".pbm"))
        source.write_bytes(pgm_bytes(pixels) if grey else pbm_bytes(pixels))
        sources.append(str(source))
    arc = tmp_path / "arc"
    subprocess.run([tool, "encode", "-q", "--output-dir", str(arc), *sources], check=True)

    summary = convert(str(arc / "manifest.csv"), str(tmp_path / "py"), to=to, client=client)
    assert summary.ok and summary.done == len(images)
    subprocess.run(
        [tool, "decode", "-q", "--manifest", str(arc / "manifest.csv"), "-o",
         str(tmp_path / "cli"), "--to", to],
        check=True,
    )
    for stem, (pixels, grey) in images.items():
        name = f"{stem}.{to}"
        for folder in ("py", "cli"):
            path = tmp_path / folder / name
            if to == "pbm":
                back = read_pbm(path)
            elif to == "pgm":  # bi-level pixels as 0 (black) and 15 (white)
                back = read_pgm(path)[0] if grey else (read_pgm(path)[0] == 0)
            else:
                back = read_back(path, grey)
            np.testing.assert_array_equal(back, pixels, err_msg=f"{folder}/{name}")
        assert (tmp_path / "py" / name).read_bytes() == (tmp_path / "cli" / name).read_bytes()


def test_the_writers_refuse_bad_rows_before_writing_and_report_write_errors(tmp_path):
    from abic._abic import write_decoded

    page = pages()[0][:200]
    h, w = page.shape
    data = abic.encode(page)
    path = tmp_path / "out"
    refused = [
        (data[:-3], w, h, False, "tif", "code string truncated"),
        (data, w, h + 1, False, "png", "code string truncated"),
        (data, w, h, True, "pbm", "a grey image cannot be written as PBM"),
        (data, w, h, False, "jpeg", "unknown output format 'jpeg'"),
    ]
    for content, width, height, grey, to, message in refused:
        with open(path, "wb") as f:
            with pytest.raises(abic.AbicError, match=message):
                write_decoded(f.fileno(), content, width, height, grey, to)
        assert path.read_bytes() == b"", to
    with open(path, "wb") as f:
        with pytest.raises(abic.AbicError, match="more than the 10 pixels allowed"):
            write_decoded(f.fileno(), data, w, h, False, "pbm", max_pixels=10)
    # The writers' own failure (here a descriptor open for reading only) is an OSError.
    with open(path, "rb") as f:
        with pytest.raises(OSError):
            write_decoded(f.fileno(), data, w, h, False, "pbm")
    with open(path, "wb") as f:
        write_decoded(f.fileno(), data, w, h, False, "pbm")
    raster = decode_packed(data, w, h)
    assert path.read_bytes() == b"P4\n%d %d\n" % (w, h) + raster


def test_a_row_lacking_only_its_trailing_zero_bytes_fails_as_in_the_tool(client, tmp_path, tool):
    # A code string without the zero bytes at its end is refused by convert as by a row of
    # `abic decode --manifest`, for the same reason, and leaves no output.
    rng = np.random.default_rng(3)
    while True:
        page = (rng.random((20, 40)) < 0.1).astype(np.uint8)
        data = abic.encode(page)
        if data.endswith(b"\0") and data.rstrip(b"\0"):
            break
    (tmp_path / "z.abic").write_bytes(data.rstrip(b"\0"))
    (tmp_path / "manifest.csv").write_text("file,width,height,kind\nz.abic,40,20,bi-level\n")
    summary = convert(
        str(tmp_path / "manifest.csv"), str(tmp_path / "out"), to="pbm", client=client
    )
    assert summary.done == 0 and [f.row for f in summary.failed] == [2]
    assert not (tmp_path / "out").exists() or os.listdir(tmp_path / "out") == []
    run = subprocess.run(
        [tool, "decode", "-q", "--manifest", "manifest.csv", "--output-dir", "rows"],
        cwd=tmp_path, capture_output=True, text=True,
    )
    lead = "abic: manifest.csv:2: z.abic: the ABIC data ends before the image is complete "
    line = run.stderr.splitlines()[0]
    assert run.returncode == 1 and line.startswith(lead + "(40 x 20 bi-level): ")
    reason = line[len(lead + "(40 x 20 bi-level): ") :]
    message = summary.failed[0].message
    assert "ends before the last row of the 40 x 20 bi-level image" in message
    # The same reason as the tool's, and no word of check=False, which convert does not take.
    assert message.endswith(": " + reason)
    assert "check=False" not in message


@pytest.mark.parametrize("to", ["pdf", "tif"])
def test_the_module_writes_a_document_with_the_tools_bytes(tool, tmp_path, to):
    from abic._abic import write_document

    rng = np.random.default_rng(4)
    images = [(rng.random((40, 64)) < 0.3).astype(np.uint8), grey_image()]
    rows, pages = ["file,width,height,kind,document,page,xdpi,ydpi"], []
    for i, pixels in enumerate(images):
        grey = pixels.max() > 1
        data = abic.encode(pixels, grey=grey)
        (tmp_path / f"p{i}.abic").write_bytes(data)
        h, w = pixels.shape
        dpi = (300.0, 300.0) if i == 0 else (None, None)  # a page's own, or the rule's
        rows.append(f"p{i}.abic,{w},{h},{'grey' if grey else 'bi-level'},doc,{2 - i},"
                    f"{'' if dpi[0] is None else 300},{'' if dpi[1] is None else 300}")
        pages.append((data, w, h, grey, *dpi))
    (tmp_path / "m.csv").write_text("\n".join(rows) + "\n")
    subprocess.run([tool, "decode", "-q", "--manifest", str(tmp_path / "m.csv"), "-o",
                    str(tmp_path / "cli"), "--to", to], check=True)
    out = tmp_path / f"py.{to}"
    with open(out, "wb") as f:  # in page order: page 1 is the second row
        write_document(f.fileno(), [pages[1], pages[0]], to)
    assert out.read_bytes() == (tmp_path / "cli" / f"doc.{to}").read_bytes()

    # A bad page writes nothing at all and names the page.
    with open(out, "wb") as f:
        with pytest.raises(abic.AbicError, match="^page 2: "):
            write_document(f.fileno(), [pages[1], (pages[0][0][:-3], *pages[0][1:])], to)
    assert out.read_bytes() == b""


@pytest.mark.parametrize("images,pdfa", [("jbig2", False), ("g4", False), ("jbig2", True)])
def test_pdf_options_give_the_tools_bytes(tool, tmp_path, images, pdfa):
    from abic._abic import write_document

    rng = np.random.default_rng(8)
    pixels = (rng.random((30, 50)) < 0.3).astype(np.uint8)
    data = abic.encode(pixels)
    (tmp_path / "p.abic").write_bytes(data)
    options = ["--pdf-images", images] + (["--pdfa"] if pdfa else [])
    subprocess.run([tool, "decode", "-q", "--width", "50", "--height", "30", *options,
                    str(tmp_path / "p.abic"), str(tmp_path / "cli.pdf")], check=True)
    out = tmp_path / "py.pdf"
    with open(out, "wb") as f:
        write_document(f.fileno(), [(data, 50, 30, False, None, None)], "pdf", None, images, pdfa)
    pdf = out.read_bytes()
    assert pdf == (tmp_path / "cli.pdf").read_bytes()
    assert (b"/JBIG2Decode" in pdf) == (images == "jbig2")
    assert (b"<pdfaid:part>2</pdfaid:part>" in pdf) == pdfa
    with open(out, "wb") as f:
        with pytest.raises(abic.AbicError, match="pdf_images 'png'"):
            write_document(f.fileno(), [(data, 50, 30, False, None, None)], "pdf", None, "png")
    with pytest.raises(abic.AbicError, match="pdf_images"):
        convert(str(tmp_path / "m.csv"), str(tmp_path / "out"), to="pdf", pdf_images="png")


@pytest.mark.parametrize("to", ["pdf", "tif"])
def test_documents_convert_on_the_cluster_to_the_tools_bytes(client, tool, tmp_path, to):
    rng = np.random.default_rng(6)
    pages = {f"s{i}.abic": (rng.random((60 + i, 80)) < 0.25).astype(np.uint8) for i in range(4)}
    pages["photo.abic"] = grey_image()
    for name, pixels in pages.items():
        (tmp_path / name).write_bytes(abic.encode(pixels, grey=pixels.max() > 1))

    def row(name, document, page="", dpi=("", "")):
        h, w = pages[name].shape
        kind = "grey" if pages[name].max() > 1 else "bi-level"
        return f"{name},{w},{h},{kind},{document},{page},{dpi[0]},{dpi[1]}"

    lines = [
        "file,width,height,kind,document,page,xdpi,ydpi",
        row("s0.abic", "letters", 2),
        row("s1.abic", "report", "", (300, 300)),
        row("s2.abic", "letters", 1, (204, 196)),
        row("photo.abic", "report"),
        row("s3.abic", ""),  # a file of its own
    ]
    (tmp_path / "m.csv").write_text("\n".join(lines) + "\n")
    summary = convert(str(tmp_path / "m.csv"), str(tmp_path / "py"), to=to, client=client)
    assert summary.ok and summary.done == 5
    subprocess.run([tool, "decode", "-q", "--manifest", str(tmp_path / "m.csv"), "-o",
                    str(tmp_path / "cli"), "--to", to], check=True)
    names = sorted(os.listdir(tmp_path / "cli"))
    assert names == sorted(["letters." + to, "report." + to, "s3." + to])
    assert sorted(os.listdir(tmp_path / "py")) == names
    for name in names:
        assert (tmp_path / "py" / name).read_bytes() == (tmp_path / "cli" / name).read_bytes(), name

    # A document with a bad page is not written at all; the others are.
    (tmp_path / "s0.abic").write_bytes(abic.encode(pages["s0.abic"])[:-4])
    summary = convert(str(tmp_path / "m.csv"), str(tmp_path / "py2"), to=to, client=client)
    assert summary.done == 3
    assert [f.row for f in summary.failed] == [2, 4]
    assert all(f"document letters: line 2: s0.abic: " in f.message for f in summary.failed)
    assert all(f.message.endswith(f"letters.{to} was not written") for f in summary.failed)
    assert sorted(os.listdir(tmp_path / "py2")) == sorted(["report." + to, "s3." + to])


def test_a_documents_rows_must_agree_on_their_pages(tmp_path):
    page = grey_image()
    (tmp_path / "a.abic").write_bytes(abic.encode(page))
    h, w = page.shape
    base = f"a.abic,{w},{h},grey"
    cases = {
        "d1": [f"{base},d1,1,,", f"{base},d1,1,,"],
        "d2": [f"{base},d2,1,,", f"{base},d2,,,"],
        "d3": [f"{base},d3,x,,"],
        "d4": [f"{base},d4,,300,"],
        "d/5": [f"{base},d/5,,,"],
        # Numbers as the tool reads them, not as Python's int and float would.
        "d6": [f"{base},d6,+1,,"],
        "d7": [f"{base},d7,,3_00,300"],
    }
    lines = ["file,width,height,kind,document,page,xdpi,ydpi"] + sum(cases.values(), [])
    (tmp_path / "m.csv").write_text("\n".join(lines) + "\n")
    summary = convert(str(tmp_path / "m.csv"), str(tmp_path / "out"), to="pdf",
                      client=InProcessClient())
    assert summary.done == 0
    reasons = {f.row: f.message for f in summary.failed}
    assert "its page 1 is also that of line 2" in reasons[3]
    assert "no page number while other rows of the document have one" in reasons[5]
    assert "the page 'x' is not a whole number from 1" in reasons[6]
    assert "xdpi and ydpi must be given together" in reasons[7]
    assert "no plain file name" in reasons[8]
    assert "the page '+1' is not a whole number from 1" in reasons[9]
    assert "xdpi: resolution '3_00' is not a number" in reasons[10]
    assert not (tmp_path / "out").exists() or os.listdir(tmp_path / "out") == []


# One manifest row read by both faces: (case, the manifest's bytes, usable). The row names r.abic,
# a 9 x 5 image (bi-level, or grey where the kind says so), or " b.abic", a file whose name starts
# with a blank.
_ROWS = [
    ("a good row", b"file,width,height,kind\nr.abic,9,5,bi-level\n", True),
    ("gray for grey", b"file,width,height,kind\nr.abic,9,5,gray\n", True),
    ("blanks around unquoted numbers", b"file,width,height,kind\nr.abic, 9 , 5,bi-level\n", True),
    ("a blank inside a quoted number", b'file,width,height,kind\nr.abic," 9",5,bi-level\n', False),
    ("1_728-style digits", b"file,width,height,kind\nr.abic,9,1_5,bi-level\n", False),
    ("a plus sign", b"file,width,height,kind\nr.abic,+9,5,bi-level\n", False),
    ("Bi-Level", b"file,width,height,kind\nr.abic,9,5,Bi-Level\n", False),
    ("a byte-order mark", b"\xef\xbb\xbffile,width,height,kind\nr.abic,9,5,bi-level\n", True),
    ("CRLF line ends", b"file,width,height,kind\r\nr.abic,9,5,bi-level\r\n", True),
    ("quoted blanks kept in a name", b'file,width,height,kind\n" b.abic",9,5,bi-level\n', True),
    ("a row's own xdpi and ydpi",
     b"file,width,height,kind,xdpi,ydpi\nr.abic,9,5,bi-level,300,150\n", True),
]


@pytest.mark.parametrize("case, text, usable", _ROWS, ids=[r[0] for r in _ROWS])
def test_a_manifest_row_gets_the_same_verdict_and_bytes_from_the_tool_and_convert(
    client, tool, tmp_path, case, text, usable
):
    rng = np.random.default_rng(4)
    grey = b",gray" in text
    pixels = rng.integers(0, 16, (5, 9), dtype=np.uint8) if grey else (
        rng.random((5, 9)) < 0.4).astype(np.uint8)
    data = abic.encode(pixels, grey=grey)
    name = " b.abic" if b'" b.abic"' in text else "r.abic"
    (tmp_path / name).write_bytes(data)
    (tmp_path / "manifest.csv").write_bytes(text)
    run = subprocess.run(
        [tool, "decode", "-q", "--manifest", "manifest.csv", "-o", "cli", "--to", "tif"],
        cwd=tmp_path, capture_output=True, text=True,
    )
    summary = convert(str(tmp_path / "manifest.csv"), str(tmp_path / "py"), to="tif",
                      client=client)
    assert (run.returncode == 0) == usable, run.stderr
    assert (summary.done == 1 and not summary.failed) == usable, summary.failed
    if usable:
        out = name[:-5] + ".tif"
        cli, py = tmp_path / "cli" / out, tmp_path / "py" / out
        assert cli.read_bytes() == py.read_bytes()
        np.testing.assert_array_equal(read_back(cli, grey), pixels)
    else:
        # Refused in the same words, and nothing written.
        assert [f.row for f in summary.failed] == [2]
        reason = summary.failed[0].message.split("manifest.csv:2: ", 1)[1]
        assert run.stderr.splitlines()[0] == "abic: manifest.csv:2: " + reason
        for folder in ("cli", "py"):
            assert not (tmp_path / folder).exists() or not any((tmp_path / folder).iterdir())


def _ocr_pages(tool, tmp_path):
    """Two A4 pages of known words at 300 dpi rendered by Ghostscript, as ABIC files."""
    import shutil

    if shutil.which("gs") is None or shutil.which("pdftotext") is None:
        pytest.skip("Ghostscript and pdftotext are needed")
    names = []
    page_words = [["Archive", "records", "remain"], ["searchable", "careful", "storage"]]
    for i, words in enumerate(page_words):
        ps = tmp_path / f"p{i}.ps"
        ps.write_text(
            "%!PS\n/Helvetica findfont 28 scalefont setfont\n"
            f"72 700 moveto ({' '.join(words)}) show\nshowpage\n"
        )
        pbm = tmp_path / f"p{i}.pbm"
        subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pbmraw", "-r300",
                        "-g2480x3508", f"-sOutputFile={pbm}", str(ps)], check=True)
        subprocess.run([tool, "encode", "-q", str(pbm), str(tmp_path / f"p{i}.abic")], check=True)
        names.append(f"p{i}.abic")
    return names


def test_ocr_documents_give_the_tools_bytes(client, tool, tmp_path):
    from abic._abic import write_document

    names = _ocr_pages(tool, tmp_path)
    try:
        subprocess.run([tool, "decode", "-q", "--ocr", "--width", "2480", "--height", "3508",
                        "--document", str(tmp_path / "cli.pdf"),
                        *[str(tmp_path / n) for n in names]], check=True, capture_output=True)
    except subprocess.CalledProcessError as error:
        if b"has no OCR" in error.stderr:
            pytest.skip("this build has no OCR")
        raise
    cli = (tmp_path / "cli.pdf").read_bytes()
    pages = [((tmp_path / n).read_bytes(), 2480, 3508, False, None, None) for n in names]
    out = tmp_path / "py.pdf"
    with open(out, "wb") as f:
        write_document(f.fileno(), pages, "pdf", None, "jbig2", False, True, "eng")
    assert out.read_bytes() == cli
    text = subprocess.run(["pdftotext", str(out), "-"], capture_output=True, check=True).stdout
    assert b"searchable" in text and b"Archive" in text

    (tmp_path / "m.csv").write_text(
        "file,width,height,kind,document,page\n"
        + "".join(f"{n},2480,3508,bi-level,doc,{i + 1}\n" for i, n in enumerate(names))
    )
    summary = convert(str(tmp_path / "m.csv"), str(tmp_path / "out"), to="pdf", client=client,
                      ocr=True, ocr_lang="eng")
    assert not summary.failed
    assert (tmp_path / "out" / "doc.pdf").read_bytes() == cli
    with pytest.raises(abic.AbicError, match="ocr adds the text to PDF"):
        convert(str(tmp_path / "m.csv"), str(tmp_path / "out"), to="tif", client=client, ocr=True)


def test_a_documents_pages_are_recognised_across_the_cluster_and_txt_is_the_tools(
    client, tool, tmp_path
):
    from dask.distributed import get_task_stream

    names = _ocr_pages(tool, tmp_path)
    size = ["--width", "2480", "--height", "3508"]
    try:
        subprocess.run([tool, "decode", "-q", "--to", "txt", *size, "--document",
                        str(tmp_path / "cli.txt"), *[str(tmp_path / n) for n in names * 2]],
                       check=True, capture_output=True)
    except subprocess.CalledProcessError as error:
        if b"has no OCR" in error.stderr:
            pytest.skip("this build has no OCR")
        raise
    subprocess.run([tool, "decode", "-q", "--to", "txt", *size, str(tmp_path / names[1]),
                    str(tmp_path / "one.txt")], check=True)
    # A document of four pages, and a row of its own: a text file each.
    rows = [f"{n},2480,3508,bi-level,doc,{i + 1}\n" for i, n in enumerate(names * 2)]
    rows.append(f"{names[1]},2480,3508,bi-level,,\n")
    (tmp_path / "m.csv").write_text("file,width,height,kind,document,page\n" + "".join(rows))
    with get_task_stream(client) as stream:
        summary = convert(str(tmp_path / "m.csv"), str(tmp_path / "out"), to="txt",
                          client=client)
    assert summary.ok and summary.done == 5, summary.failed
    assert sorted(os.listdir(tmp_path / "out")) == ["doc.txt", "p1.txt"]
    text = (tmp_path / "out" / "doc.txt").read_bytes()
    assert text == (tmp_path / "cli.txt").read_bytes()
    assert text.count(b"\f") == 4 and b"searchable" in text and b"Archive" in text
    assert (tmp_path / "out" / "p1.txt").read_bytes() == (tmp_path / "one.txt").read_bytes()
    # Each page was a task of its own, and the pages of the one document ran on both workers.
    pages = [t for t in stream.data if t["key"].startswith("_code_page")]
    assert len(pages) == 4
    assert len({t["worker"] for t in pages}) == 2


def test_a_documents_file_is_claimed_before_any_rows_as_by_the_tool(client, tool, tmp_path):
    pixels = grey_image()
    (tmp_path / "r.abic").write_bytes(abic.encode(pixels))
    (tmp_path / "s.abic").write_bytes(abic.encode(pixels))
    h, w = pixels.shape
    # Line 3's output r.tif is the name of the document r, whose first row comes after it.
    (tmp_path / "m.csv").write_text(
        "file,width,height,kind,document\n"
        f"s.abic,{w},{h},grey,\nr.abic,{w},{h},grey,\ns.abic,{w},{h},grey,r\n"
    )
    run = subprocess.run([tool, "decode", "-q", "--manifest", "m.csv", "-o", "cli", "--to", "tif"],
                         cwd=tmp_path, capture_output=True, text=True)
    summary = convert(str(tmp_path / "m.csv"), str(tmp_path / "py"), to="tif", client=client)
    assert run.returncode == 1
    assert [f.row for f in summary.failed] == [3]
    said = "its output r.tif is that of line 4"
    assert summary.failed[0].message.endswith(said)
    assert [line for line in run.stderr.splitlines() if ":3: " in line][0].endswith(said)
    names = sorted(os.listdir(tmp_path / "cli"))
    assert names == ["r.tif", "s.tif"] and sorted(os.listdir(tmp_path / "py")) == names
    for name in names:
        assert (tmp_path / "py" / name).read_bytes() == (tmp_path / "cli" / name).read_bytes()


def test_pages_coded_apart_write_the_documents_bytes_and_mismatched_pages_are_refused(tmp_path):
    from abic._abic import code_page, write_document, write_pages

    rng = np.random.default_rng(2)
    bilevel = (rng.random((40, 64)) < 0.3).astype(np.uint8)
    pages = [(abic.encode(bilevel), 64, 40, False, 300.0, 300.0),
             (abic.encode(grey_image()), 121, 90, True, None, None)]
    out = tmp_path / "doc"
    for to in ("pdf", "tif"):
        with open(out, "wb") as f:
            write_document(f.fileno(), pages, to)
        whole = out.read_bytes()
        coded = [code_page(*page, format=to) for page in pages]
        with open(out, "wb") as f:
            write_pages(f.fileno(), coded, to)
        assert out.read_bytes() == whole, to
    jbig2 = code_page(*pages[0], format="pdf")
    text = (612.0, 792.0, "", [])
    refused = [
        ([jbig2], "tif", "a JBIG2 page goes into a PDF of JBIG2 pages alone"),
        ([jbig2[:7] + (text,), jbig2], "pdf", "page 2: every page of a document carries its text"),
        ([jbig2], "txt", "needs the pages' recognised text"),
        ([], "pdf", "at least one page"),
    ]
    for given, to, words in refused:
        with open(out, "wb") as f:
            with pytest.raises(abic.AbicError, match=words):
                write_pages(f.fileno(), given, to)
        assert out.read_bytes() == b"", words
