"""No traps for a new user: a script without the main-module guard fails at once, nothing is
printed on standard output, and the type stubs hold for a program that uses every public call."""

import os
import subprocess
import sys
import textwrap
import time
import warnings
from pathlib import Path

import numpy as np
import pytest

import abic
import abic.distributed
import abic.pillow

HERE = Path(__file__).parent
# The folder that holds the package under test (the build tree's, on PYTHONPATH).
PACKAGE_ROOT = str(Path(abic.__file__).parents[1])


def child_env():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([PACKAGE_ROOT, str(HERE)])
    return env


def small_archive(folder, rows=2):
    rng = np.random.default_rng(11)
    lines = ["file,width,height,kind"]
    for i in range(rows):
        pixels = rng.random((30, 40)) < 0.3
        (folder / f"p{i}.abic").write_bytes(abic.encode(pixels))
        lines.append(f"p{i}.abic,40,30,bi-level")
    (folder / "manifest.csv").write_text("\n".join(lines) + "\n")
    return folder / "manifest.csv"


def test_a_script_without_the_main_guard_ends_at_once_naming_the_guard(tmp_path):
    manifest = small_archive(tmp_path)
    script = tmp_path / "convert_all.py"
    script.write_text(
        textwrap.dedent(
            f"""\
            from abic.distributed import convert
            summary = convert({str(manifest)!r}, {str(tmp_path / "out")!r}, to="pbm")
            print(summary)
            """
        )
    )
    start = time.monotonic()
    run = subprocess.run(
        [sys.executable, str(script)], env=child_env(), capture_output=True, text=True, timeout=120
    )
    elapsed = time.monotonic() - start
    assert run.returncode != 0
    assert run.stdout == ""
    assert 'if __name__ == "__main__":' in run.stderr.splitlines()[-1]
    assert run.stderr.splitlines()[-1].startswith("abic.AbicError: ")
    assert elapsed < 30, f"took {elapsed:.1f} s"
    assert not (tmp_path / "out").exists() or os.listdir(tmp_path / "out") == []

    # The same script with the guard converts.
    body = script.read_text().splitlines()
    script.write_text(
        "\n".join(body[:1] + ['if __name__ == "__main__":'] + ["    " + b for b in body[1:]])
    )
    run = subprocess.run(
        [sys.executable, str(script)], env=child_env(), capture_output=True, text=True, timeout=300
    )
    assert run.returncode == 0, run.stderr
    assert sorted(os.listdir(tmp_path / "out")) == ["p0.pbm", "p1.pbm"]


def test_workers_that_fail_to_start_are_given_up_after_a_few_tries(tmp_path):
    # The start check left out, so that the workers themselves fail: Dask would restart them
    # without end.
    manifest = small_archive(tmp_path)
    script = tmp_path / "no_check.py"
    script.write_text(
        textwrap.dedent(
            f"""\
            import abic.distributed
            abic.distributed._worker_start_check = lambda: None
            abic.distributed.convert({str(manifest)!r}, {str(tmp_path / "out")!r}, to="pbm")
            """
        )
    )
    start = time.monotonic()
    run = subprocess.run(
        [sys.executable, str(script)], env=child_env(), capture_output=True, text=True, timeout=180
    )
    elapsed = time.monotonic() - start
    assert run.returncode != 0
    assert run.stdout == ""
    assert "abic.AbicError: the local Dask workers failed to start" in run.stderr
    assert 'if __name__ == "__main__":' in run.stderr
    assert elapsed < 90, f"took {elapsed:.1f} s"


def test_convert_called_inside_a_starting_worker_raises_at_once(monkeypatch, tmp_path):
    import multiprocessing

    monkeypatch.setattr(multiprocessing.current_process(), "_inheriting", True, raising=False)
    manifest = small_archive(tmp_path)
    with pytest.raises(abic.AbicError, match='under `if __name__ == "__main__":`'):
        abic.distributed.convert(str(manifest), str(tmp_path / "out"))
    assert not (tmp_path / "out").exists()


# Every public call, run in a fresh interpreter (the library's notice of data that ran out is
# printed at most once a process, so only a fresh one shows whether it would be), with damaged
# data where a call takes it. Its standard output must stay empty.
EVERY_CALL = """
import warnings
import numpy as np
from PIL import Image
import abic, abic.pillow, abic.distributed
from conftest import InProcessClient

folder = {folder!r}
page = np.zeros((40, 64), bool); page[10:30, 5:60] = True
data = abic.encode(page)
abic.encode(Image.fromarray(~page))
abic.encode(Image.fromarray(np.arange(256, dtype=np.uint8).reshape(16, 16)))  # warns
abic.decode(data, 64, 40)
abic.decode(data[:5], 64, 40, check=False)  # runs out: warns
abic.decode_image(data[:3], 64, 40, check=False)
abic.decode(data, 64, 40, grey=True, check=False)
try:
    abic.decode(data[:5], 64, 40)
except abic.AbicError:
    pass
abic.probe(data)
abic.probe(data, 64, all=True)
abic.probe(bytes(range(256)) * 4)
abic.set_max_pixels(10**6); abic.get_max_pixels(); abic.set_max_pixels(None)
open(folder + "/p.abic", "wb").write(data)
image = abic.open(folder + "/p.abic", 64, 40)
Image.open(folder + "/p.abic", formats=["ABIC"]).load()
image.save(folder + "/q.abic")
open(folder + "/manifest.csv", "w").write(
    "file,width,height,kind\\np.abic,64,40,bi-level\\np.abic,64,41,bi-level\\n"
)
abic.distributed.convert(folder + "/manifest.csv", folder + "/out", to="png",
                         client=InProcessClient())
"""


