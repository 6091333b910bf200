#!/usr/bin/env python3
"""Kill and signal loops against zmr on a generated tree, judged by an independent comparison.

Run by bench/torture.sh, which builds the programs and passes their paths. Each round changes the
source a little (new files, files rewritten at the same size with a stamp of now, deleted files,
now and then a new directory), then either
  kill:   starts a run and SIGKILLs it at a random moment;
  signal: starts a run and sends SIGINT, SIGTERM or SIGHUP at a random moment once the process
          catches it (its SigCgt in /proc/PID/status): the run must end with the "interrupted"
          line, the last line and exit status 255 on the screen and in the log, or have finished
          normally when it ended before the signal; it must never die by the signal;
  extra:  runs a command given with --extra (with TORTURE_* and ZMR_DRIVES in its environment).
After each round a normal run must finish with status 0, and then the source and the backup must
be equal in everything an observer reads: types, sizes, contents, modes, owners, modification
times in nanoseconds (directories too), link targets and every xattr of every namespace.

Not part of the program: it may use whatever the host offers.
"""

import argparse
import hashlib
import os
import random
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time

NOBODY = 65534
SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]


def log(msg):
    print(f"torture: {msg}", flush=True)


# ---- the independent comparison


def entry(path):
    st = os.lstat(path)
    e = {
        "type": stat.S_IFMT(st.st_mode),
        "mode": stat.S_IMODE(st.st_mode),
        "uid": st.st_uid,
        "gid": st.st_gid,
        "mtime_ns": st.st_mtime_ns,
    }
    if stat.S_ISREG(st.st_mode):
        e["size"] = st.st_size
        h = hashlib.sha1()
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                h.update(block)
        e["sha1"] = h.hexdigest()
    elif stat.S_ISLNK(st.st_mode):
        e["target"] = os.readlink(path)
        e.pop("mode")  # a link's permission bits mean nothing
    try:
        names = sorted(os.listxattr(path, follow_symlinks=False))
    except OSError:
        names = []
    e["xattrs"] = {n: os.getxattr(path, n, follow_symlinks=False) for n in names}
    return e


def read_tree(root):
    tree = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            full = os.path.join(dirpath, name)
            tree[os.path.relpath(full, root)] = entry(full)
    return tree


def compare(src, dst, limit=20):
    a, b = read_tree(src), read_tree(dst)
    out = []
    for p in sorted(set(a) | set(b)):
        if p not in b:
            out.append(f"missing in the backup: {p}")
        elif p not in a:
            out.append(f"only in the backup: {p}")
        elif a[p] != b[p]:
            keys = [k for k in a[p] if a[p].get(k) != b[p].get(k)]
            out.append(f"{p}: " + ", ".join(f"{k} {a[p].get(k)!r} vs {b[p].get(k)!r}" for k in keys))
        if len(out) >= limit:
            out.append("...")
            break
    return out


# ---- the source and its changes


def acl_nobody_reads():
    items = [(0x01, 6, 0xFFFFFFFF), (0x02, 4, NOBODY), (0x04, 4, 0xFFFFFFFF), (0x10, 4, 0xFFFFFFFF),
             (0x20, 0, 0xFFFFFFFF)]
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *i) for i in items)


