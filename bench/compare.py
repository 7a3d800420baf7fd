#!/usr/bin/env python3
"""Runs the abic tool and the peer codecs side by side on raw PBM pages and reports whole-process
CPU time (user + system, from wait4), peak memory and compressed sizes, as medians of paired runs.
Writes a table to standard output and an SVG bar chart.

Usage: compare.py --abic PATH --out-svg FILE [--runs N] [--workdir DIR] NAME=PAGE.pbm ...
"""

import argparse
import os
import statistics
import subprocess
import sys

MIB = 1024 * 1024


def pbm_header(path):
    """Width, height and the offset of the pixels of a raw PBM file."""
    with open(path, "rb") as f:
        data = f.read(4096)
    fields = []
    i = 0
    while len(fields) < 3:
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
    if fields[0] != "P4":
        sys.exit(f"compare: {path} is not a raw PBM file")
    return int(fields[1]), int(fields[2]), i + 1


def same_pixels(a, b):
    """True when two raw PBM files hold the same image, whatever their header spacing."""
    wa, ha, oa = pbm_header(a)
    wb, hb, ob = pbm_header(b)
    with open(a, "rb") as fa, open(b, "rb") as fb:
        fa.seek(oa)
        fb.seek(ob)
        return (wa, ha) == (wb, hb) and fa.read() == fb.read()


def run(argv, stdout_path=None, rss_path=None):
    """Runs one command; returns (CPU seconds, peak RSS in bytes).

    The CPU time is the user + system time that wait4 reports. The peak RSS is taken by
    /usr/bin/time, which starts the command from its own small process: a process forked from
    this script would count the script's own pages in its high-water mark.
    """
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    try:
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", rss_path] + argv,
                                stdout=out, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
    finally:
        if stdout_path:
            out.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"compare: {' '.join(argv)} failed with status {code}")
    with open(rss_path) as f:
        rss_kib = int(f.read().split()[-1])
    return usage.ru_utime + usage.ru_stime, rss_kib * 1024


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--abic", required=True)
    ap.add_argument("--out-svg", required=True)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--workdir", default=".")
    ap.add_argument("pages", nargs="+", help="NAME=PATH of a raw PBM page")
    args = ap.parse_args()

    results = []  # one dict per page
    for page_arg in args.pages:
        name, path = page_arg.split("=", 1)
        width, height, _ = pbm_header(path)
        raster = (width + 7) // 8 * height
        w = os.path.join(args.workdir, name)
        files = {k: f"{w}.{k}" for k in ("abic", "jbg", "tif")}
        rss = f"{w}.rss"
        back = {k: f"{w}.{k}.pbm" for k in ("abic", "jbg", "tif")}
        coders = {
            "abic": (
                lambda: run([args.abic, "encode", "-q", path, files["abic"]], rss_path=rss),
                lambda: run([args.abic, "decode", "--width", str(width), "--height", str(height),
                             files["abic"], back["abic"]], rss_path=rss),
            ),
            "jbigkit": (
                lambda: run(["pbmtojbg", "-q", path, files["jbg"]], rss_path=rss),
                lambda: run(["jbgtopbm", files["jbg"], back["jbg"]], rss_path=rss),
            ),
            "libtiff G4": (
                lambda: run(["pamtotiff", "-g4", path], files["tif"], rss),
                lambda: run(["tifftopnm", files["tif"]], back["tif"], rss),
            ),
        }
        samples = {c: {"encode": [], "decode": [], "rss": []} for c in coders}
        # Paired runs: every coder once per round, encode then decode, so that slow phases of
        # the machine hit all of them alike.
        for _ in range(args.runs):
            for coder, (enc, dec) in coders.items():
                for op, fn in (("encode", enc), ("decode", dec)):
                    cpu, peak_rss = fn()
                    samples[coder][op].append(cpu)
                    samples[coder]["rss"].append(peak_rss)
        for coder, key in (("abic", "abic"), ("jbigkit", "jbg"), ("libtiff G4", "tif")):
            if not same_pixels(path, back[key]):
                sys.exit(f"compare: {coder} did not restore {path} exactly")
        sizes = {"abic": os.path.getsize(files["abic"]), "jbigkit": os.path.getsize(files["jbg"]),
                 "libtiff G4": os.path.getsize(files["tif"])}
        med = {c: {op: statistics.median(samples[c][op]) for op in ("encode", "decode")}
               for c in coders}
        peak = {c: max(samples[c]["rss"]) for c in coders}
        results.append({"name": name, "width": width, "height": height, "raster": raster,
                        "median": med, "peak": peak, "sizes": sizes})

    report(results, args.runs)
    write_svg(results, args.out_svg)
    print(f"\nchart written to {args.out_svg}")


