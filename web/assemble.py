#!/usr/bin/env python3
"""Assembles the viewer's one self-contained page: the template with its style, its script and the
worker's code (the WebAssembly module's script, which carries the module itself, followed by the
worker's own script) put in place. Nothing is fetched when the page opens."""

import argparse
import os
import sys
import tempfile


def inline_safe(text, what):
    # Inside <script> and <style> the only thing that ends the element early is its end tag.
    lowered = text.lower()
    for tag in ("</script", "</style", "<!--"):
        if tag in lowered:
            sys.exit(f"assemble: {what} holds '{tag}', which would end its element early")
    return text


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--template", required=True)
    p.add_argument("--css", required=True)
    p.add_argument("--script", required=True)
    p.add_argument("--module", required=True)
    p.add_argument("--worker", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("--output", required=True)
    a = p.parse_args()

    def read(path):
        with open(path, encoding="utf-8") as f:
            return f.read()

    page = read(a.template)
    parts = {
        "/*@STYLE@*/": inline_safe(read(a.css), a.css),
        "/*@SCRIPT@*/": inline_safe(read(a.script), a.script),
        "/*@WORKER@*/": inline_safe(read(a.module) + "\n" + read(a.worker),
                                    f"{a.module} with {a.worker}"),
        "@VERSION@": a.version,
    }
    for marker, text in parts.items():
        if page.count(marker) != 1:
            sys.exit(f"assemble: {a.template} must hold {marker} once")
        page = page.replace(marker, text)

    # Written next to the output and renamed over it: never a half-written page.
    folder = os.path.dirname(os.path.abspath(a.output))
    fd, tmp = tempfile.mkstemp(dir=folder, prefix=".abic-viewer-")
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(page)
        os.chmod(tmp, 0o644)
        os.replace(tmp, a.output)
    except BaseException:
        os.unlink(tmp)
        raise


if __name__ == "__main__":
    main()
