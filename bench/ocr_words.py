#!/usr/bin/python3
"""Writes doc.ps, PAGES A4 pages of known words for the OCR benchmarks, and words.N, page N's
words, in the working folder: 44 lines of 9 words a page at 12 points, drawn from a fixed
vocabulary in an order of its own for every page (the same pages on every run). With `check`, it
is the benchmarks' test of a searchable PDF of those pages instead: pdftotext must find at least
97 % of every page's words in PDF (run in the folder of the words.N files), else it exits non-zero
naming the page.

    python3 bench/ocr_words.py PAGES
    python3 bench/ocr_words.py check PDF PAGES
"""

import collections
import random
import subprocess
import sys

VOCABULARY = """archive bicycle cabinet document evening fabric garden harbour island journey
kitchen ladder market number orange pencil quarter river silver table umbrella village window
yellow zebra account balance copper distant engine forest gentle hollow iron jacket kettle lantern
meadow narrow office planet quiet rabbit saddle timber upper velvet winter answer bridge candle
danger empire finger golden hammer insect jungle knight letter mirror needle orchard pepper
question rocket shadow thunder useful valley wonder brown quick jumps over lazy dog fox seven
wizards judge boxes of the and to in is was for on with as by at from page scan copy print paper
image reader stone cloud money""".split()


def check_words(pdf, folder, pages: int) -> None:
    """Exits with the page's figures when pdftotext finds less than 97 % of its words in PDF."""
    for p in range(1, pages + 1):
        text = subprocess.run(["pdftotext", "-f", str(p), "-l", str(p), str(pdf), "-"],
                              capture_output=True, text=True, check=True).stdout
        found = collections.Counter(text.split())
        with open(f"{folder}/words.{p}") as f:
            expected = f.read().split()
        hits = 0
        for w in expected:
            if found[w] > 0:
                found[w] -= 1
                hits += 1
        if hits < 0.97 * len(expected):
            sys.exit(f"{pdf}: page {p}: pdftotext finds {hits} of {len(expected)} words")


def main() -> None:
    if sys.argv[1] == "check":
        check_words(sys.argv[2], ".", int(sys.argv[3]))
        return
    pages = int(sys.argv[1])
    rng = random.Random(38)
    with open("doc.ps", "w") as ps:
        ps.write("%!PS\n<< /PageSize [595 842] >> setpagedevice\n")
        for p in range(1, pages + 1):
            words = []
            ps.write("/Times-Roman findfont 12 scalefont setfont\n")
            for line in range(44):
                row = [rng.choice(VOCABULARY) for _ in range(9)]
                words += row
                ps.write("72 %d moveto (%s) show\n" % (780 - line * 16, " ".join(row)))
            ps.write("showpage\n")
            with open("words.%d" % p, "w") as f:
                f.write("\n".join(words) + "\n")


if __name__ == "__main__":
    main()
