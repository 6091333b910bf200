#!/usr/bin/env python3
"""Turns the benchmark's results folder (hyperfine's JSON files and metrics.tsv) into the
markdown tables of bench/README.md, with the ratios to the floor and the program's targets.
Every time comes with its CPU time: user + system of all the tool's threads and processes."""

import glob
import json
import os
import statistics
import sys

res = sys.argv[1]
TOOLS = ["floor", "floor-x", "zmr", "rsync-a", "rsync-aX", "cp-a", "rclone", "unison"]
LABEL = {
    "floor": "floor",
    "floor-x": "floor, xattr lists",
    "zmr": "zmr",
    "rsync-a": "rsync -a --delete",
    "rsync-aX": "rsync -aX --delete",
    "cp-a": "cp -a",
    "rclone": "rclone sync",
    "unison": "unison",
}
PEERS = ["rsync-a", "rsync-aX", "cp-a", "rclone", "unison"]

# times[(set, scenario, tool)] = list of seconds
times = {}
for path in glob.glob(os.path.join(res, "*.json")):
    scen, set_, tool = os.path.basename(path)[:-5].split(".", 2)
    with open(path) as f:
        times[(set_, scen, tool)] = json.load(f)["results"][0]["times"]

metrics = {}
wrong = []
failed = []
notes = []
with open(os.path.join(res, "metrics.tsv")) as f:
    for line in f:
        set_, scen, tool, name, value = line.rstrip("\n").split("\t")
        metrics[(set_, scen, tool, name)] = value
        if name == "wrong":
            wrong.append((set_, scen, tool, value))
        if name == "failed":
            failed.append((set_, scen, tool))
        if name == "note":
            notes.append(value)


def median(set_, scen, tool):
    t = times.get((set_, scen, tool))
    return statistics.median(t) if t else None


def cpu(set_, scen, tool):
    """The median CPU seconds of the timed runs (the single run's for a first copy of the growth)."""
    v = metrics.get((set_, scen, tool, "cpu_s"))
    if v:
        return statistics.median(float(x) for x in v.split())
    v = metrics.get((set_, scen, tool, "once_cpu_s"))
    return float(v) if v else None


def rss_mb(set_, scen, tool):
    v = metrics.get((set_, scen, tool, "rss_kib"))
    return int(v) / 1024 if v else None


def fmt(v, fmt_spec, suffix=""):
    return "–" if v is None else format(v, fmt_spec) + suffix


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


out = []
with open(os.path.join(res, "machine.txt")) as f:
    out += ["```", f.read().rstrip(), "```", ""]

SCEN_TITLE = {
    "first": "first copy into an empty destination",
    "nochange": "nothing changed",
    "cold": "nothing changed, cold cache",
    "changed": "1% of the files changed size and time",
    "extra": "1% extra files in the destination to delete",
    "large": "large files, first copy",
    "first-busy": "first copy into an empty destination beside another load",
    "nochange-busy": "nothing changed beside another load",
}
BUSY = metrics.get(("small", "-", "-", "busy"))


def scen_title(key):
    base = key.split("@")[0]
    if base.endswith("-busy") and BUSY:
        return SCEN_TITLE[base] + f" of {BUSY} busy loops"
    return SCEN_TITLE[base]

# A scenario run on N cores is keyed "scenario@N"; without the suffix it ran on all of them.
core_sets = sorted({k[1].split("@")[1] for k in times if "@" in k[1]}, key=int)
CORES = [("", "")] + [("@" + c, f", {c} cores") for c in core_sets]


def cores_title(suffix):
    return "" if not suffix else f" (on {suffix[1:]} cores)"


if os.path.exists(os.path.join(res, "chart.png")):
    out += ["The chart of these figures (every tool's wall and CPU time ÷ the floor's time) is `chart.png` beside "
            "this file.", ""]

