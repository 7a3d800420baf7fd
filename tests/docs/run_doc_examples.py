#!/usr/bin/env python3
"""Runs the examples of README.md and docs/*.md against the built tool, so the documents cannot
drift from what the tool does.

The convention (docs/building.md, "Examples in the documents"):

- A ```sh block is run, in a scratch folder of its own document that holds the sample inputs, with
  the built tool first on PATH. Its blocks run in order, so a later block sees an earlier one's files.
- In a ```sh block whose lines start with "$ ", each such line is a command and the lines after it,
  up to the next "$ " line, are its expected output (standard output and standard error together).
  "[...]" in an expected line stands for any text within that line (timings, speeds). A block
  without "$ " lines is a script: each line is a command whose output is not compared.
- Every command must exit with status 0, unless its line ends with "# exit status N".
- A ```python block is run as a script with the built package on PYTHONPATH (skipped, and said so,
  when the package was not built).
- A block preceded by "<!-- doc-test: skip: REASON -->" is not run; REASON must name the file (a
  script or a test of this tree) that runs those commands instead. A block preceded by
  "<!-- doc-test: file: PATH -->" must hold exactly the text of that file.
- Every ```sh, ```python, ```c and ```cpp block is one of the above; other blocks are text, but a
  marker on one of them is checked all the same.
- Every link of the documents outside code ([text](target)) leads somewhere: a file or folder of
  the tree, and a "#anchor" to a heading of that document (GitHub's anchors: the heading in lower
  case, its punctuation dropped, blanks as "-", "-1", "-2", ... after repeats). Web links are not
  followed.

Exit status 0 when every example ran as shown, 1 otherwise, 77 when a peer tool the samples or the
examples need is missing (CTest reports the test as skipped).
"""

from __future__ import annotations

import argparse
import dataclasses
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

# Peer tools that make the sample inputs or appear in the examples (netpbm, the libtiff tools).
PEERS = ["pgmramp", "pnmtopng", "pngtopnm", "pamtotiff", "pamflip", "tiffcp", "tifftopnm",
         "pnmfile", "pamdepth"]
COMMAND_TIMEOUT = 120  # seconds; a command that takes longer is a failure
PLACEHOLDER = "[...]"
FENCE = re.compile(r"^```([A-Za-z0-9_+-]*)\s*$")
MARKER = re.compile(r"^<!--\s*doc-test:\s*(skip|file):\s*(.*?)\s*-->\s*$")
EXIT_STATUS = re.compile(r"#\s*exit status (\d+)\s*$")
RUN_LANGUAGES = {"sh", "python", "c", "cpp"}


@dataclasses.dataclass
class Block:
    doc: Path
    line: int  # 1-based line of the block's first content line
    language: str
    lines: list[str]
    marker: tuple[str, str] | None


@dataclasses.dataclass
class Command:
    line: int
    text: str
    expected: list[str] | None  # None: output not compared
    status: int


def read_blocks(doc: Path) -> list[Block]:
    blocks: list[Block] = []
    lines = doc.read_text(encoding="utf-8").splitlines()
    i = 0
    last_text = ""  # the last non-blank line outside a block
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            if lines[i].strip():
                last_text = lines[i]
            i += 1
            continue
        language = m.group(1)
        start = i + 1
        j = start
        while j < len(lines) and not lines[j].startswith("```"):
            j += 1
        if j == len(lines):
            raise SystemExit(f"{doc}:{i + 1}: a code block that is never closed")
        mk = MARKER.match(last_text)
        blocks.append(Block(doc, start + 1, language, lines[start:j],
                            (mk.group(1), mk.group(2)) if mk else None))
        last_text = ""
        i = j + 1
    return blocks


def logical_lines(block: Block) -> list[tuple[int, str]]:
    """Joins lines continued with a trailing backslash; returns (line number, text) pairs."""
    out: list[tuple[int, str]] = []
    pending = ""
    pending_line = 0
    for k, text in enumerate(block.lines):
        if not pending:
            pending_line = block.line + k
        if text.endswith("\\"):
            pending += text[:-1] + " "
            continue
        out.append((pending_line, pending + text))
        pending = ""
    if pending:
        out.append((pending_line, pending))
    return out


def exit_status_of(command: str) -> int:
    m = EXIT_STATUS.search(command)
    return int(m.group(1)) if m else 0


def commands_of(block: Block) -> list[Command]:
    entries = logical_lines(block)
    transcript = any(text.startswith("$ ") for _, text in entries)
    commands: list[Command] = []
    for number, text in entries:
        if transcript:
            if text.startswith("$ "):
                cmd = text[2:]
                commands.append(Command(number, cmd, [], exit_status_of(cmd)))
            elif not commands:
                raise SystemExit(f"{block.doc}:{number}: output before the first '$ ' command")
            else:
                commands[-1].expected.append(text)
        elif text.strip() and not text.lstrip().startswith("#"):
            commands.append(Command(number, text, None, exit_status_of(text)))
    return commands


