#!/usr/bin/env python3
"""Draws the benchmark's results folder as one PNG: for every scenario and core set, each tool's
median time divided by the floor's in the same scenario and core set (below 1 is faster than the
floor), and beside it the tool's median CPU time (user + system of all its threads and processes)
divided by the same floor's time: 1 is one core busy for as long as the floor takes.
Usage: chart.py RESULTS OUT.png"""

import glob
import json
import os
import statistics
import sys
import textwrap

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import FixedLocator, NullLocator  # noqa: E402

res, png = sys.argv[1], sys.argv[2]
TOOLS = ["floor-x", "zmr", "rsync-a", "rsync-aX", "cp-a", "rclone", "unison"]
LABEL = {"floor-x": "floor, xattr lists", "zmr": "zmr", "rsync-a": "rsync -a", "rsync-aX": "rsync -aX",
         "cp-a": "cp -a", "rclone": "rclone sync", "unison": "unison"}
COLOUR = {"floor-x": "#9e9e9e", "zmr": "#d62728", "rsync-a": "#1f77b4", "rsync-aX": "#6baed6",
          "cp-a": "#2ca02c", "rclone": "#ff7f0e", "unison": "#9467bd"}
SCENARIOS = [("first", "first copy"), ("nochange", "no change"), ("first-busy", "first copy,\nbusy machine"),
             ("nochange-busy", "no change,\nbusy machine"), ("cold", "no change,\ncold cache"),
             ("changed", "1% changed"), ("extra", "1% extra"), ("large", "large files")]

median = {}
for path in glob.glob(os.path.join(res, "*.json")):
    key, set_, tool = os.path.basename(path)[:-5].split(".", 2)
    if set_ not in ("small", "large"):
        continue
    with open(path) as f:
        median[(key, tool)] = statistics.median(json.load(f)["results"][0]["times"])

files = {}
cpu = {}
with open(os.path.join(res, "metrics.tsv")) as f:
    for line in f:
        set_, key, tool, name, value = line.rstrip("\n").split("\t")
        if name in ("files", "mib"):
            files[(set_, name)] = value
        if name == "cpu_s" and set_ in ("small", "large") and value:
            cpu[(key, tool)] = statistics.median(float(x) for x in value.split())
with open(os.path.join(res, "machine.txt")) as f:
    machine = [line.rstrip() for line in f if line.startswith(("machine:", "zmr:"))]

core_sets = ["all"] + sorted({k.split("@")[1] for k, _ in median if "@" in k}, key=int)
rows = []
for cores in core_sets:
    suffix = "" if cores == "all" else "@" + cores
    scens = [(s, t) for s, t in SCENARIOS if (s + suffix, "floor") in median]
    if scens:
        rows.append((cores, suffix, scens))
if not rows:
    sys.exit("chart.py: no scenario with a floor to divide by")

tools = [t for t in TOOLS if any((k, t) in median for k, _ in median)]
fig, axes = plt.subplots(len(rows), 2, figsize=(22, 4.2 * len(rows) + 1.2), squeeze=False)
width = 0.8 / len(tools)


def panel(ax, suffix, scens, value, ylabel, title):
    """One bar per tool and scenario: value(key, tool) ÷ the floor's median time there."""
    ratios = []
    # Each scenario's bars side by side, centred on it, only for the tools that ran there.
    present = {scen: [t for t in tools if value(scen + suffix, t) is not None] for scen, _ in scens}
    for tool in tools:
        xs, ys = [], []
        for j, (scen, _) in enumerate(scens):
            t = value(scen + suffix, tool)
            # A log scale has no room for nothing (CPU below the clock's 10 ms at the tiny size).
            if t is not None and t > 0:
                i, n = present[scen].index(tool), len(present[scen])
                xs.append(j + (i - (n - 1) / 2) * width)
                ys.append(t / median[(scen + suffix, "floor")])
        ratios += ys
        bars = ax.bar(xs, ys, width * 0.95, label=LABEL[tool], color=COLOUR[tool],
                      edgecolor="black" if tool == "zmr" else "none", linewidth=0.8)
        for b, y in zip(bars, ys):
            ax.annotate(f"{y:.2f}", (b.get_x() + b.get_width() / 2, y), xytext=(0, 2),
                        textcoords="offset points", ha="center", va="bottom", fontsize=6.5, rotation=90)
    ax.axhline(1, color="black", linewidth=0.8)
    ax.set_yscale("log", base=2)
    if ratios:
        top = max(ratios) * 1.6
        ticks = [t for t in (0.125, 0.25, 0.5, 0.75, 1, 1.5, 2, 3, 4, 6, 8, 12, 16, 24, 32)
                 if min(ratios) / 1.3 <= t <= top]
        ax.set_ylim(min(ratios) / 1.3, top)
        ax.yaxis.set_major_locator(FixedLocator(ticks))
        ax.yaxis.set_minor_locator(NullLocator())
        ax.set_yticklabels([f"{t:g}×" for t in ticks])
    ax.set_xticks(range(len(scens)))
    ax.set_xticklabels([t for _, t in scens], fontsize=8)
    ax.set_ylabel(ylabel)
    ax.set_title(title, fontsize=11, loc="left")
    ax.grid(axis="y", linewidth=0.3)
    ax.set_axisbelow(True)


for (wall_ax, cpu_ax), (cores, suffix, scens) in zip(axes, rows):
    where = "all cores" if cores == "all" else f"{cores} cores (taskset)"
    panel(wall_ax, suffix, scens, lambda k, t: median.get((k, t)), "time ÷ the floor's (log scale)",
          f"{where}: wall time")
    panel(cpu_ax, suffix, scens, lambda k, t: cpu.get((k, t)) if (k, t) in median else None,
          "CPU time ÷ the floor's time (log scale)", f"{where}: CPU time (user + system)")

small = files.get(("small", "files"))
large = files.get(("large", "files"))
sizes = ", ".join(x for x in (f"{int(small):,} small files" if small else "",
                              f"{large} large files of {files.get(('large', 'mib'))} MiB" if large else "") if x)
fig.suptitle(f"zmr and its peers: median wall and CPU time ÷ the single-thread floor's time ({sizes}); "
             "lower is better", 
             fontsize=12)
handles, labels = axes[0, 0].get_legend_handles_labels()
fig.legend(handles, labels, ncol=len(tools), fontsize=9, loc="upper center", bbox_to_anchor=(0.5, 0.965),
           frameon=False)
fig.text(0.01, 0.005, "\n".join(textwrap.fill(m, 260) for m in machine), fontsize=7, va="bottom", family="monospace")
fig.tight_layout(rect=(0, 0.04, 1, 0.93))
fig.savefig(png, dpi=110)
print(f"chart: {png}")