for set_, title in (("small", "Many small files"), ("large", "Large files")):
    files = metrics.get((set_, "-", "-", "files"))
    if files is None:
        continue
    head = f"{int(files):,} files" if set_ == "small" else \
        f"{files} files of {metrics.get((set_, '-', '-', 'mib'))} MiB"
    scens = ["first", "nochange", "first-busy", "nochange-busy", "cold", "changed", "extra"] \
        if set_ == "small" else ["large"]
    for scen, suffix in [(sc + c, c) for sc in scens for c, _ in CORES]:
        rows = [t for t in TOOLS if (set_, scen, t) in times]
        if not rows:
            continue
        fl = median(set_, scen, "floor")
        flx = median(set_, scen, "floor-x")
        z = median(set_, scen, "zmr")
        zc = cpu(set_, scen, "zmr")
        out.append(f"### {title} ({head}): {scen_title(scen)}{cores_title(suffix)}")
        out.append("")
        cols = ("| tool | median s | min s | CPU s | × floor | × floor with xattrs | zmr ÷ tool | zmr CPU ÷ tool CPU "
                "| peak RSS MB |")
        sep = "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
        if scen == "nochange":
            cols += " syscalls per file |"
            sep += "---:|"
        out += [cols, sep]
        for t in rows:
            m = median(set_, scen, t)
            name = LABEL[t] + (" (wrong copy)" if (set_, scen, t, "wrong") in metrics else "")
            c = cpu(set_, scen, t)
            line = (f"| {name} | {m:.3f} | {min(times[(set_, scen, t)]):.3f} | {fmt(c, '.2f')} | "
                    f"{fmt(ratio(m, fl), '.2f', '×')} | {fmt(ratio(m, flx), '.2f', '×')} | "
                    f"{fmt(ratio(z, m), '.2f')} | {fmt(ratio(zc, c), '.2f')} | {fmt(rss_mb(set_, scen, t), '.1f')} |")
            if scen == "nochange":
                line += f" {metrics.get((set_, scen, t, 'syscalls_per_file'), '–')} |"
            out.append(line)
        out.append("")

growth = sorted({k[0] for k in metrics if k[0].startswith("g") and k[1] == "-"}, key=lambda s: int(s[1:]))
if growth:
    out.append("### Growth (first copy timed once, no change as a median; CPU = user + system)")
    out.append("")
    out.append("| tool | files | first copy s | first CPU s | first × floor with xattrs | no change s | no change CPU s "
               "| no change × floor with xattrs | peak RSS MB first / no change | syscalls per file |")
    out.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for t in TOOLS:
        for g in growth:
            if (g, "first", t, "once_s") not in metrics:
                continue
            first = float(metrics[(g, "first", t, "once_s")])
            nc = median(g, "nochange", t)
            fx = metrics.get((g, "first", "floor-x", "once_s"))
            out.append(f"| {LABEL[t]} | {int(g[1:]):,} | {first:.2f} | {fmt(cpu(g, 'first', t), '.2f')} | "
                       f"{fmt(ratio(first, None if fx is None else float(fx)), '.2f', '×')} | {fmt(nc, '.3f')} | "
                       f"{fmt(cpu(g, 'nochange', t), '.2f')} | "
                       f"{fmt(ratio(nc, median(g, 'nochange', 'floor-x')), '.2f', '×')} | "
                       f"{fmt(rss_mb(g, 'first', t), '.1f')} / {fmt(rss_mb(g, 'nochange', t), '.1f')} | "
                       f"{metrics.get((g, 'nochange', t, 'syscalls_per_file'), '–')} |")
    out.append("")

# The program's targets, where zmr was measured.
checks = []


zmr_bad = {(st, sc) for st, sc, t, _ in wrong if t == "zmr"} | {(st, sc) for st, sc, t in failed if t == "zmr"}


def check(text, ok, *where):
    """A target counts as met only where zmr also left a right copy."""
    if ok is None:
        return
    bad = [w for w in where if w in zmr_bad]
    if bad:
        ok = False
        text += " — but zmr failed or left a wrong copy there"
    checks.append(f"- [{'x' if ok else ' '}] {text}")


def faster_than_peers(set_, scen):
    z = median(set_, scen, "zmr")
    peers = [(p, median(set_, scen, p)) for p in PEERS if median(set_, scen, p) is not None]
    if z is None or not peers:
        return None, ""
    best = min(peers, key=lambda p: p[1])
    return z < best[1], f"zmr {z:.3f} s, fastest peer {LABEL[best[0]]} {best[1]:.3f} s"