class Source:
    def __init__(self, root, rng):
        self.root = root
        self.rng = rng
        self.counter = 0

    def files(self):
        out = []
        for dirpath, _, filenames in os.walk(self.root):
            for n in filenames:
                p = os.path.join(dirpath, n)
                if stat.S_ISREG(os.lstat(p).st_mode):
                    out.append(p)
        return out

    def dirs(self):
        return [d for d, _, _ in os.walk(self.root)]

    def dress(self, p):
        """An owner, a mode and xattrs of its own for some files."""
        r = self.rng.random()
        if r < 0.3:
            os.chown(p, NOBODY, NOBODY)
        os.chmod(p, self.rng.choice([0o644, 0o640, 0o600, 0o444, 0o664, 0o604, 0o755]))
        if self.rng.random() < 0.3:
            os.setxattr(p, "user.k", self.rng.randbytes(self.rng.choice([2, 40, 300])))
        if self.rng.random() < 0.1:
            os.setxattr(p, "trusted.t", b"t")
        if self.rng.random() < 0.05:
            os.setxattr(p, "system.posix_acl_access", acl_nobody_reads())

    def size(self):
        r = self.rng.random()
        if r < 0.1:
            return 0
        if r < 0.9:
            return self.rng.randrange(1, 64 * 1024)
        return self.rng.randrange(1 << 20, 3 << 20)  # several transfers

    def new_file(self, d):
        self.counter += 1
        p = os.path.join(d, f"t{self.counter}-{self.rng.randrange(1 << 30):x}.dat")
        with open(p, "wb") as f:
            f.write(self.rng.randbytes(self.size()))
        self.dress(p)
        if self.rng.random() < 0.5:  # now, or an old stamp
            t = self.rng.randrange(315532800, 1700000000) * 10**9 + self.rng.randrange(10**9)
            os.utime(p, ns=(t, t), follow_symlinks=False)
        return p

    def rewrite_same_size(self, p):
        """New contents at the same size, stamped now: in another two-second unit than the last
        stamp (which the backup may have), in the unit of a copy made right now."""
        st = os.lstat(p)
        with open(p, "r+b") as f:
            f.write(self.rng.randbytes(st.st_size))
        now = time.time_ns()
        unit = 2 * 10**9
        if now // unit <= st.st_mtime_ns // unit:
            now = (st.st_mtime_ns // unit + 1) * unit + self.rng.randrange(unit)
        os.utime(p, ns=(now, now), follow_symlinks=False)

    def mutate(self, scale):
        files = self.files()
        dirs = self.dirs()
        n = max(1, int(len(files) * scale))
        for p in self.rng.sample(files, min(n, len(files))):
            if self.rng.random() < 0.6:
                self.rewrite_same_size(p)
            else:
                os.unlink(p)
        for _ in range(n):
            self.new_file(self.rng.choice(dirs))
        if self.rng.random() < 0.3:
            self.counter += 1
            d = os.path.join(self.rng.choice(dirs), f"nd{self.counter}")
            os.mkdir(d)
            for _ in range(self.rng.randrange(1, 60)):
                self.new_file(d)
            if self.rng.random() < 0.5:
                os.chown(d, NOBODY, NOBODY)
                os.chmod(d, 0o750)
        if self.rng.random() < 0.3:
            self.counter += 1
            link = os.path.join(self.rng.choice(dirs), f"ln{self.counter}")
            os.symlink(os.path.basename(self.rng.choice(files)), link)
            if self.rng.random() < 0.5:
                os.lchown(link, NOBODY, NOBODY)

    def dress_all(self):
        for p in self.files():
            if self.rng.random() < 0.3:
                self.dress(p)
        for d in self.dirs()[1:]:
            if self.rng.random() < 0.1:
                os.chown(d, NOBODY, NOBODY)
                os.chmod(d, 0o750)


# ---- runs


class Runs:
    def __init__(self, args, work):
        self.zmr = args.zmr
        self.work = work
        self.cfg = os.path.join(work, "zmr.cfg")
        self.logfile = os.path.join(work, "zmr.log")
        with open(self.cfg, "w") as f:
            f.write("ScrLvl 4\nLogLvl 4\nPathSrc S:\\tree\nSync yes\nPathDst T:\\tree\n")
        self.env = dict(os.environ, ZMR_DRIVES=f"S={work}/src;T={work}/dst")
        self.env.pop("ZMR_FAULTS", None)
        self.durations = []

    def start(self):
        if os.path.exists(self.logfile):
            os.unlink(self.logfile)
        return subprocess.Popen([self.zmr, "-cfg", self.cfg, "-log", self.logfile, "-LogNew"], env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def normal(self):
        t = time.monotonic()
        p = self.start()
        out, _ = p.communicate(timeout=600)
        self.durations = (self.durations + [time.monotonic() - t])[-8:]
        return p.returncode, out.decode("latin-1")

    def estimate(self):
        """How long a run with some work takes (the longest of the last normal runs)."""
        return max(self.durations) if self.durations else 0.2

    def read_log(self):
        try:
            with open(self.logfile, "rb") as f:
                return f.read().decode("latin-1")
        except OSError:
            return ""


def catches(pid, sig):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    return (int(line.split()[1], 16) >> (sig - 1)) & 1 == 1
    except OSError:
        pass
    return False


def ends_interrupted(text, name):
    lines = [l for l in text.split("\n") if l.strip()]
    return (any(f"interrupted by {name}, run aborted." in l for l in lines) and bool(lines) and
            re.search(r"\* Aborted \* Time spent \d+ sec\.", lines[-1]) is not None)


def ends_finished(text):
    lines = [l for l in text.split("\n") if l.strip()]
    return bool(lines) and re.search(r"\* Finished \* Time spent \d+ sec\.", lines[-1]) is not None


def delay(rng, est):
    r = rng.random()
    if r < 0.2:
        return rng.uniform(0, 0.005)  # the first moments
    return rng.uniform(0, est * 1.1)


def wait_for(runs, p, t0, seconds):
    """Whether the run is still going after the time given; a run that ended first tells how long
    a run takes now."""
    try:
        p.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        return True
    runs.durations = (runs.durations + [time.monotonic() - t0])[-8:]
    return False


def kill_round(runs, rng, stats):
    t0 = time.monotonic()
    p = runs.start()
    if wait_for(runs, p, t0, delay(rng, runs.estimate())):
        p.kill()
        stats["kills"] += 1
    p.communicate(timeout=600)
    if p.returncode not in (0, -signal.SIGKILL):
        return [f"a run to be killed ended with status {p.returncode}"]
    return []


def signal_round(runs, rng, stats):
    sig = rng.choice(SIGNALS)
    name = signal.Signals(sig).name
    t0 = time.monotonic()
    p = runs.start()
    # The handlers are the program's from its first step on; before that the system is still
    # loading it, and a signal then meets the default action of any program.
    deadline = time.monotonic() + 10
    while p.poll() is None and not catches(p.pid, sig) and time.monotonic() < deadline:
        time.sleep(0.0002)
    sent = wait_for(runs, p, t0, delay(rng, runs.estimate()))
    if sent:
        p.send_signal(sig)
    out, _ = p.communicate(timeout=600)
    screen = out.decode("latin-1")
    logtext = runs.read_log()
    if p.returncode == 0 and ends_finished(screen) and ends_finished(logtext):
        stats["finished_first"] += 1  # its work was done when the signal came
        return []
    # A signal before the log was opened leaves none (each run's log is removed before it starts).
    logged = logtext.strip() == "" or ends_interrupted(logtext, name)
    if p.returncode == 255 and ends_interrupted(screen, name) and logged:
        stats["signals"] += 1
        return []
    tail = "\n".join(screen.strip().split("\n")[-6:])
    return [f"{name}: status {p.returncode} (sent: {sent}); the screen ends:\n{tail}\nthe log ends:\n" +
            "\n".join(logtext.strip().split("\n")[-4:])]


def extra_round(runs, cmd, stats):
    env = dict(runs.env, TORTURE_ZMR=runs.zmr, TORTURE_CFG=runs.cfg, TORTURE_SRC=f"{runs.work}/src/tree",
               TORTURE_DST=f"{runs.work}/dst/tree")
    r = subprocess.run(cmd, shell=True, env=env)
    stats["extra"] += 1
    return [] if r.returncode == 0 else [f"extra loop '{cmd}' failed with status {r.returncode}"]


def one_round(kind, args, source, runs, rng, stats):
    """A change of the source, a round of its kind, a normal run and the comparison."""
    dst_root = os.path.join(runs.work, "dst", "tree")
    # A kill or a signal needs work under way: a bigger change, now and then a lost subtree.
    source.mutate(rng.choice([0.005, 0.02, 0.1]))
    if rng.random() < 0.15:
        victims = [d for d, _, _ in os.walk(dst_root)][1:]
        if victims:
            shutil.rmtree(rng.choice(victims))
    if kind == "kill":
        failures = kill_round(runs, rng, stats)
    elif kind == "signal":
        failures = signal_round(runs, rng, stats)
    else:
        failures = extra_round(runs, args.extra[int(kind.split(":")[1])], stats)
    rc, out = runs.normal()
    if rc != 0 or not ends_finished(out):
        failures.append(f"the normal run after a {kind} round ended with status {rc}:\n{out[-2000:]}")
    return failures + [f"after a {kind} round: {d}" for d in compare(source.root, dst_root)]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--zmr", required=True)
    ap.add_argument("--gen", required=True, help="zmr_bench_gen")
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--files", type=int, default=2000)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--loops", default="kill signal", help="the kinds of rounds, taken in turn")
    ap.add_argument("--extra", action="append", default=[], help="a command run as a round of its own")
    ap.add_argument("--work", default=None)
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    if os.geteuid() != 0:
        log("needs root (owners, trusted xattrs)")
        return 2
    seed = args.seed if args.seed is not None else random.randrange(1 << 32)
    rng = random.Random(seed)
    work = args.work or tempfile.mkdtemp(prefix="zmr-torture.", dir="/var/tmp")
    os.makedirs(work, exist_ok=True)
    src_root = os.path.join(work, "src", "tree")
    os.makedirs(os.path.join(work, "dst"), exist_ok=True)
    log(f"seed {seed}, work {work}, {args.files} files, {args.seconds:g} s")
    subprocess.run([args.gen, "tree", src_root, "--files", str(args.files), "--dirs", str(max(1, args.files // 20)),
                    "--ea-pct", "10", "--seed", str(seed % 1000)], check=True, stdout=subprocess.DEVNULL)
    source = Source(src_root, rng)
    source.dress_all()
    runs = Runs(args, work)
    kinds = args.loops.split() + [f"extra:{i}" for i in range(len(args.extra))]
    stats = {k: 0 for k in ("rounds", "kills", "signals", "finished_first", "extra")}
    failures = []
    rc, out = runs.normal()
    failures += [] if rc == 0 else [f"the first run ended with status {rc}:\n{out[-2000:]}"]
    failures += compare(src_root, os.path.join(work, "dst", "tree"))
    end = time.monotonic() + args.seconds
    while not failures and time.monotonic() < end:
        kind = kinds[stats["rounds"] % len(kinds)]
        stats["rounds"] += 1
        failures += one_round(kind, args, source, runs, rng, stats)
    log(", ".join(f"{k} {v}" for k, v in stats.items()) + f"; run estimate {runs.estimate():.3f} s")
    if failures:
        log(f"FAILED (seed {seed}, work kept: {work}):")
        for f in failures:
            print(f, flush=True)
        return 1
    if not args.keep and args.work is None:
        shutil.rmtree(work)
    log("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
