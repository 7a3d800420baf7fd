#!/usr/bin/env python3
"""Runs the abic tool and the peer codecs side by side on raw PBM and PGM pages and reports
whole-process CPU time (user + system of the command's own process, from wait4), peak memory and
compressed sizes, as medians of paired runs. Bi-level pages (PBM) are measured against jbigkit
(pbmtojbg -q / jbgtopbm), libtiff's CCITT G4 (tiffcp -c g4 -r -1 from an uncompressed TIFF of the
page / tiffcp -c none) and, as a second, named row, netpbm's G4 pipeline (pamtotiff -g4 /
tifftopnm); 16-level grey pages (PGM, maxval 15) against jbigkit and PNG (pnmtopng / pngtopnm).
Writes a table to standard output and an SVG chart.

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
                         "the targets for abic / jbigkit and abic / netpbm G4 (bi-level) or PNG "
                         "(grey)")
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
        rss = f"{w}.rss"
        size_args = ["--width", str(width), "--height", str(height)] + (["--grey"] if grey else [])
        # Each coder: (encode, decode, coded file, restored file). A restored TIFF is turned into
        # PNM after the runs, for the pixel check.
        coders = {
            "abic": (
                lambda: run([args.abic, "encode", "-q", path, f"{w}.abic"], rss_path=rss),
                lambda: run([args.abic, "decode"] + size_args + [f"{w}.abic", f"{w}.abic.{ext}"],
                            rss_path=rss),
                f"{w}.abic", f"{w}.abic.{ext}"),
            "jbigkit": (
                lambda: run(["pbmtojbg", "-q", path, f"{w}.jbg"], rss_path=rss),
                lambda: run(["jbgtopbm", f"{w}.jbg", f"{w}.jbg.{ext}"], rss_path=rss),
                f"{w}.jbg", f"{w}.jbg.{ext}"),
        }
        if grey:
            coders["PNG"] = (
                lambda: run(["pnmtopng", path], f"{w}.png", rss),
                lambda: run(["pngtopnm", f"{w}.png"], f"{w}.png.{ext}", rss),
                f"{w}.png", f"{w}.png.{ext}")
            target_peers = ["jbigkit", "PNG"]
        else:
            # tiffcp starts from the page as an uncompressed TIFF, made once outside the runs.
            raw = f"{w}.raw.tif"
            subprocess.check_call(["pamtotiff", "-none", path], stdout=open(raw, "wb"),
                                  stderr=subprocess.DEVNULL)
            coders["libtiff G4 (tiffcp)"] = (
                lambda: run(["tiffcp", "-c", "g4", "-r", "-1", raw, f"{w}.g4.tif"], rss_path=rss),
                lambda: run(["tiffcp", "-c", "none", f"{w}.g4.tif", f"{w}.g4.back.tif"],
                            rss_path=rss),
                f"{w}.g4.tif", f"{w}.g4.back.tif")
            coders["netpbm G4 (pamtotiff)"] = (
                lambda: run(["pamtotiff", "-g4", path], f"{w}.netpbm.tif", rss),
                lambda: run(["tifftopnm", f"{w}.netpbm.tif"], f"{w}.netpbm.{ext}", rss),
                f"{w}.netpbm.tif", f"{w}.netpbm.{ext}")
            target_peers = ["jbigkit", "netpbm G4 (pamtotiff)"]
        # A small image takes about a millisecond: more rounds, so that the median settles.
        rounds = args.runs * 10 if raster < 64 * 1024 else args.runs
        samples = {c: {"encode": [], "decode": [], "rss": []} for c in coders}
        # Paired runs: every coder once per round, encode then decode, so that slow phases of
        # the machine hit all of them alike.
        for _ in range(rounds):
            for coder, (enc, dec, _, _) in coders.items():
                for op, fn in (("encode", enc), ("decode", dec)):
                    cpu, peak_rss = fn()
                    samples[coder][op].append(cpu)
                    samples[coder]["rss"].append(peak_rss)
        for coder, (_, _, _, back) in coders.items():
            if back.endswith(".tif"):
                pnm = back[:-4] + "." + ext
                subprocess.check_call(["tifftopnm", back], stdout=open(pnm, "wb"),
                                      stderr=subprocess.DEVNULL)
                back = pnm
            if not same_pixels(path, back):
                sys.exit(f"compare: {coder} did not restore {path} exactly")
        sizes = {c: os.path.getsize(coded) for c, (_, _, coded, _) in coders.items()}
        med = {c: {op: statistics.median(samples[c][op]) for op in ("encode", "decode")}
               for c in coders}
        peak = {c: max(samples[c]["rss"]) for c in coders}
        # The tool's memory target: 1.25 x the raster + 6 MiB bi-level, 2 x grey.
        limit = (2 if grey else 1.25) * raster + 6 * MIB
        results.append({"name": name, "width": width, "height": height, "raster": raster,
                        "grey": grey, "peers": [c for c in coders if c != "abic"],
                        "target_peers": target_peers, "targets": targets, "rounds": rounds,
                        "median": med, "peak": peak, "sizes": sizes, "limit": limit})

    report(results)
    write_svg(results, args.out_svg)
    print(f"\nchart written to {args.out_svg}")


def report(results):
    print("Whole-process CPU time (user + system), median of paired runs; ratio = abic / peer\n")
    head = (f"{'page':<14} {'op':<7} {'runs':>4} {'abic ms':>8}  {'peer':<22} {'ms':>8} "
            f"{'ratio':>6}  target")
    print(head)
    print("-" * len(head))
    for r in results:
        m = r["median"]
        for op in ("encode", "decode"):
            a = m["abic"][op]
            for k, peer in enumerate(r["peers"]):
                t = m[peer][op]
                ratio = a / t if t > 0 else float("inf")
                verdict = ""
                if peer in r["target_peers"]:
                    i = r["target_peers"].index(peer)
                    if i < len(r["targets"]):
                        limit = r["targets"][i]
                        verdict = f"<= {limit:.2f} " + ("met" if ratio <= limit else "MISSED")
                lead = (f"{r['name']:<14} {op:<7} {r['rounds']:4d} {a * 1e3:8.2f}" if k == 0
                        else " " * 35)
                print(f"{lead}  {peer:<22} {t * 1e3:8.2f} {ratio:6.2f}  {verdict}")
    print()
    print("Sizes in bytes, and the tool's peak memory against its target\n")
    for r in results:
        s = r["sizes"]
        peak = r["peak"]["abic"]
        print(f"{r['name']:<14} {str(r['width']) + 'x' + str(r['height']):>11} raster "
              f"{r['raster']} abic {s['abic']} " +
              " ".join(f"{peer} {s[peer]}" for peer in r["peers"]) +
              f"; abic peak {peak / MIB:.1f}Mi, limit {r['limit'] / MIB:.1f}Mi "
              f"{'met' if peak <= r['limit'] else 'MISSED'}")
    print("\npeak memory of the peers (MiB): " + "; ".join(
        f"{r['name']}: " + ", ".join(f"{peer} {r['peak'][peer] / MIB:.1f}" for peer in r["peers"])
        for r in results))


def write_svg(results, path):
    """Grouped bars: for each page and operation, each coder's CPU time relative to jbigkit's, so
    that a snippet of a millisecond and a page of a tenth of a second share one scale; each bar is
    labelled with its time in ms."""
    colours = {"abic": "#2b6cb0", "jbigkit": "#9c9c9c", "libtiff G4 (tiffcp)": "#d69e2e",
               "netpbm G4 (pamtotiff)": "#b7791f", "PNG": "#38a169"}
    slots = max((["abic"] + r["peers"] for r in results), key=len)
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
        for k, c in enumerate(["abic"] + r["peers"]):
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
    shown = []
    for r in results:
        for c in ["abic"] + r["peers"]:
            if c not in shown:
                shown.append(c)
    for c in shown:
        out.append(f'<rect x="{lx}" y="{height - 28}" width="14" height="14" fill="{colours[c]}"/>')
        out.append(f'<text x="{lx + 20}" y="{height - 17}">{c}</text>')
        lx += 40 + 8 * len(c)
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
