#!/usr/bin/env python3
"""Runs the abic tool and the peer codecs side by side on raw PBM and PGM pages and reports
whole-process CPU time (user + system of the command's own process, from wait4), peak memory and compressed sizes, as medians of
paired runs. Bi-level pages (PBM) are measured against jbigkit and libtiff CCITT G4, 16-level grey
pages (PGM, maxval 15) against jbigkit and PNG. Writes a table to standard output and an SVG chart.

Usage: compare.py --abic PATH --runstat PATH --out-svg FILE [--runs N] [--workdir DIR] NAME=PAGE.pbm|.pgm ...
"""

import argparse
import os
import statistics
import subprocess
import sys

MIB = 1024 * 1024
RUNSTAT = "runstat"


def pnm_header(path):
    """Kind ("P4" or "P5"), width, height and the offset of the pixels of a raw PBM or PGM file."""
    with open(path, "rb") as f:
        data = f.read(4096)
    fields = []
    i = 0
    need = 3 if data[:2] == b"P4" else 4
    while len(fields) < need:
        while i < len(data) and chr(data[i]).isspace():
            i += 1
        if data[i:i + 1] == b"#":
            while data[i:i + 1] != b"\n":
                i += 1
            continue
        j = i
        while j < len(data) and not chr(data[j]).isspace():
            j += 1
        fields.append(data[i:j].decode())
        i = j
    if fields[0] not in ("P4", "P5") or (fields[0] == "P5" and fields[3] != "15"):
        sys.exit(f"compare: {path} is neither a raw PBM file nor a raw PGM file of maxval 15")
    return fields[0], int(fields[1]), int(fields[2]), i + 1


def same_pixels(a, b):
    """True when two raw PBM or PGM files hold the same image, whatever their header spacing."""
    ka, wa, ha, oa = pnm_header(a)
    kb, wb, hb, ob = pnm_header(b)
    with open(a, "rb") as fa, open(b, "rb") as fb:
        fa.seek(oa)
        fb.seek(ob)
        return (ka, wa, ha) == (kb, wb, hb) and fa.read() == fb.read()