def line_matches(expected: str, actual: str) -> bool:
    if PLACEHOLDER not in expected:
        return expected.rstrip() == actual.rstrip()
    pattern = ".*".join(re.escape(part) for part in expected.rstrip().split(PLACEHOLDER))
    return re.fullmatch(pattern, actual.rstrip()) is not None


def output_matches(expected: list[str], actual: list[str]) -> bool:
    return len(expected) == len(actual) and all(
        line_matches(e, a) for e, a in zip(expected, actual))


def run(cmd: str, cwd: Path, env: dict[str, str]) -> tuple[int, str]:
    try:
        p = subprocess.run(["bash", "-o", "pipefail", "-c", cmd], cwd=cwd, env=env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=COMMAND_TIMEOUT)
    except subprocess.TimeoutExpired:
        return -1, f"(no end within {COMMAND_TIMEOUT} s)\n"
    return p.returncode, p.stdout.decode("utf-8", "replace")


# The demo's document page and grey ramp as ABIC data, decoded into the sample inputs: the pages
# the demo's page generator draws (docs.samples checks that they are), kept so that the examples
# run where the generator is not built.
SAMPLES = Path(__file__).resolve().parent / "samples"


def make_samples(folder: Path, env: dict[str, str]) -> None:
    """The inputs the examples name, made from the kept sample pages and the peer tools."""
    steps = [
        f"abic decode --width 1728 --height 2376 '{SAMPLES}/page.abic' page.pbm",
        f"abic decode --grey --width 512 --height 256 '{SAMPLES}/ramp.abic' ramp.pgm",
        "pgmramp -ellipse 320 240 > photo.pgm",  # 256 grey levels
        "pnmtopng page.pbm > scan.png",
        "cp page.pbm a.pbm",
        "mkdir -p scans",
        "cp page.pbm scans/page1.pbm",
        "pamflip -topbottom page.pbm > scans/page2.pbm",
        "pamtotiff -g4 scans/page1.pbm > scans/page1.tif",
        "pamtotiff -g4 scans/page2.pbm > scans/page2.tif",
        "tiffcp scans/page1.tif scans/page2.tif scans/page1.tif fax.tif",  # three pages
    ]
    for step in steps:
        status, out = run(step, folder, env)
        if status != 0:
            raise SystemExit(f"making the sample inputs: '{step}' failed:\n{out}")


def check_marker(block: Block, root: Path) -> str | None:
    """Checks a block's marker; returns a failure text or None."""
    kind, value = block.marker
    where = f"{block.doc.relative_to(root)}:{block.line}"
    if kind == "file":
        path = root / value
        if not path.is_file():
            return f"{where}: the block is to equal {value}, which does not exist"
        if path.read_text(encoding="utf-8").splitlines() != block.lines:
            return f"{where}: the block differs from {value}"
        return None
    # Words with their quotes, brackets and punctuation taken off (a leading "." stays: .ci/run).
    paths = [re.sub(r"^[`(\"']+|[`)\"',;:.]+$", "", p) for p in value.split()]
    if not any("/" in p and (root / p).exists() for p in paths):
        return f"{where}: a skipped block must name the script or test that runs it ({value})"
    return None


LINK = re.compile(r"(?<!!)\[(?:[^\]\[]|\[[^\]]*\])*\]\(([^()\s]+)(?:\s+\"[^\"]*\")?\)")


def heading_anchors(doc: Path) -> set[str]:
    """The anchors of a Markdown document's headings, as GitHub makes them."""
    anchors: set[str] = set()
    seen: dict[str, int] = {}
    fenced = False
    for line in doc.read_text(encoding="utf-8").splitlines():
        if line.startswith("```"):
            fenced = not fenced
            continue
        m = re.match(r"#{1,6}\s+(.*?)\s*#*\s*$", line)
        if fenced or m is None:
            continue
        text = re.sub(r"[`*_]", "", m.group(1)).lower()
        slug = re.sub(r"[^\w\- ]", "", text).replace(" ", "-")
        n = seen.get(slug, 0)
        seen[slug] = n + 1
        anchors.add(slug if n == 0 else f"{slug}-{n}")
    return anchors


