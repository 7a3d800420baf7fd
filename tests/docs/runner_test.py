#!/usr/bin/env python3
"""Tests of run_doc_examples.py: that it reads the documents' convention as documented and that a
document which drifts from the tool fails the run.

Usage: runner_test.py BIN_DIR (the folder of the built abic tool and sample_page).
"""

import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import run_doc_examples as r  # noqa: E402

BIN = Path(sys.argv.pop(1)) if len(sys.argv) > 1 else None


def block(text: str, language: str = "sh", marker=None) -> r.Block:
    return r.Block(Path("doc.md"), 10, language, textwrap.dedent(text).strip("\n").splitlines(),
                   marker)


class MatchingTest(unittest.TestCase):
    def test_lines(self):
        cases = [
            # expected, actual, matches
            ("a b", "a b", True),
            ("a b", "a b   ", True),  # trailing blanks do not count
            ("a b", "a c", False),
            ("encode [...] Mpixel/s", "encode 968.5 Mpixel/s", True),
            ("encode [...] Mpixel/s", "encode 968.5 Mpixel/s!", False),
            ("[...]", "", True),
            ('"seconds": [...], "status"', '"seconds": 0.1, "x": 1, "status"', True),
            ("1.5 (x)", "1x5 (x)", False),  # the rest is literal, not a pattern
        ]
        for expected, actual, want in cases:
            with self.subTest(expected=expected, actual=actual):
                self.assertEqual(r.line_matches(expected, actual), want)

    def test_output_needs_every_line(self):
        self.assertFalse(r.output_matches(["a"], ["a", "b"]))
        self.assertFalse(r.output_matches(["a", "b"], ["a"]))
        self.assertTrue(r.output_matches([], []))


class ParsingTest(unittest.TestCase):
    def test_transcript(self):
        cmds = r.commands_of(block("""
            $ abic encode x.pbm x.abic   # exit status 1
            abic: x.pbm: cannot open
            $ ls \\
              out
            out
            $ true
            """))
        self.assertEqual([(c.text.split()[0], c.status, c.expected) for c in cmds],
                         [("abic", 1, ["abic: x.pbm: cannot open"]), ("ls", 0, ["out"]),
                          ("true", 0, [])])
        self.assertEqual(cmds[1].line, 12)  # a continued command keeps its first line's number

    def test_script_skips_comments_and_ignores_output(self):
        cmds = r.commands_of(block("""
            # a comment line
            abic verify a.pbm

            abic probe a.abic   # exit status 1
            """))
        self.assertEqual([(c.text, c.expected, c.status) for c in cmds],
                         [("abic verify a.pbm", None, 0), ("abic probe a.abic   # exit status 1",
                                                           None, 1)])

    def test_output_before_a_command_is_refused(self):
        with self.assertRaises(SystemExit):
            r.commands_of(block("""
                stray output
                $ true
                """))

    def test_markers_and_fences(self):
        with tempfile.TemporaryDirectory() as d:
            doc = Path(d) / "doc.md"
            doc.write_text(textwrap.dedent("""\
                Text.

                <!-- doc-test: skip: done by scripts/x.sh -->
                ```sh
                rm -rf /
                ```

                ```text
                not run
                ```
                ```python
                print(1)
                ```
                """))
            blocks = r.read_blocks(doc)
        self.assertEqual([(b.language, b.marker, b.lines) for b in blocks],
                         [("sh", ("skip", "done by scripts/x.sh"), ["rm -rf /"]),
                          ("text", None, ["not run"]), ("python", None, ["print(1)"])])

    def test_skip_and_file_markers_are_checked(self):
        with tempfile.TemporaryDirectory() as d:
            root = Path(d)
            (root / "scripts").mkdir()
            (root / "scripts" / "x.sh").write_text("true\n")
            (root / "ex.c").write_text("int main(void) { return 0; }\n")
            doc = root / "doc.md"

            def check(kind, value, lines=("true",)):
                return r.check_marker(r.Block(doc, 1, "sh", list(lines), (kind, value)), root)

            self.assertIsNone(check("skip", "covered by scripts/x.sh"))
            self.assertIsNone(check("skip", "run by (`scripts/x.sh`)."))
            (root / ".ci").mkdir()
            (root / ".ci" / "run").write_text("true\n")
            self.assertIsNone(check("skip", "CI runs it (.ci/run)"))
            self.assertIsNotNone(check("skip", "covered elsewhere"))
            self.assertIsNotNone(check("skip", "covered by scripts/missing.sh"))
            self.assertIsNone(check("file", "ex.c", ["int main(void) { return 0; }"]))
            self.assertIsNotNone(check("file", "ex.c", ["int main(void) { return 1; }"]))
            self.assertIsNotNone(check("file", "missing.c"))


