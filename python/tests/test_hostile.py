"""Hostile data and sizes: refused at once, with work and memory tied to the data's length."""

import os
import resource

import numpy as np
import pytest

import abic
from conftest import InProcessClient


def peak_rss_bytes():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def page():
    pixels = np.zeros((64, 96), np.uint8)
    pixels[10:50, 8:88] = (np.arange(80) % 3 == 0)[None, :]
    return pixels


# Each row: data, width, height, grey, the words the refusal must hold.
HOSTILE = [
    pytest.param(b"\x55", 65536, 262143, False, "ends before", id="one byte as 65536 x 262143"),
    pytest.param(bytes(10), 2**31 - 32, 1, False, "too large", id="ten bytes at width 2^31-32"),
    pytest.param(bytes(10), 536870911, 1, False, "too large", id="first width refused"),
    pytest.param(bytes(10), 536870910, 1, False, "ends before", id="widest row taken"),
    pytest.param(bytes(3000), 60000, 60000, True, "ends before", id="3000 bytes as a huge grey"),
    pytest.param(b"", 8, 8, False, "ends before", id="no data"),
]


@pytest.mark.parametrize("data,width,height,grey,words", HOSTILE)
@pytest.mark.parametrize("call", [abic.decode, abic.decode_image])
def test_hostile_data_is_refused_without_taking_memory(call, data, width, height, grey, words):
    before = peak_rss_bytes()
    with pytest.raises(abic.AbicError, match=words):
        call(data, width, height, grey=grey)
    # Far below the gigabytes these sizes would take if the raster were decoded or allocated.
    assert peak_rss_bytes() - before < 64 << 20