def run(argv, stdout_path=None, rss_path=None):
    """Runs one command; returns (CPU seconds, peak RSS in bytes) of that process alone.

    Both come from wait4 in bench/runstat, a small static program that starts the command: the
    CPU time of a starter (/usr/bin/time, this script) is not added to the command's, which for
    a small image would count a second process start on every side; and a process forked from
    this script would count the script's own pages in its high-water mark.
    """
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    try:
        code = subprocess.call([RUNSTAT, rss_path] + argv, stdout=out,
                               stderr=subprocess.DEVNULL)
    finally:
        if stdout_path:
            out.close()
    if code != 0:
        sys.exit(f"compare: {' '.join(argv)} failed with status {code}")
    with open(rss_path) as f:
        cpu_us, rss_kib = (int(v) for v in f.read().split())
    return cpu_us * 1e-6, rss_kib * 1024


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--abic", required=True)
    ap.add_argument("--runstat", required=True, help="the bench/runstat.c program, built")
    ap.add_argument("--out-svg", required=True)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--workdir", default=".")
    ap.add_argument("pages", nargs="+",
                    help="NAME=PATH[@T1[,T2]]: a raw PBM page or a raw PGM page of maxval 15, with "
                         "the targets for abic / jbigkit and abic / the third peer")
    args = ap.parse_args()
    global RUNSTAT
    RUNSTAT = args.runstat

    results = []  # one dict per page
    for page_arg in args.pages:
        name, path = page_arg.split("=", 1)
        targets = []
        if "@" in path:
            path, t = path.rsplit("@", 1)
            targets = [float(v) for v in t.split(",")]
        kind, width, height, _ = pnm_header(path)
        grey = kind == "P5"
        # The bytes the tool holds as its raster: 4 bits a pixel for grey, 1 for bi-level.
        raster = (width + 1) // 2 * height if grey else (width + 7) // 8 * height
        w = os.path.join(args.workdir, name)
        ext = "pgm" if grey else "pbm"
        third = "PNG" if grey else "libtiff G4"
        files = {k: f"{w}.{k}" for k in ("abic", "jbg", "tif", "png")}
        rss = f"{w}.rss"
        back = {k: f"{w}.{k}.{ext}" for k in ("abic", "jbg", "third")}
        size_args = ["--width", str(width), "--height", str(height)] + (["--grey"] if grey else [])
        coders = {
            "abic": (
                lambda: run([args.abic, "encode", "-q", path, files["abic"]], rss_path=rss),
                lambda: run([args.abic, "decode"] + size_args + [files["abic"], back["abic"]],
                            rss_path=rss),
            ),
            "jbigkit": (
                lambda: run(["pbmtojbg", "-q", path, files["jbg"]], rss_path=rss),
                lambda: run(["jbgtopbm", files["jbg"], back["jbg"]], rss_path=rss),
            ),
        }
        if grey:
            coders[third] = (
                lambda: run(["pnmtopng", path], files["png"], rss),
                lambda: run(["pngtopnm", files["png"]], back["third"], rss),
            )
        else:
            coders[third] = (
                lambda: run(["pamtotiff", "-g4", path], files["tif"], rss),
                lambda: run(["tifftopnm", files["tif"]], back["third"], rss),
            )
        # A small image takes about a millisecond: more rounds, so that the median settles.
        rounds = args.runs * 10 if raster < 64 * 1024 else args.runs
        samples = {c: {"encode": [], "decode": [], "rss": []} for c in coders}
        # Paired runs: every coder once per round, encode then decode, so that slow phases of
        # the machine hit all of them alike.
        for _ in range(rounds):
            for coder, (enc, dec) in coders.items():
                for op, fn in (("encode", enc), ("decode", dec)):
                    cpu, peak_rss = fn()
                    samples[coder][op].append(cpu)
                    samples[coder]["rss"].append(peak_rss)
        for coder, key in (("abic", "abic"), ("jbigkit", "jbg"), (third, "third")):
            if not same_pixels(path, back[key]):
                sys.exit(f"compare: {coder} did not restore {path} exactly")
        sizes = {"abic": os.path.getsize(files["abic"]), "jbigkit": os.path.getsize(files["jbg"]),
                 third: os.path.getsize(files["png" if grey else "tif"])}
        med = {c: {op: statistics.median(samples[c][op]) for op in ("encode", "decode")}
               for c in coders}
        peak = {c: max(samples[c]["rss"]) for c in coders}
        # The tool's memory target: 1.25 x the raster + 6 MiB bi-level, 2 x grey.
        limit = (2 if grey else 1.25) * raster + 6 * MIB
        results.append({"name": name, "width": width, "height": height, "raster": raster,
                        "grey": grey, "third": third, "targets": targets, "rounds": rounds,
                        "median": med, "peak": peak, "sizes": sizes, "limit": limit})

    report(results)
    write_svg(results, args.out_svg)
    print(f"\nchart written to {args.out_svg}")


def report(results):
    print("Whole-process CPU time (user + system), median of paired runs; ratio = abic / peer\n")
    head = (f"{'page':<14} {'op':<7} {'runs':>4} {'abic ms':>8} {'jbigkit ms':>10} {'ratio':>6} "
            f"{'third':<10} {'ms':>7} {'ratio':>6}  targets")
    print(head)
    print("-" * len(head))
    for r in results:
        m = r["median"]
        third = r["third"]
        for op in ("encode", "decode"):
            a, j, t = m["abic"][op], m["jbigkit"][op], m[third][op]
            rj = a / j if j > 0 else float("inf")
            rt = a / t if t > 0 else float("inf")
            verdict = ""
            if r["targets"]:
                limits = r["targets"]
                ok = rj <= limits[0] and (len(limits) < 2 or rt <= limits[1])
                verdict = ("<= " + " / ".join(f"{v:.2f}" for v in limits) + " "
                           + ("met" if ok else "MISSED"))
            print(f"{r['name']:<14} {op:<7} {r['rounds']:4d} {a * 1e3:8.2f} {j * 1e3:10.2f} "
                  f"{rj:6.2f} {third:<10} {t * 1e3:7.2f} {rt:6.2f}  {verdict}")
    print()
    head = (f"{'page':<14} {'size':>11} {'raster':>9} {'abic':>8} {'jbigkit':>8} {'third':>8}  "
            f"{'abic peak':>9} {'limit':>8}")
    print(head)
    print("-" * len(head))
    for r in results:
        s = r["sizes"]
        peak = r["peak"]["abic"]
        print(f"{r['name']:<14} {str(r['width']) + 'x' + str(r['height']):>11} "
              f"{r['raster']:9d} {s['abic']:8d} {s['jbigkit']:8d} {s[r['third']]:8d}  "
              f"{peak / MIB:7.1f}Mi {r['limit'] / MIB:6.1f}Mi "
              f"{'met' if peak <= r['limit'] else 'MISSED'}")
    print("\npeak memory of the peers (MiB): " + "; ".join(
        f"{r['name']}: jbigkit {r['peak']['jbigkit'] / MIB:.1f}, {r['third']} "
        f"{r['peak'][r['third']] / MIB:.1f}" for r in results))


