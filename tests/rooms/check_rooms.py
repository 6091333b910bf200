#!/usr/bin/env python3
"""The rooms of src/ and the one way their includes run.

Every folder under src/ is a room. A file may include the headers of its own room and of the
rooms that ROOMS lists for it, headers of every kind counted alike (a leaf header too is a file
of its room). Only the rooms in SYSTEM may include a system header; everywhere else an angle
include names the C++ standard library. No folder may form a cycle with others, and no folder may
hold more than MAX_SHARE of the lines under src/.

Usage: check_rooms.py SRC_DIR   (answers 0 when the house keeps its rules, else 1 and the faults)
"""

import os
import re
import sys

# Each room and the rooms below it that it may include, from the bottom of the house up.
ABOVE_LAYER = ["os"]
ROOMS = {
    "os": [],  # the seam: the operations, their contracts, the pass-through wrapper
    "os/sys": ["os"],  # stateless system calls the layer's parts share
    "os/pool": ["os", "os/sys"],  # the helper threads and their jobs
    "os/linux/paths": ["os", "os/sys"],  # the Linux implementation's drives and names
    "os/linux": ["os", "os/sys", "os/pool", "os/linux/paths"],  # the Linux implementation
    "os/faults": ["os"],  # the fault wrapper, in front of whatever the seam installs
    "os/dryrun": ["os"],  # the dry run's wrapper, in front of the fault wrapper
    "records": ABOVE_LAYER,
    "msg": ["records"] + ABOVE_LAYER,
    "select": ["msg", "records"] + ABOVE_LAYER,
    "cfg": ["select", "msg", "records"] + ABOVE_LAYER,
    "copy": ["cfg", "select", "msg", "records"] + ABOVE_LAYER,
    "sync": ["copy", "cfg", "select", "msg", "records"] + ABOVE_LAYER,
    "walk": ["sync", "copy", "cfg", "select", "msg", "records"] + ABOVE_LAYER,
    "run": ["walk", "sync", "copy", "cfg", "select", "msg", "records"] + ABOVE_LAYER,
}
SYSTEM = {"os/sys", "os/pool", "os/linux", "os/linux/paths", "os/faults"}

# Files that stand at the top of src/os though they belong to a part of the layer.
PLACED = {}

MAX_SHARE = 0.40
SOURCE = (".h", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def room_of(rel):
    return PLACED.get(rel, os.path.dirname(rel))


def cycles(edges):
    """The strongly connected parts of more than one room (Tarjan)."""
    index, low, stack, on, found, counter = {}, {}, [], set(), [], [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            part = []
            while True:
                w = stack.pop()
                on.discard(w)
                part.append(w)
                if w == v:
                    break
            if len(part) > 1 or v in edges.get(v, ()):
                found.append(sorted(part))

    for v in sorted(edges):
        if v not in index:
            visit(v)
    return found


def read_house(src):
    files = {}
    for top, dirs, names in os.walk(src):
        dirs.sort()
        for name in sorted(names):
            if name.endswith(SOURCE):
                path = os.path.join(top, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    files[os.path.relpath(path, src).replace(os.sep, "/")] = f.read().splitlines()
    return files


def check(src):
    faults = []
    files = read_house(src)
    folders = {os.path.dirname(rel) for rel in files}
    for folder in sorted(folders - set(ROOMS)):
        faults.append(f"{folder}/: a folder that is no room of the house (list it in ROOMS)")
    allowed_edges = {r: set(below) for r, below in ROOMS.items()}
    for part in cycles(allowed_edges):
        faults.append("the room table itself runs in a circle: " + " -> ".join(part))

    edges = {}
    for rel, lines in files.items():
        room = room_of(rel)
        for number, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            kind, name = m.groups()
            where = f"{rel}:{number}"
            if kind == "<":
                if ("." in name or "/" in name) and room not in SYSTEM:
                    faults.append(f"{where}: system header <{name}> outside the layer's implementation")
                continue
            if name not in files:
                faults.append(f'{where}: "{name}" is no file under src/')
                continue
            target = room_of(name)
            if target == room:
                continue
            edges.setdefault(room, set()).add(target)
            if target not in ROOMS.get(room, []):
                faults.append(f'{where}: room {room} includes "{name}" of room {target}, not below it')
    for part in cycles(edges):
        faults.append("folders that include each other in a circle: " + " -> ".join(part))

    total = sum(len(lines) for lines in files.values())
    share = {}
    for rel, lines in files.items():
        share[os.path.dirname(rel)] = share.get(os.path.dirname(rel), 0) + len(lines)
    for folder, lines in sorted(share.items()):
        if total and lines > MAX_SHARE * total:
            faults.append(f"{folder}/: {lines} of the {total} lines under src/, more than {MAX_SHARE:.0%}")
    return faults


def main(argv):
    if len(argv) != 2 or not os.path.isdir(argv[1]):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    faults = check(argv[1])
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
