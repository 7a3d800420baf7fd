#!/usr/bin/env python3
"""Checks the manual page and the guide against the tool's own options.

The tool lists every option of every command as its parser holds them (`abic --list-options`:
the command, the option's names and the default its help gives). Each option must then be:

- in the SYNOPSIS of its command in tools/abic/abic.1 (by one of its names), and the tag of an
  entry of the manual page (under OPTIONS or COMMANDS) by its long name, whose text gives the
  same default, word for word, when the help gives one;
- a row of its command's table in docs/tool.md ("Commands and options"), under all its long
  names, that gives the same default (a row "as for `encode`" gives that command's row).

Usage: options_documented.py ABIC SOURCE_DIR. Exit status 0 when all agree, 1 with a line for
each disagreement.
"""

from __future__ import annotations

import re
import subprocess
import sys
from pathlib import Path


def words(text: str) -> list[str]:
    """The words of a text, as the defaults are compared: lower case, punctuation and markup
    aside ("OUT's" and "204 x 196" keep their words)."""
    text = text.replace("\u2019", "'").replace("×", "x").replace("`", " ").replace("*", " ")
    return re.findall(r"[a-z0-9][a-z0-9'_-]*", text.lower())


def has_words(haystack: str, needle: str) -> bool:
    """True when every word of `needle` is a word of `haystack`."""
    have = set(words(haystack))
    return all(w in have for w in words(needle))


def unroff(line: str) -> str:
    """A line of the manual page as text: its macro, font escapes and hyphen escapes dropped."""
    line = re.sub(r"^\.(B|I|BR|RB|IR|RI|BI|IB|TP|IP|PP|SH|SS|br)\b ?", "", line)
    line = re.sub(r"\\f[BIRP]", "", line).replace("\\-", "-").replace("\\(em", "-")
    return line.replace('"', "")


def man_sections(man: str):
    """The manual page's SYNOPSIS lines by command, and its entries as (tag, text) pairs."""
    synopsis: dict[str, str] = {}
    entries: list[tuple[str, str]] = []
    lines = man.splitlines()
    section = ""
    command = None
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith(".SH"):
            section = unroff(line).strip()
            command = None
        elif section == "SYNOPSIS":
            m = re.match(r"^\.B abic (\w+)", line)
            if m:
                command = m.group(1)
            if line.startswith(".br"):
                command = None
            elif command is not None:
                synopsis[command] = synopsis.get(command, "") + " " + unroff(line)
        if line.startswith(".TP") and i + 1 < len(lines):
            tag = unroff(lines[i + 1])
            body = []
            j = i + 2
            while j < len(lines) and not re.match(r"^\.(TP|SH|SS|PP)\b", lines[j]):
                body.append(unroff(lines[j]))
                j += 1
            entries.append((tag, " ".join(body)))
        i += 1
    return synopsis, entries


def guide_tables(guide: str) -> dict[str, list[str]]:
    """The rows of each command's option table in the guide's "Commands and options"."""
    start = guide.find("## Commands and options")
    tables: dict[str, list[str]] = {}
    command = None
    for line in guide[start:].splitlines()[1:]:
        if line.startswith("## "):
            break
        m = re.match(r"^\*\*`abic (\w+)", line)
        if m:
            command = m.group(1)
            tables.setdefault(command, [])
        elif command is not None and line.startswith("| ") and not line.startswith("| option"):
            tables[command].append(line)
    return tables


def names_in_cell(cell: str) -> set[str]:
    return set(re.findall(r"`(-{1,2}[a-z][a-z0-9-]*)", cell))


def guide_row(tables: dict[str, list[str]], command: str, longs: list[str]):
    """The guide's row of the option in `command`'s table, following "as for `X`" rows."""
    for row in tables.get(command, []):
        cells = row.split(" | ")
        if all(l in names_in_cell(cells[0]) for l in longs):
            m = re.search(r"as for `(\w+)`", row)
            if m and m.group(1) != command:
                return guide_row(tables, m.group(1), longs)
            return row
    return None


def main() -> int:
    tool, source = sys.argv[1], Path(sys.argv[2])
    listed = subprocess.run([tool, "--list-options"], capture_output=True, text=True, check=True)
    man = (source / "tools/abic/abic.1").read_text(encoding="utf-8")
    guide = (source / "docs/tool.md").read_text(encoding="utf-8")
    synopsis, entries = man_sections(man)
    tables = guide_tables(guide)
    problems = []
    count = 0
    for line in listed.stdout.splitlines():
        command, names, default = line.split("\t")
        names_list = names.split(",")
        longs = [n for n in names_list if n.startswith("--")]
        if "--help" in longs:
            continue  # one option of every command, said once in each
        count += 1
        what = f"{command} {names}"
        if not any(re.search(re.escape(n) + r"(?![a-z-])", synopsis.get(command, ""))
                   for n in names_list):
            problems.append(f"abic.1: the SYNOPSIS of {command} lacks {names}")
        tagged = [text for tag, text in entries
                  if any(re.search(re.escape(l) + r"(?![a-z-])", tag) for l in longs)]
        if not tagged:
            problems.append(f"abic.1: no entry is tagged {longs[0]} ({what})")
        elif default and not has_words(" ".join(tagged), default):
            problems.append(f"abic.1: the entry of {longs[0]} does not give the default "
                            f"'{default}' ({what})")
        row = guide_row(tables, command, longs)
        if row is None:
            problems.append(f"docs/tool.md: the table of {command} has no row for {names}")
        elif default and not has_words(row, default):
            problems.append(f"docs/tool.md: the row of {names} in {command} does not give the "
                            f"default '{default}'")
    if count == 0:
        problems.append("abic --list-options listed no option")
    for p in problems:
        print(p)
    if not problems:
        print(f"every one of the {count} options is in abic.1 and docs/tool.md, defaults alike")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