def write_svg(results, path):
    """Grouped bars: for each page and operation, each coder's CPU time relative to jbigkit's, so
    that a snippet of a millisecond and a page of a tenth of a second share one scale; each bar is
    labelled with its time in ms."""
    colours = {"abic": "#2b6cb0", "jbigkit": "#9c9c9c", "libtiff G4": "#d69e2e", "PNG": "#38a169"}
    slots = ["abic", "jbigkit", "third"]
    groups = [(r, op) for r in results for op in ("encode", "decode")]

    def rel(r, c, op):
        return r["median"][c][op] / r["median"]["jbigkit"][op]

    top = max(rel(r, c, op) for r, op in groups for c in r["median"])
    scale_max = max(1.0, (int(top / 0.25) + 1) * 0.25)
    bar, gap, group_gap = 26, 4, 34
    left, plot_h, top_m, bottom_m = 70, 300, 60, 80
    group_w = len(slots) * (bar + gap)
    width = left + len(groups) * (group_w + group_gap) + 40
    height = top_m + plot_h + bottom_m
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="{left}" y="24" font-size="15" font-weight="bold">Whole-process CPU time '
           f'relative to jbigkit (lower is better; labels in ms), median of paired runs</text>']
    steps = int(round(scale_max / 0.25))
    for i in range(steps + 1):
        v = scale_max * i / steps
        y = top_m + plot_h - plot_h * i / steps
        out.append(f'<line x1="{left}" y1="{y:.1f}" x2="{width - 30}" y2="{y:.1f}" '
                   f'stroke="{"#999" if abs(v - 1.0) < 1e-9 else "#e2e2e2"}"/>')
        out.append(f'<text x="{left - 8}" y="{y + 4:.1f}" text-anchor="end">{v:.2f}</text>')
    x = left + group_gap / 2
    for r, op in groups:
        for k, slot in enumerate(slots):
            c = r["third"] if slot == "third" else slot
            ms = r["median"][c][op] * 1e3
            h = plot_h * rel(r, c, op) / scale_max
            bx = x + k * (bar + gap)
            by = top_m + plot_h - h
            label = f"{ms:.1f}" if ms < 10 else f"{ms:.0f}"
            out.append(f'<rect x="{bx:.1f}" y="{by:.1f}" width="{bar}" height="{h:.1f}" '
                       f'fill="{colours[c]}"><title>{c} {op} {r["name"]}: {ms:.2f} ms</title></rect>')
            out.append(f'<text x="{bx + bar / 2:.1f}" y="{by - 4:.1f}" text-anchor="middle" '
                       f'font-size="10">{label}</text>')
        cx = x + group_w / 2
        out.append(f'<text x="{cx:.1f}" y="{top_m + plot_h + 18}" text-anchor="middle">{op}</text>')
        out.append(f'<text x="{cx:.1f}" y="{top_m + plot_h + 34}" text-anchor="middle" '
                   f'fill="#555">{r["name"]}</text>')
        x += group_w + group_gap
    lx = left
    shown = ["abic", "jbigkit"] + sorted({r["third"] for r in results})
    for c in shown:
        out.append(f'<rect x="{lx}" y="{height - 28}" width="14" height="14" fill="{colours[c]}"/>')
        out.append(f'<text x="{lx + 20}" y="{height - 17}">{c}</text>')
        lx += 120
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