@unittest.skipIf(BIN is None, "no tool folder given")
@unittest.skipIf(any(shutil.which(p) is None for p in r.PEERS), "netpbm or libtiff-tools missing")
class LinkTest(unittest.TestCase):
    def test_links_lead_to_files_and_headings(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = Path(tmp)
            (root / "docs").mkdir()
            (root / "docs" / "other.md").write_text("# Other\n\n## The `abic` tool, briefly\n")
            doc = root / "docs" / "doc.md"
            doc.write_text(textwrap.dedent("""\
                # Doc
                ## Steps
                ## Steps
                [a](other.md) [b](other.md#the-abic-tool-briefly) [c](#steps-1) [d](#doc)
                [web](https://example.org/x#y) `[code](nowhere.md)`
                [gone](missing.md) [no heading](other.md#missing) [again](#steps-2)
                ```sh
                echo [not a link](nowhere.md)
                ```
                """))
            failures = r.link_failures(doc, root)
            self.assertEqual(failures, [
                "docs/doc.md:6: link missing.md leads to no file",
                "docs/doc.md:6: link other.md#missing leads to no heading of other.md",
                "docs/doc.md:6: link #steps-2 leads to no heading of doc.md",
            ])


class RunTest(unittest.TestCase):
    """The whole run on a small tree of documents, against the built tool."""

    def run_on(self, readme: str) -> subprocess.CompletedProcess:
        with tempfile.TemporaryDirectory(prefix="abic-docs-test-") as d:
            root = Path(d)
            (root / "README.md").write_text(textwrap.dedent(readme))
            return subprocess.run(
                [sys.executable, str(Path(r.__file__)), "--bin", str(BIN), str(root)],
                capture_output=True, text=True)

    def test_a_document_that_matches_passes(self):
        p = self.run_on("""\
            ```sh
            $ abic encode ramp.pgm ramp.abic
            ramp.pgm: 512 x 256 4-bit grey, 65536 bytes of raster -> 228 bytes of ABIC (287.4:1)
              restore with: abic decode --width 512 --height 256 --grey ramp.abic ramp.restored.pgm
            ```
            """)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertIn("1 example commands of 1 documents ran as shown", p.stdout)

    def test_drift_fails(self):
        cases = [
            # document, what the failure says
            ("```sh\n$ abic encode ramp.pgm ramp.abic\nramp.pgm: 10 x 10\n```\n", "expected:"),
            ("```sh\nabic encode missing.pbm x.abic\n```\n", "exit status 1, expected 0"),
            ("```sh\n$ abic encode ramp.pgm ramp.abic   # exit status 1\n[...]\n[...]\n```\n",
             "exit status 0, expected 1"),
            ("```c\nint main(void) { return 0; }\n```\n", "needs a doc-test marker"),
            ("<!-- doc-test: skip: nothing -->\n```sh\ntrue\n```\n", "must name the script"),
        ]
        for doc, says in cases:
            with self.subTest(doc=doc):
                p = self.run_on(doc)
                self.assertEqual(p.returncode, 1, p.stdout + p.stderr)
                self.assertIn(says, p.stdout)


if __name__ == "__main__":
    unittest.main()