ok, why = faster_than_peers("small", "nochange")
check(f"no change: faster than every peer ({why})", ok, ("small", "nochange"))
r = ratio(median("small", "nochange", "zmr"), median("small", "nochange", "floor-x"))
check(f"no change: at most 0.6× the floor that reads xattr lists ({fmt(r, '.2f', '×')})",
      None if r is None else r <= 0.6, ("small", "nochange"))
ok, why = faster_than_peers("small", "cold")
check(f"no change, cold cache: faster than every peer ({why})", ok, ("small", "cold"))
for c in core_sets:
    z, m = median("small", "nochange@" + c, "zmr"), median("small", "nochange@" + c, "rsync-aX")
    if z is not None and m is not None:
        check(f"no change on {c} cores: faster than rsync -aX (zmr {z:.3f} s, {m:.3f} s)", z < m,
              ("small", "nochange@" + c))
# CPU: with nothing to do, more cores may not cost much more CPU, nor more than rsync -aX's
# reading the same xattr lists.
zc = cpu("small", "nochange", "zmr")
for c in core_sets:
    zc2 = cpu("small", "nochange@" + c, "zmr")
    if zc is not None and zc2 is not None:
        r = ratio(zc, zc2)
        check(f"no change: CPU on all cores at most 1.3× its CPU on {c} cores "
              f"(zmr {zc:.2f} s, {zc2:.2f} s: {fmt(r, '.2f', '×')})",
              None if r is None else r <= 1.3, ("small", "nochange"), ("small", "nochange@" + c))
m = cpu("small", "nochange", "rsync-aX")
if zc is not None and m is not None:
    check(f"no change: CPU at most rsync -aX's (zmr {zc:.2f} s, {m:.2f} s)", zc <= m, ("small", "nochange"))
# The first copy against cp -a: half its time and no more of its CPU, on every core set and with
# another load on the machine.
for key in ["first"] + ["first@" + c for c in core_sets] + ["first-busy"] + ["first-busy@" + c for c in core_sets]:
    z, m = median("small", key, "zmr"), median("small", key, "cp-a")
    zc, mc = cpu("small", key, "zmr"), cpu("small", key, "cp-a")
    where = "first copy" + ("" if "@" not in key else f" on {key.split('@')[1]} cores") + \
        (f", another load ({BUSY} busy loops)" if "-busy" in key else "")
    if z is not None and m is not None:
        check(f"{where}: at most 0.5× cp -a's time (zmr {z:.3f} s, {m:.3f} s: {z / m:.2f}×)", z <= 0.5 * m,
              ("small", key))
    if zc is not None and mc is not None:
        check(f"{where}: CPU at most cp -a's (zmr {zc:.2f} s, {mc:.2f} s)", zc <= mc, ("small", key))
z, m = median("small", "first", "zmr"), median("small", "first", "rsync-a")
if z is not None and m is not None:
    check(f"first copy: faster than {LABEL['rsync-a']} (zmr {z:.3f} s, {m:.3f} s)", z < m, ("small", "first"))
z = median("small", "first", "zmr")
r = ratio(z, median("small", "first", "floor-x"))
check(f"first copy: at most 1.3× the floor that copies xattrs ({fmt(r, '.2f', '×')}; "
      f"{fmt(ratio(z, median('small', 'first', 'floor')), '.2f', '×')} the plain floor)",
      None if r is None else r <= 1.3, ("small", "first"))
r = ratio(median("large", "large", "zmr"), median("large", "large", "cp-a"))
check(f"large files: at most 1.05× cp -a ({fmt(r, '.2f', '×')})", None if r is None else r <= 1.05,
      ("large", "large"))
for scen in ("changed", "extra"):
    ok, why = faster_than_peers("small", scen)
    check(f"{SCEN_TITLE[scen]}: faster than every peer ({why})", ok, ("small", scen))
rss = [v for v in (rss_mb("small", s, "zmr") for s in ("first", "nochange", "changed", "extra")) if v is not None]
if rss:
    check(f"peak resident set at most 8 MB for {int(metrics[('small', '-', '-', 'files')]):,} files "
          f"({max(rss):.1f} MB)", max(rss) <= 8, *[("small", sc) for sc in ("first", "nochange", "changed", "extra")])