def link_failures(doc: Path, root: Path) -> list[str]:
    """Every link of `doc`, outside code, that leads nowhere."""
    failures: list[str] = []
    fenced = False
    for number, line in enumerate(doc.read_text(encoding="utf-8").splitlines(), 1):
        if line.startswith("```"):
            fenced = not fenced
            continue
        if fenced:
            continue
        text = re.sub(r"`[^`]*`", "", line)
        for target in LINK.findall(text):
            if re.match(r"[a-z]+:", target):
                continue  # a web or mail link
            path, _, anchor = target.partition("#")
            dest = (doc.parent / path).resolve() if path else doc
            where = f"{doc.relative_to(root)}:{number}: link {target}"
            if not dest.exists():
                failures.append(f"{where} leads to no file")
            elif anchor and dest.suffix == ".md" and anchor not in heading_anchors(dest):
                failures.append(f"{where} leads to no heading of {dest.name}")
    return failures


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bin", required=True, type=Path, help="folder of the built abic tool")
    ap.add_argument("--python-path", type=Path, help="folder holding the built abic package")
    ap.add_argument("--python", default=sys.executable, help="interpreter for python blocks")
    ap.add_argument("--keep", action="store_true", help="keep the scratch folders")
    ap.add_argument("--verbose", action="store_true", help="print every command run")
    ap.add_argument("root", type=Path, help="the source tree")
    args = ap.parse_args()

    root = args.root.resolve()
    docs = [root / "README.md"] + sorted((root / "docs").glob("*.md"))
    links = [f for doc in docs for f in link_failures(doc, root)]
    for f in links:
        print(f"FAIL {f}")
    if links:
        print(f"{len(links)} links lead nowhere")
        return 1
    missing = [p for p in PEERS if shutil.which(p) is None]
    if missing:
        print(f"skipped: the examples need {', '.join(missing)} (netpbm, libtiff-tools)")
        return 77
    python_ok = args.python_path is not None and (args.python_path / "abic").is_dir()

    env = dict(os.environ)
    env["PATH"] = f"{args.bin.resolve()}{os.pathsep}{env.get('PATH', '')}"
    env["LC_ALL"] = "C.UTF-8"
    env.pop("ABIC_MAX_PIXELS", None)
    if python_ok:
        env["PYTHONPATH"] = str(args.python_path.resolve())

    failures: list[str] = []
    ran = 0
    python_skipped = 0
    scratch_root = Path(tempfile.mkdtemp(prefix="abic-docs-"))
    try:
        for doc in docs:
            # Blocks of any language may carry a marker, which is checked; the rest of the
            # blocks that are not run are text.
            blocks = [b for b in read_blocks(doc)
                      if b.language in RUN_LANGUAGES or b.marker is not None]
            if not blocks:
                continue
            folder = scratch_root / doc.stem
            folder.mkdir()
            make_samples(folder, env)
            for block in blocks:
                where = f"{doc.relative_to(root)}:{block.line}"
                if block.marker is not None:
                    if (failure := check_marker(block, root)) is not None:
                        failures.append(failure)
                    continue
                if block.language in ("c", "cpp"):
                    failures.append(f"{where}: a {block.language} block needs a doc-test marker "
                                    "(file: PATH or skip: REASON)")
                    continue
                if block.language == "python":
                    if not python_ok:
                        python_skipped += 1
                        continue
                    script = folder / f"example_{block.line}.py"
                    script.write_text("\n".join(block.lines) + "\n", encoding="utf-8")
                    status, out = run(f"{args.python} {script.name}", folder, env)
                    ran += 1
                    if args.verbose:
                        print(f"{where}: python block, status {status}")
                    if status != 0:
                        failures.append(f"{where}: the python block failed (status {status}):\n"
                                        f"{out}")
                    continue
                for cmd in commands_of(block):
                    status, out = run(cmd.text, folder, env)
                    ran += 1
                    at = f"{doc.relative_to(root)}:{cmd.line}"
                    if args.verbose:
                        print(f"{at}: $ {cmd.text}  (status {status})")
                    actual = out.splitlines()
                    if status != cmd.status:
                        failures.append(f"{at}: $ {cmd.text}\n  exit status {status}, "
                                        f"expected {cmd.status}; output:\n{out}")
                    elif cmd.expected is not None and not output_matches(cmd.expected, actual):
                        failures.append(f"{at}: $ {cmd.text}\n  expected:\n" +
                                        "".join(f"    {e}\n" for e in cmd.expected) +
                                        "  got:\n" + "".join(f"    {a}\n" for a in actual))
    finally:
        if args.keep:
            print(f"scratch folders kept in {scratch_root}")
        else:
            shutil.rmtree(scratch_root, ignore_errors=True)

    for f in failures:
        print(f"FAIL {f}")
    note = f"; {python_skipped} python blocks skipped (no built package given)" if python_skipped else ""
    if failures:
        print(f"{len(failures)} examples differ from the documents ({ran} commands run{note})")
        return 1
    print(f"{ran} example commands of {len(docs)} documents ran as shown{note}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