def report(results, runs):
    print(f"Whole-process CPU time (user + system), median of {runs} paired runs; "
          "ratio = abic / peer (target: <= 0.33 against jbigkit, <= 0.5 against libtiff G4)\n")
    head = (f"{'page':<16} {'op':<7} {'abic ms':>8} {'jbigkit ms':>11} {'ratio':>6} "
            f"{'G4 ms':>7} {'ratio':>6}  targets")
    print(head)
    print("-" * len(head))
    for r in results:
        m = r["median"]
        for op in ("encode", "decode"):
            a, j, t = m["abic"][op], m["jbigkit"][op], m["libtiff G4"][op]
            rj = a / j if j > 0 else float("inf")
            rt = a / t if t > 0 else float("inf")
            ok = "met" if rj <= 0.33 and rt <= 0.5 else "MISSED"
            print(f"{r['name']:<16} {op:<7} {a * 1e3:8.1f} {j * 1e3:11.1f} {rj:6.2f} "
                  f"{t * 1e3:7.1f} {rt:6.2f}  {ok}")
    print()
    head = (f"{'page':<16} {'size':>12} {'raster':>9} {'abic':>9} {'jbigkit':>9} {'G4':>9}  "
            f"{'abic peak':>9} {'limit':>9}")
    print(head)
    print("-" * len(head))
    for r in results:
        s = r["sizes"]
        limit = 3 * r["raster"] + 8 * MIB
        peak = r["peak"]["abic"]
        print(f"{r['name']:<16} {str(r['width']) + 'x' + str(r['height']):>12} "
              f"{r['raster']:9d} {s['abic']:9d} {s['jbigkit']:9d} {s['libtiff G4']:9d}  "
              f"{peak / MIB:7.1f}Mi {limit / MIB:7.1f}Mi {'met' if peak <= limit else 'MISSED'}")
    print("\npeak memory of the peers (MiB): " + ", ".join(
        f"{r['name']}: jbigkit {r['peak']['jbigkit'] / MIB:.1f}, G4 {r['peak']['libtiff G4'] / MIB:.1f}"
        for r in results))


def write_svg(results, path):
    """Grouped bars: for each page and operation, the CPU time of each coder."""
    coders = ["abic", "jbigkit", "libtiff G4"]
    colours = {"abic": "#2b6cb0", "jbigkit": "#9c9c9c", "libtiff G4": "#d69e2e"}
    groups = [(r, op) for r in results for op in ("encode", "decode")]
    top = max(r["median"][c][op] for r, op in groups for c in coders) * 1e3
    scale_max = max(10.0, (int(top / 50) + 1) * 50.0)
    bar, gap, group_gap = 26, 4, 34
    left, plot_h, top_m, bottom_m = 70, 300, 60, 80
    group_w = len(coders) * (bar + gap)
    width = left + len(groups) * (group_w + group_gap) + 40
    height = top_m + plot_h + bottom_m
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="{left}" y="24" font-size="15" font-weight="bold">Whole-process CPU time '
           f'(ms, lower is better), median of paired runs</text>']
    # Axis and grid lines.
    steps = 5
    for i in range(steps + 1):
        v = scale_max * i / steps
        y = top_m + plot_h - plot_h * i / steps
        out.append(f'<line x1="{left}" y1="{y:.1f}" x2="{width - 30}" y2="{y:.1f}" '
                   f'stroke="#e2e2e2"/>')
        out.append(f'<text x="{left - 8}" y="{y + 4:.1f}" text-anchor="end">{v:.0f}</text>')
    x = left + group_gap / 2
    for r, op in groups:
        for k, c in enumerate(coders):
            v = r["median"][c][op] * 1e3
            h = plot_h * v / scale_max
            bx = x + k * (bar + gap)
            by = top_m + plot_h - h
            out.append(f'<rect x="{bx:.1f}" y="{by:.1f}" width="{bar}" height="{h:.1f}" '
                       f'fill="{colours[c]}"><title>{c} {op} {r["name"]}: {v:.1f} ms</title></rect>')
            out.append(f'<text x="{bx + bar / 2:.1f}" y="{by - 4:.1f}" text-anchor="middle" '
                       f'font-size="10">{v:.0f}</text>')
        cx = x + group_w / 2
        out.append(f'<text x="{cx:.1f}" y="{top_m + plot_h + 18}" text-anchor="middle">{op}</text>')
        out.append(f'<text x="{cx:.1f}" y="{top_m + plot_h + 34}" text-anchor="middle" '
                   f'fill="#555">{r["name"]}</text>')
        x += group_w + group_gap
    lx = left
    for c in coders:
        out.append(f'<rect x="{lx}" y="{height - 28}" width="14" height="14" fill="{colours[c]}"/>')
        out.append(f'<text x="{lx + 20}" y="{height - 17}">{c}</text>')
        lx += 120
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