def test_nothing_is_printed_on_standard_output_by_any_call(tmp_path):
    code = EVERY_CALL.format(folder=str(tmp_path))
    run = subprocess.run(
        [sys.executable, "-c", code], env=child_env(), capture_output=True, timeout=300
    )
    assert run.returncode == 0, run.stderr.decode()
    assert run.stdout == b""
    # What the notice said is a warning now, on standard error.
    assert b"ran out before the last row" in run.stderr
    assert b"is reduced to 16 grey levels" in run.stderr


def every_call():
    """One row a public call (damaged data where a call takes data), for capsys."""
    page = np.zeros((40, 64), bool)
    page[10:30, 5:60] = True
    data = abic.encode(page)
    from PIL import Image

    def pillow_round_trip(folder):
        Image.fromarray(~page).save(folder / "p.abic")
        Image.open(folder / "p.abic", formats=["ABIC"]).load()
        abic.open(folder / "p.abic", 64, 40).load()

    def convert(folder):
        (folder / "p.abic").write_bytes(data)
        (folder / "m.csv").write_text("file,width,height,kind\np.abic,64,40,bi-level\n")
        from conftest import InProcessClient

        abic.distributed.convert(str(folder / "m.csv"), str(folder / "o"), client=InProcessClient())

    rows = [
        ("encode array", lambda folder: abic.encode(page)),
        ("encode grey Pillow", lambda folder: abic.encode(Image.new("L", (9, 9), 100))),
        ("decode", lambda folder: abic.decode(data, 64, 40)),
        ("decode check=False", lambda folder: abic.decode(data[:5], 64, 40, check=False)),
        ("decode_image check=False",
         lambda folder: abic.decode_image(data[:5], 64, 40, check=False)),
        ("probe", lambda folder: abic.probe(data)),
        ("probe at a width", lambda folder: abic.probe(data[:-1], 64, all=True)),
        ("max pixels", lambda folder: (abic.set_max_pixels(None), abic.get_max_pixels())),
        ("Pillow open and save", pillow_round_trip),
        ("convert", convert),
    ]
    return [pytest.param(call, id=name) for name, call in rows]


@pytest.mark.parametrize("call", every_call())
def test_no_call_writes_to_standard_output(capsys, tmp_path, call):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        call(tmp_path)
    assert capsys.readouterr().out == ""


def test_unchecked_decode_warns_only_when_the_data_runs_out(capfd):
    page = np.zeros((40, 64), bool)
    page[10:30, 5:60] = True
    data = abic.encode(page)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        np.testing.assert_array_equal(abic.decode(data, 64, 40, check=False), page)
    with pytest.warns(UserWarning, match=r"\(4 bytes\) ran out before the last row of the 64 x 40"):
        abic.decode(data[:4], 64, 40, check=False)
    with pytest.warns(UserWarning, match="ran out") as said:
        abic.decode_image(data[:4], 64, 40, check=False)
    assert said[0].filename == __file__  # it points at the caller's line
    out, _ = capfd.readouterr()
    assert out == ""


def test_the_stubs_match_the_module_and_a_program_using_every_call_passes_mypy_strict(tmp_path):
    pytest.importorskip("mypy")
    program = HERE / "typed_program.py"
    text = program.read_text()
    for module, names in (
        ("abic", abic.__all__),
        ("abic.distributed", abic.distributed.__all__),
        ("abic.pillow", abic.pillow.__all__),
    ):
        for name in names:
            if name != "__version__":
                assert f"{module}.{name}" in text, f"{module}.{name} is not used by {program.name}"
    env = child_env()
    env["MYPYPATH"] = PACKAGE_ROOT
    common = ["--cache-dir", str(tmp_path / "cache")]
    stubs = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "abic._abic"],
        env=env, capture_output=True, text=True, timeout=300, cwd=tmp_path,
    )
    assert stubs.returncode == 0, stubs.stdout + stubs.stderr
    strict = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", *common, str(program)],
        env=env, capture_output=True, text=True, timeout=300,
    )
    assert strict.returncode == 0, strict.stdout + strict.stderr