if growth and (growth[-1], "first", "zmr", "once_s") in metrics and (growth[-1], "first", "floor-x", "once_s") in metrics:
    g = growth[-1]
    r = float(metrics[(g, "first", "zmr", "once_s")]) / float(metrics[(g, "first", "floor-x", "once_s")])
    check(f"first copy of {int(g[1:]):,} files: at most 1.2× the floor that copies xattrs ({r:.2f}×, one run)",
          r <= 1.2, (g, "first"))
if growth and (growth[-1], "first", "zmr", "once_s") in metrics and (growth[-1], "first", "cp-a", "once_s") in metrics:
    g = growth[-1]
    z = float(metrics[(g, "first", "zmr", "once_s")])
    c = float(metrics[(g, "first", "cp-a", "once_s")])
    check(f"first copy of {int(g[1:]):,} files: faster than cp -a (zmr {z:.2f} s, {c:.2f} s, one run)",
          z < c, (g, "first"))
grss = [(g, rss_mb(g, "nochange", "zmr")) for g in growth if rss_mb(g, "nochange", "zmr") is not None]
if len(grss) >= 2:
    check("peak resident set flat as the tree grows (" +
          ", ".join(f"{int(g[1:]):,}: {v:.1f} MB" for g, v in grss) + ")",
          grss[-1][1] <= grss[0][1] * 1.25 + 1, *[(g, "first") for g, _ in grss])
# Scale: the largest growth size against the one before it.
if len(growth) >= 2:
    g0, g = growth[-2], growth[-1]
    n0, n = int(g0[1:]), int(g[1:])
    a, b = median(g0, "nochange", "zmr"), median(g, "nochange", "zmr")
    if a is not None and b is not None:
        limit = 1.05 * n / n0
        check(f"no change: from {n0:,} to {n:,} files the time grows at most {limit:.2f}× "
              f"({a:.3f} s to {b:.3f} s: {b / a:.2f}×)", b <= limit * a, (g0, "nochange"), (g, "nochange"))
if growth:
    g = growth[-1]
    n = int(g[1:])
    for scen, peers in (("nochange", ("rclone", "rsync-a", "rsync-aX")),
                        ("first", ("rclone", "rsync-a", "rsync-aX", "cp-a"))):
        one = (lambda t: median(g, scen, t)) if scen == "nochange" else \
            (lambda t: float(metrics[(g, scen, t, "once_s")]) if (g, scen, t, "once_s") in metrics else None)
        z = one("zmr")
        best = min(((p, one(p)) for p in peers if one(p) is not None), key=lambda p: p[1], default=None)
        if z is not None and best is not None:
            check(f"{'no change' if scen == 'nochange' else 'first copy'}, {n:,} files: at most 0.5× the fastest "
                  f"peer's time "
                  f"(zmr {z:.2f} s, {LABEL[best[0]]} {best[1]:.2f} s: {z / best[1]:.2f}×)", z <= 0.5 * best[1], (g, scen))
    peak = [v for v in (rss_mb(g, sc, "zmr") for sc in ("first", "nochange")) if v is not None]
    if peak:
        check(f"peak resident set at most 8 MB for {n:,} files ({max(peak):.1f} MB)", max(peak) <= 8,
              (g, "first"), (g, "nochange"))
    zc, mc = cpu(g, "first", "zmr"), cpu(g, "first", "cp-a")
    if zc is not None and mc is not None:
        check(f"first copy of {n:,} files: CPU at most cp -a's (zmr {zc:.2f} s, {mc:.2f} s, one run)", zc <= mc,
              (g, "first"))
spf = metrics.get(("small", "nochange", "zmr", "syscalls_per_file"))
check(f"at most 6 system calls per unchanged file ({spf or '–'})", None if spf is None else float(spf) <= 6,
      ("small", "nochange"))
if checks:
    out += ["### Targets", ""] + checks + [""]

if notes:
    out += ["### Notes", ""] + [f"- {n}" for n in notes] + [""]

if wrong:
    out += ["### Wrong destinations", ""]
    out += [f"- {LABEL.get(t, t)} after '{s}' ({st}): {n} differences (diff -rq)" for st, s, t, n in wrong]
    out.append("")

if failed:
    out += ["### Failed runs", ""]
    out += [f"- {LABEL.get(t, t)} in '{s}' ({st})" for st, s, t in sorted(set(failed))]
    out.append("")

print("\n".join(out))