def test_data_cut_anywhere_is_refused_and_whole_data_decodes():
    pixels = page()
    data = abic.encode(pixels)
    assert (abic.decode(data, 96, 64) == pixels).all()
    for cut in (0, 1, 2, len(data) // 2, len(data) - 1):
        with pytest.raises(abic.AbicError, match="ends before"):
            abic.decode(data[:cut], 96, 64)


def test_max_pixels_refuses_larger_images_in_every_call():
    pixels = page()
    data = abic.encode(pixels)
    exact = 96 * 64
    assert (abic.decode(data, 96, 64, max_pixels=exact) == pixels).all()
    assert abic.encode(pixels, max_pixels=exact) == data
    calls = [
        lambda limit: abic.decode(data, 96, 64, max_pixels=limit),
        lambda limit: abic.decode_image(data, 96, 64, max_pixels=limit),
        lambda limit: abic.encode(pixels, max_pixels=limit),
        lambda limit: abic.encode(abic.decode_image(data, 96, 64), max_pixels=limit),
    ]
    for call in calls:
        with pytest.raises(abic.AbicError, match=f"more than the {exact - 1} pixels allowed"):
            call(exact - 1)
        with pytest.raises(abic.AbicError, match="max_pixels must be 1 or more"):
            call(0)


def test_set_max_pixels_is_the_default_of_every_call():
    pixels = page()
    data = abic.encode(pixels)
    assert abic.get_max_pixels() is None
    abic.set_max_pixels(1000)
    try:
        assert abic.get_max_pixels() == 1000
        with pytest.raises(abic.AbicError, match="more than the 1000 pixels allowed"):
            abic.decode(data, 96, 64)
        with pytest.raises(abic.AbicError, match="more than the 1000 pixels allowed"):
            abic.encode(pixels)
        # A limit given to the call stands over the default.
        assert (abic.decode(data, 96, 64, max_pixels=96 * 64) == pixels).all()
        with pytest.raises(abic.AbicError, match="1 or more"):
            abic.set_max_pixels(-5)
    finally:
        abic.set_max_pixels(None)
    assert abic.get_max_pixels() is None
    assert (abic.decode(data, 96, 64) == pixels).all()


# Arguments of the wrong type or beyond any size: each an AbicError naming the argument, never
# the binding's TypeError, and never read by its truth (a string "no" is not False).
def bad_arguments():
    data = abic.encode(page())
    image = page()
    big = "below 2\\*\\*63"
    rows = [
        ("decode max_pixels=2**70", lambda: abic.decode(data, 96, 64, max_pixels=2**70), big),
        ("encode max_pixels=2**70", lambda: abic.encode(image, max_pixels=2**70), big),
        ("set_max_pixels(2**70)", lambda: abic.set_max_pixels(2**70), big),
        ("max_pixels='many'", lambda: abic.decode(data, 96, 64, max_pixels="many"), "whole"),
        ("max_pixels=True", lambda: abic.encode(image, max_pixels=True), "not bool"),
        ("decode grey='yes'", lambda: abic.decode(data, 96, 64, grey="yes"), "True or False"),
        ("encode grey='yes'", lambda: abic.encode(image, grey="yes"), "True, False or None"),
        ("decode_image grey=1", lambda: abic.decode_image(data, 96, 64, grey=1), "grey must"),
        ("check='no'", lambda: abic.decode(data, 96, 64, check="no"), "check must be True"),
        ("probe all=1", lambda: abic.probe(data, 96, all=1), "all must be True or False"),
        ("decode width=True", lambda: abic.decode(data, True, 64), "integer, not bool"),
        ("decode height=False", lambda: abic.decode(data, 96, False), "height must be an"),
        ("probe width=True", lambda: abic.probe(data, True), "integer, not bool"),
        ("decode width=2**70", lambda: abic.decode(data, 2**70, 64), "too large"),
        ("decode width=9.0", lambda: abic.decode(data, 9.0, 64), "integer, not float"),
    ]
    return [pytest.param(call, words, id=name) for name, call, words in rows]


@pytest.mark.parametrize("call,words", bad_arguments())
def test_bad_arguments_are_abic_errors(call, words):
    with pytest.raises(abic.AbicError, match=words):
        call()


@pytest.mark.parametrize(
    "kwargs,words",
    [
        (dict(to=5), "unknown output format 5"),
        (dict(max_pixels=2**70), "below 2\\*\\*63"),
        (dict(max_pixels=True), "not bool"),
        # A build without OCR says so instead.
        (dict(to="txt", ocr_lang="xyz"), "install the Debian package tesseract-ocr-xyz|no OCR"),
    ],
    ids=["to=5", "max_pixels=2**70", "max_pixels=True", "a language without data"],
)
def test_bad_convert_arguments_are_abic_errors_before_any_work(tmp_path, kwargs, words):
    import abic.distributed

    if "ocr_lang" in kwargs and "libasan" in os.environ.get("LD_PRELOAD", ""):
        # Tesseract ends an interpreter with the sanitizer runtime preloaded; the plain builds
        # run this row.
        pytest.skip("tesseract under a preloaded sanitizer runtime")
    (tmp_path / "manifest.csv").write_text("file,width,height,kind\na.abic,10,10,bi-level\n")
    with pytest.raises(abic.AbicError, match=words):
        abic.distributed.convert(str(tmp_path / "manifest.csv"), str(tmp_path / "out"), **kwargs)
    assert not (tmp_path / "out").exists()


def test_the_writers_refuse_a_descriptor_they_cannot_write(tmp_path):
    from abic import _abic

    data = abic.encode(page())
    for fd in (-1, 1 << 20):
        with pytest.raises(OSError, match=f"descriptor {fd} is not open"):
            _abic.write_decoded(fd, data, 96, 64, False, "pbm")
    with open(tmp_path / "r", "wb"):
        pass
    with open(tmp_path / "r", "rb") as f:
        with pytest.raises(OSError, match="open for reading only"):
            _abic.write_decoded(f.fileno(), data, 96, 64, False, "pbm")


def convert_rows(folder, rows, output_dir, to="pbm"):
    """Writes a manifest of `rows` (file, width, height, kind) in `folder` and converts it in
    this process; returns the summary's failures by line."""
    import abic.distributed

    lines = ["file,width,height,kind"] + [",".join(map(str, row)) for row in rows]
    (folder / "manifest.csv").write_text("\n".join(lines) + "\n")
    summary = abic.distributed.convert(
        str(folder / "manifest.csv"), str(output_dir), to=to, client=InProcessClient()
    )
    return summary, {f.row: f.message for f in summary.failed}


def test_output_dir_the_archive_folder_never_overwrites_a_rows_abic_data(tmp_path):
    data = abic.encode(page())
    # ABIC data kept under names that are also outputs' names in this folder.
    for name in ("one.abic", "one.pbm", "two.pbm"):
        (tmp_path / name).write_bytes(data)
    summary, failed = convert_rows(
        tmp_path,
        [("one.abic", 96, 64, "bi-level"), ("one.pbm", 96, 64, "bi-level"),
         ("two.pbm", 96, 64, "bi-level")],
        tmp_path,
    )
    assert summary.done == 0
    assert "is the ABIC file of line 3; it is left as it is" in failed[2]
    assert "is that of line 2" in failed[3]
    assert "two.pbm is its own ABIC file" in failed[4]
    for name in ("one.abic", "one.pbm", "two.pbm"):
        assert (tmp_path / name).read_bytes() == data


@pytest.mark.parametrize("planted,words", [
    ("device", "/dev/zero: this is a device, not a regular file"),
    ("fifo", "pipe.csv: this is a FIFO, not a regular file"),
])
def test_a_manifest_that_is_a_device_or_a_fifo_is_refused_at_once(tmp_path, planted, words):
    import threading

    import abic.distributed

    manifest = "/dev/zero"
    if planted == "fifo":
        manifest = str(tmp_path / "pipe.csv")
        os.mkfifo(manifest)  # and no writer: opening it for reading would block
    before = peak_rss_bytes()
    result = {}

    def call():
        try:
            abic.distributed.convert(manifest, str(tmp_path / "out"))
        except Exception as e:  # noqa: BLE001 - the test checks what it is
            result["error"] = e

    worker = threading.Thread(target=call, daemon=True)
    worker.start()
    worker.join(30)
    if worker.is_alive():
        if planted == "fifo":
            os.close(os.open(manifest, os.O_WRONLY | os.O_NONBLOCK))
        pytest.fail(f"convert did not refuse the {planted} at once")
    assert isinstance(result.get("error"), abic.AbicError), result
    assert words in str(result["error"])
    assert peak_rss_bytes() - before < 64 << 20
    assert not (tmp_path / "out").exists()


def test_rows_that_are_fifos_or_devices_are_refused_unread(tmp_path):
    import threading

    data = abic.encode(page())
    (tmp_path / "good.abic").write_bytes(data)
    os.mkfifo(tmp_path / "pipe.abic")
    before = peak_rss_bytes()
    result = {}
    worker = threading.Thread(
        target=lambda: result.update(
            zip(("summary", "failed"), convert_rows(
                tmp_path,
                [("pipe.abic", 96, 64, "bi-level"), ("/dev/zero", 16384, 16384, "grey"),
                 ("good.abic", 96, 64, "bi-level")],
                tmp_path / "out", to="pgm",
            ))
        ),
        daemon=True,
    )
    worker.start()
    worker.join(60)
    if worker.is_alive():  # blocked on the FIFO: let it go, and fail
        fd = os.open(tmp_path / "pipe.abic", os.O_WRONLY | os.O_NONBLOCK)
        os.close(fd)
        pytest.fail("convert opened the FIFO for reading and blocked")
    failed = result["failed"]
    assert result["summary"].done == 1
    # In the tool's words for a manifest's rows.
    assert "pipe.abic: this is a FIFO, not a regular file" in failed[2]
    assert "/dev/zero: this is a device, not a regular file" in failed[3]
    # /dev/zero as a 16384 x 16384 grey image would be 2 GiB read before the decode refused it.
    assert peak_rss_bytes() - before < 64 << 20
    assert os.listdir(tmp_path / "out") == ["good.pgm"]


@pytest.mark.parametrize("planted", ["link", "dangling link", "fifo"])
def test_a_link_or_fifo_under_an_outputs_name_is_left_alone(tmp_path, planted):
    data = abic.encode(page())
    (tmp_path / "page.abic").write_bytes(data)
    out = tmp_path / "out"
    out.mkdir()
    outside = tmp_path / "outside.txt"
    if planted == "link":
        outside.write_text("kept")
        (out / "page.pbm").symlink_to(outside)
    elif planted == "dangling link":
        (out / "page.pbm").symlink_to(outside)
    else:
        os.mkfifo(out / "page.pbm")
    summary, failed = convert_rows(tmp_path, [("page.abic", 96, 64, "bi-level")], out)
    assert summary.done == 0
    what = "a FIFO" if planted == "fifo" else "a symbolic link"
    assert f"page.pbm is {what}, not a file to replace; it is left as it is" in failed[2]
    assert os.listdir(out) == ["page.pbm"]
    if planted == "link":
        assert outside.read_text() == "kept"
    elif planted == "dangling link":
        assert not outside.exists()


KILLED_WRITER = """
import os, sys, time
import abic.distributed as d

def slow(fd, *args):
    os.write(fd, b"the first bytes of an image")
    open(sys.argv[2], "w").close()  # tells the test that the output is being written
    time.sleep(600)

d.write_decoded = slow
d._convert_batch([(2, "page.abic", sys.argv[1], 96, 64, False, sys.argv[3], None)], "tif")
"""


def test_a_worker_killed_while_writing_leaves_no_file_behind(tmp_path):
    import signal
    import subprocess
    import sys
    import time

    out = tmp_path / "out"
    out.mkdir()
    try:
        os.close(os.open(out, os.O_TMPFILE | os.O_WRONLY, 0o600))
    except (AttributeError, OSError):
        pytest.skip("the file system of the test folder makes no unnamed files (O_TMPFILE)")
    (tmp_path / "page.abic").write_bytes(abic.encode(page()))
    ready = tmp_path / "writing"
    child = subprocess.Popen(
        [sys.executable, "-c", KILLED_WRITER, str(tmp_path / "page.abic"), str(ready),
         str(out / "page.tif")]
    )
    try:
        deadline = time.monotonic() + 60
        while not ready.exists():
            assert child.poll() is None, "the writer ended before writing"
            assert time.monotonic() < deadline, "the writer never started writing"
            time.sleep(0.05)
        child.send_signal(signal.SIGKILL)
    finally:
        child.kill()
        child.wait()
    assert os.listdir(out) == []
