#!/usr/bin/env bash
# Times zmr beside rsync, cp, rclone and unison and the single-threaded floor on generated trees.
# See bench/README.md for what it measures and how to read the figures.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: bench/run.sh [options]
  --files N          files in the many-small-files tree (default 100000)
  --dirs N           directories in it (default files/20)
  --ea-pct P         percent of files that carry an EA (a user xattr; default 5)
  --large-gib N      size of each large file in GiB (default 1; 0 leaves the large files out)
  --large-mib N      the same in MiB
  --large-count N    number of large files (default 4)
  --runs N           timed runs per tool and scenario (default 5)
  --warmup N         untimed runs before them (default 1)
  --growth "N ..."   tree sizes for the growth table (default "10000 100000 400000"; "" for none;
                     e.g. "100000 1000000" for the scale goals, which needs about 14 GB free)
  --growth-runs N    timed no-change runs per size there (default 3)
  --tools "T ..."    tools to run (default: all that are installed); names:
                     floor floor-x zmr rsync-a rsync-aX cp-a rclone unison
  --scenarios "S .." first nochange cold busy changed extra large (default all; cold is the
                     no-change run with the caches dropped before each run, as root only;
                     busy is the first copy and the no-change run with --busy loops beside)
  --busy N           CPU-bound loops that run beside the busy scenario (default: one per
                     core, $(nproc); 2 with --tiny)
  --cores "C ..."    core sets every scenario runs on, each with all the tools: "all" (no
                     limit) and N (taskset -c 0..N-1); default "all 2"
  --no-chart         leave the chart (results/chart.png) out
  --zmr PATH         the zmr binary (default build/bench/zmr, else build/release/zmr)
  --work DIR         where the trees go (default a new folder under /var/tmp); removed at the end
  --keep             keep the work folder
  --tiny             a few thousand files and small large files, one run: checks that the
                     benchmark works (CI), says nothing about speed; leaves out the cold
                     scenario unless --scenarios names it, and installs no plotting tool
EOF
  exit "${1:-0}"
}

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")

FILES=100000 DIRS="" EA_PCT=5 LARGE_COUNT=4 LARGE_MIB=1024 RUNS=5 WARMUP=1
GROWTH="10000 100000 400000" GROWTH_RUNS=3 TOOLS="" SCENARIOS="" CORES="all 2"
ZMR="" WORK="" KEEP=0 TINY=0 CHART=1 BUSY=""

while [ $# -gt 0 ]; do
  case "$1" in
    --files) FILES=$2; shift 2 ;;
    --dirs) DIRS=$2; shift 2 ;;
    --ea-pct) EA_PCT=$2; shift 2 ;;
    --large-gib) LARGE_MIB=$(($2 * 1024)); shift 2 ;;
    --large-mib) LARGE_MIB=$2; shift 2 ;;
    --large-count) LARGE_COUNT=$2; shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    --warmup) WARMUP=$2; shift 2 ;;
    --growth) GROWTH=$2; shift 2 ;;
    --growth-runs) GROWTH_RUNS=$2; shift 2 ;;
    --tools) TOOLS=$2; shift 2 ;;
    --scenarios) SCENARIOS=$2; shift 2 ;;
    --cores) CORES=$2; shift 2 ;;
    --busy) BUSY=$2; shift 2 ;;
    --no-chart) CHART=0; shift ;;
    --zmr) ZMR=$2; shift 2 ;;
    --work) WORK=$2; shift 2 ;;
    --keep) KEEP=1; shift ;;
    --tiny) TINY=1; FILES=1000 LARGE_COUNT=2 LARGE_MIB=8 RUNS=1 WARMUP=0 GROWTH="500 2000" GROWTH_RUNS=1
            shift ;;
    -h|--help) usage 0 ;;
    *) echo "unknown option '$1'" >&2; usage 2 ;;
  esac
done
[ -n "$DIRS" ] || DIRS=$((FILES / 20 > 0 ? FILES / 20 : 1))
# Dropping the caches at the tiny size would slow down whatever else the machine runs (CI's
# build and tests) for a figure that means nothing.
if [ -z "$SCENARIOS" ]; then
  if [ "$TINY" = 1 ]; then SCENARIOS="first nochange busy changed extra large"
  else SCENARIOS="first nochange cold busy changed extra large"; fi
fi
# The tiny check only shows that the loads start and stop: two loops do that.
[ -n "$BUSY" ] || BUSY=$([ "$TINY" = 1 ] && echo 2 || nproc)
case "$BUSY" in '' | *[!0-9]*) echo "--busy: '$BUSY' is not a number" >&2; exit 2 ;; esac

log() { printf '%s\n' "$*" >&2; }

# ---- Tools: install what Debian offers when missing, build the helpers and find zmr.
need=()
command -v rsync >/dev/null 2>&1 || need+=(rsync)
command -v python3 >/dev/null 2>&1 || need+=(python3)  # the summary
command -v hyperfine >/dev/null 2>&1 || need+=(hyperfine)
command -v strace >/dev/null 2>&1 || need+=(strace)
[ -x /usr/bin/time ] || need+=(time)
command -v taskset >/dev/null 2>&1 || need+=(util-linux)
# The chart is drawn by whichever python3 has matplotlib (Debian's python3-matplotlib is for
# /usr/bin/python3, which need not be the python3 first on the path).
plot_python() {
  local py
  for py in python3 /usr/bin/python3; do
    if command -v "$py" >/dev/null 2>&1 && "$py" -c 'import matplotlib' 2>/dev/null; then
      command -v "$py"; return 0
    fi
  done
  return 1
}
# The tiny check installs nothing for the chart: it draws one only where it can.
[ "$CHART" = 0 ] || [ "$TINY" = 1 ] || plot_python >/dev/null || need+=(python3-matplotlib)
if [ ${#need[@]} -gt 0 ]; then
  log "installing ${need[*]}"
  if [ "$(id -u)" = 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >/dev/null && apt-get install -y -qq "${need[@]}" >/dev/null ||
      log "could not install ${need[*]}"
  else
    log "not root: install ${need[*]} yourself"
  fi
fi
command -v hyperfine >/dev/null 2>&1 || { log "hyperfine is needed"; exit 2; }

BUILD=$repo/build/bench
# Built every time (nothing to do when it is up to date), so that no stale program is measured.
log "building the bench preset"
if [ ! -f "$BUILD/CMakeCache.txt" ]; then (cd "$repo" && cmake --preset bench >/dev/null); fi
(cd "$repo" && cmake --build --preset bench >/dev/null)
GEN=$BUILD/bench/zmr_bench_gen
FLOOR=$BUILD/bench/zmr_floor
if [ -z "$ZMR" ]; then
  for z in "$BUILD/zmr" "$repo/build/release/zmr"; do
    if [ -x "$z" ]; then ZMR=$z; break; fi
  done
fi

have() {
  case "$1" in
    floor|floor-x) return 0 ;;
    zmr) [ -n "$ZMR" ] && [ -x "$ZMR" ] ;;
    rsync-a|rsync-aX) command -v rsync >/dev/null 2>&1 ;;
    cp-a) command -v cp >/dev/null 2>&1 ;;
    rclone) command -v rclone >/dev/null 2>&1 ;;
    unison) command -v unison >/dev/null 2>&1 ;;
    *) return 1 ;;
  esac
}
ALL_TOOLS="floor floor-x zmr rsync-a rsync-aX cp-a rclone unison"
[ -n "$TOOLS" ] || TOOLS=$ALL_TOOLS
tools=()
for t in $TOOLS; do
  if have "$t"; then tools+=("$t"); else log "skipping $t: not installed"; fi
done

# ---- The work folder.
if [ -z "$WORK" ]; then WORK=$(mktemp -d /var/tmp/zmr-bench.XXXXXX); else mkdir -p "$WORK"; fi
WORK=$(cd "$WORK" && pwd)
RES=$WORK/results
mkdir -p "$RES"
: >"$WORK/rclone.conf"
mkdir -p "$WORK/unison"
# The busy scenario's loads: CPU-bound shell loops (no system calls) at the script's own
# priority, on no particular core. They are ended by their process ids, here and on every way out.
busy_pids=()
busy_start() {  # count
  local i
  for ((i = 0; i < $1; i++)); do
    sh -c 'while :; do :; done' </dev/null >/dev/null 2>&1 &
    busy_pids+=($!)
  done
}
busy_stop() {
  [ ${#busy_pids[@]} -gt 0 ] || return 0
  kill "${busy_pids[@]}" 2>/dev/null || true
  wait "${busy_pids[@]}" 2>/dev/null || true
  busy_pids=()
}
cleanup() {
  busy_stop
  if [ "$KEEP" = 1 ]; then log "work folder kept: $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
METRICS=$RES/metrics.tsv
: >"$METRICS"
metric() { printf '%s\t%s\t%s\t%s\t%s\n' "$@" >>"$METRICS"; }  # set scenario tool metric value
note() { log "note: $*"; metric - - - note "$*"; }

# ---- Core sets: every scenario runs on each, all tools in turn, so that the peers of one core
# set run in the same stretch of time. A scenario on N cores is keyed "scenario@N".
core_sets=()
for c in $CORES; do
  case "$c" in
    all) core_sets+=(all) ;;
    '' | *[!0-9]* | 0) log "--cores: '$c' is neither 'all' nor a number of cores"; exit 2 ;;
    *) if [ "$c" -ge "$(nproc)" ]; then note "no run on $c cores: the machine has $(nproc)"
       else core_sets+=("$c"); fi ;;
  esac
done
[ ${#core_sets[@]} -gt 0 ] || core_sets=(all)
scen_key() { if [ "$2" = all ]; then printf '%s' "$1"; else printf '%s@%s' "$1" "$2"; fi; }  # scenario cores
pin() { [ "$1" = all ] || printf 'taskset -c 0-%d ' $(($1 - 1)); }  # cores

# Layout: the source of set S is $WORK/src/S/tree, tool T's destination $WORK/dst/S/T/tree (zmr's
# drives map the two parents).
src_of() { printf '%s/src/%s/tree' "$WORK" "$1"; }
dst_of() { printf '%s/dst/%s/%s/tree' "$WORK" "$1" "$2"; }

# The command that runs tool $2 for set $1 (a shell command line, for hyperfine and the shell).
tool_cmd() {
  local set=$1 tool=$2 src dst
  src=$(src_of "$set")
  dst=$(dst_of "$set" "$tool")
  case "$tool" in
    floor) printf '%q %q %q' "$FLOOR" "$src" "$dst" ;;
    floor-x) printf '%q --xattr %q %q' "$FLOOR" "$src" "$dst" ;;
    zmr)
      local cfg=$WORK/dst/$set/zmr.cfg
      if [ ! -f "$cfg" ]; then
        mkdir -p "$WORK/dst/$set"
        printf 'ScrLvl 4\nLogLvl 0\nPathSrc S:\\tree\nSync yes\nPathDst T:\\tree\n' >"$cfg"
      fi
      printf 'env ZMR_DRIVES=%q %q -cfg %q >/dev/null' "S=$(dirname "$src");T=$(dirname "$dst")" "$ZMR" "$cfg" ;;
    rsync-a) printf 'rsync -a --delete %q/ %q/' "$src" "$dst" ;;
    rsync-aX) printf 'rsync -aX --delete %q/ %q/' "$src" "$dst" ;;
    cp-a) printf 'cp -a %q %q' "$src" "$dst" ;;
    rclone) printf 'rclone sync -q --config %q %q %q' "$WORK/rclone.conf" "$src" "$dst" ;;
    unison) printf 'env UNISON=%q unison %q %q -batch -silent -force %q -times -confirmbigdel=false >/dev/null' \
              "$WORK/unison/$set" "$src" "$dst" "$src" ;;
  esac
}

# Empties tool $2's destination for set $1 (and whatever state the tool keeps about it).
reset_cmd() {
  local set=$1 tool=$2 dst
  dst=$(dst_of "$set" "$tool")
  # Written-back data of earlier runs is flushed first, so no run pays for another's; the tiny
  # check skips that (it measures nothing).
  printf 'rm -rf %q %q && mkdir -p %q && %s' "$dst" "$WORK/unison/$set" "$(dirname "$dst")" \
    "$([ "$TINY" = 1 ] && echo true || echo sync)"
}

prepare_cmd() {  # scenario set tool
  local scen=$1 set=$2 tool=$3
  case "$scen" in
    first|large) reset_cmd "$set" "$tool" ;;
    nochange) printf 'true' ;;
    # The page, dentry and inode caches dropped: the tree as a nightly backup finds it.
    cold) printf 'sync && echo 3 >/proc/sys/vm/drop_caches' ;;
    changed) printf '%q change %q --state %q --pct 1 >/dev/null' "$GEN" "$(src_of "$set")" "$WORK/round.$set" ;;
    # The extra files are written back before the run, as old files in a backup are.
    extra) printf '%q extra %q --pct 1 >/dev/null && %s' "$GEN" "$(dst_of "$set" "$tool")" \
             "$([ "$TINY" = 1 ] && echo true || echo sync)" ;;
  esac
}

# Checks tool $2's copy of set $1 with an independent comparison: contents and structure.
verify() {
  local set=$1 tool=$2 scen=$3
  if diff -rq "$(src_of "$set")" "$(dst_of "$set" "$tool")" >"$RES/diff.$scen.$set.$tool" 2>&1; then
    rm -f "$RES/diff.$scen.$set.$tool"
  else
    log "  !! $tool: destination differs from the source after '$scen' (see $RES/diff.$scen.$set.$tool)"
    metric "$set" "$scen" "$tool" wrong "$(wc -l <"$RES/diff.$scen.$set.$tool")"
  fi
}

# One run under /usr/bin/time: wall time, CPU time (user + system of every thread of the tool
# and of every process it waited for) and peak resident set (KiB) of the largest process.
measure_once() {  # scenario set tool
  local scen=$1 set=$2 tool=$3 secs user sys rss
  bash -c "$(prepare_cmd "$scen" "$set" "$tool")" || log "  !! preparing '$scen' for $tool failed"
  /usr/bin/time -f '%e %U %S %M' -o "$RES/time.tmp" bash -c "exec $(tool_cmd "$set" "$tool")" ||
    { log "  !! $tool failed in '$scen'"; metric "$set" "$scen" "$tool" failed 1; }
  read -r secs user sys rss < <(tail -n 1 "$RES/time.tmp")
  metric "$set" "$scen" "$tool" rss_kib "$rss"
  metric "$set" "$scen" "$tool" once_s "$secs"
  metric "$set" "$scen" "$tool" once_cpu_s "$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')"
  printf '  %-17s %-9s once   %8.3f s  CPU %.2f s\n' "$scen" "$tool" "$secs" \
    "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" >&2
}

# System calls of one no-change run, all processes of the tool counted. strace -c leaves out
# calls that it has no name for (the *xattrat calls of Linux 6.13 in strace 6.1), so the full
# trace is counted instead, per call name, as it is written.
count_syscalls() {  # set tool files
  local set=$1 tool=$2 files=$3 out
  command -v strace >/dev/null 2>&1 || return 0
  out=$RES/strace.$set.$tool
  # strace -f also counts the shell that execs the tool: one execve and a few dozen calls.
  strace -f -qq -o /dev/fd/3 bash -c "exec $(tool_cmd "$set" "$tool")" 3>&1 >/dev/null 2>&1 |
    awk '/resumed>/ || / --- / || / \+\+\+ / { next }
         BEGIN { name["syscall_0x1cf"] = "setxattrat"; name["syscall_0x1d0"] = "getxattrat"
                 name["syscall_0x1d1"] = "listxattrat"; name["syscall_0x1d2"] = "removexattrat" }
         { sub(/^[0-9]+ +/, ""); n = index($0, "(")
           if (n > 1) { k = substr($0, 1, n - 1); if (k in name) k = name[k]; c[k]++; t++ } }
         END { for (k in c) printf "%10d %s\n", c[k], k; printf "%10d total\n", t }' |
    sort -nr >"$out" || true
  local calls
  calls=$(awk '$2 == "total" { print $1 }' "$out")
  [ -n "$calls" ] || return 0
  metric "$set" nochange "$tool" syscalls "$calls"
  metric "$set" nochange "$tool" syscalls_per_file "$(awk -v c="$calls" -v f="$files" 'BEGIN { printf "%.2f", c / f }')"
}

# A scenario key names the scenario, "-busy" when the loads run beside it, and "@N" for N cores.
base_scen() { local s=${1%%@*}; printf '%s' "${s%-busy}"; }  # key

bench() {  # scenario set tool runs warmup [cores]
  local scen=$1 set=$2 tool=$3 runs=$4 warmup=$5 cores=${6:-all} key base
  key=$(scen_key "$scen" "$cores")
  base=$(base_scen "$scen")
  # /usr/bin/time around every run gives the CPU time (user + system of all the tool's threads and
  # of the processes it waited for) and the peak resident set without runs of its own; its cost
  # (one fork and exec) is within the noise. hyperfine's JSON holds only the mean CPU times.
  local per_run=$RES/time.runs status=0
  : >"$per_run"
  case "$scen" in *-busy) busy_start "$BUSY" ;; esac
  hyperfine --style basic -N --runs "$runs" --warmup "$warmup" \
    --prepare "bash -c $(printf '%q' "$(prepare_cmd "$base" "$set" "$tool")")" \
    --export-json "$RES/$key.$set.$tool.json" -n "$tool" \
    "$(pin "$cores")/usr/bin/time -a -o $(printf '%q' "$per_run") -f '%e %U %S %M' bash -c $(printf '%q' "exec $(tool_cmd "$set" "$tool")")" \
    >>"$RES/hyperfine.log" 2>&1 || status=$?
  busy_stop
  if [ "$status" != 0 ]; then
    log "  !! $tool failed in '$key' (see $RES/hyperfine.log)"; rm -f "$RES/$key.$set.$tool.json"
    metric "$set" "$key" "$tool" failed 1; return 0
  fi
  # The warm-up runs come first: the timed runs are the last lines.
  local lines
  lines=$(grep -E '^[0-9.]+ [0-9.]+ [0-9.]+ [0-9]+$' "$per_run" || true)
  metric "$set" "$key" "$tool" rss_kib "$(awk '$4 > m { m = $4 } END { print m + 0 }' <<<"$lines")"
  metric "$set" "$key" "$tool" cpu_s "$(tail -n "$runs" <<<"$lines" | awk '{ printf "%s%.2f", (NR > 1 ? " " : ""), $2 + $3 }')"
  # hyperfine writes one key per line.
  local json=$RES/$key.$set.$tool.json
  field() { sed -n "s/^ *\"$1\": \([0-9.e+-]*\),*$/\1/p" "$json" | head -n 1; }
  printf '  %-17s %-9s median %8.3f s  (min %.3f, max %.3f, %s runs)  CPU median %.2f s\n' "$key" "$tool" \
    "$(field median)" "$(field min)" "$(field max)" "$runs" \
    "$(tail -n "$runs" <<<"$lines" | awk '{ print $2 + $3 }' | sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')" >&2
}

runs_in() { case " $SCENARIOS " in *" $1 "*) return 0 ;; esac; return 1; }

# ---- The machine.
{
  echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores," \
       "$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)," \
       "kernel $(uname -r), $(findmnt -no FSTYPE -T "$WORK" 2>/dev/null || echo '?') at $WORK" \
       "($(findmnt -no OPTIONS -T "$WORK" 2>/dev/null | tr ',' '\n' | grep -xE 'discard|nobarrier|noatime|relatime|data=.*|journal.*' | paste -sd, - || true))"
  echo "tools: $({ rsync --version 2>/dev/null | head -1 | awk '{print "rsync", $3}'
                  cp --version | head -1
                  rclone version 2>/dev/null | head -1
                  unison -version 2>/dev/null
                  hyperfine --version; } | paste -sd, - | sed 's/,/, /g')"
  case " ${tools[*]} " in
    *" zmr "*) echo "zmr: $ZMR ($(cd "$repo" && git log -1 --format='%h %cd' --date=iso 2>/dev/null || echo '?'))" ;;
    *) echo "zmr: not run" ;;
  esac
  echo "core sets: ${core_sets[*]}"
} | tee "$RES/machine.txt" >&2

# Whether COPIES trees of FILES small files in DIRS directories fit on the work folder's file
# system with a quarter of its free room and inodes left: a file of 0 to 8 KiB takes 6 KiB on the
# disk on average (4 KiB blocks), counted as 7, a directory 4 KiB. A file system that counts no
# inodes (btrfs) shows 0 of them and is judged by its room alone.
room_for() {  # files dirs copies
  local need_kib=$((($1 * 7 + $2 * 4) * $3)) need_inodes=$((($1 + $2) * $3)) kib inodes total
  kib=$(df -Pk "$WORK" | awk 'NR == 2 { print $4 }')
  read -r total inodes < <(df -Pi "$WORK" | awk 'NR == 2 { print $2, $4 }')
  if [ $((need_kib)) -gt $((kib * 3 / 4)) ]; then
    log "$3 trees of $1 files need about $((need_kib / 1024)) MiB and a quarter of the room left;" \
        "$WORK has $((kib / 1024)) MiB free"
    return 1
  fi
  if [ "${total:-0}" != 0 ] && [ "$need_inodes" -gt $((inodes * 3 / 4)) ]; then
    log "$3 trees of $1 files need $need_inodes inodes; $WORK has $inodes free"
    return 1
  fi
}

# ---- Many small files: every scenario, every tool.
small_scen=""
for s in first nochange first-busy nochange-busy cold changed extra; do
  case "$s" in *-busy) runs_in busy ;; *) runs_in "$s" ;; esac && small_scen+=" $s"
done
if [ "$BUSY" = 0 ] && runs_in busy; then
  note "no busy scenario: --busy 0"
  small_scen=${small_scen// first-busy/}; small_scen=${small_scen// nochange-busy/}
fi
# The cold scenario needs the right to drop the caches (root, and a /proc that lets it).
case " $small_scen " in
  *" cold "*)
    if [ "$(id -u)" != 0 ] || [ ! -w /proc/sys/vm/drop_caches ] ||
       ! bash -c 'sync && echo 3 >/proc/sys/vm/drop_caches' 2>/dev/null; then
      note "no cold-cache run: this machine does not let $(id -un) drop the caches (/proc/sys/vm/drop_caches)"
      small_scen=${small_scen/ cold/}
    fi ;;
esac
# The source and every tool's destination stand side by side.
if [ -n "$small_scen" ] && ! room_for "$FILES" "$DIRS" $((${#tools[@]} + 1)); then
  log "not enough room for the many-small-files tree: use --work on a larger file system or fewer --files"
  exit 2
fi
if [ -n "$small_scen" ]; then
  log "generating $FILES files in $DIRS directories ($EA_PCT% with an EA)"
  "$GEN" tree "$(src_of small)" --files "$FILES" --dirs "$DIRS" --ea-pct "$EA_PCT" >&2
  metric small - - files "$FILES"
  case "$small_scen" in *-busy*) metric small - - busy "$BUSY" ;; esac
  for scen in $small_scen; do
    for cores in "${core_sets[@]}"; do
      log "scenario $scen, $FILES files, cores: $cores$(case "$scen" in *-busy) echo ", $BUSY busy loops beside" ;; esac)"
      base=$(base_scen "$scen")
      for tool in "${tools[@]}"; do
        [ "$tool" = cp-a ] && [ "$base" != first ] && continue
        # Each scenario starts from a destination that the tool itself brought up to date.
        if [ "$base" != first ]; then
          [ -d "$(dst_of small "$tool")" ] || bash -c "$(reset_cmd small "$tool") && $(tool_cmd small "$tool")" || true
          case "$base" in nochange | cold) ;; *) bash -c "$(tool_cmd small "$tool")" || true ;; esac
        fi
        bench "$scen" small "$tool" "$RUNS" "$WARMUP" "$cores"
        verify small "$tool" "$(scen_key "$scen" "$cores")"
        # The calls do not depend on the cores: counted once.
        [ "$scen" = nochange ] && [ "$cores" = "${core_sets[0]}" ] && count_syscalls small "$tool" "$FILES"
      done
    done
  done
  # No later part uses the tree: its room goes to the growth table's.
  rm -rf "$(src_of small)" "$WORK/dst/small"
fi

# ---- Large files: the first copy.
if runs_in large && [ "$LARGE_MIB" -gt 0 ] && [ "$LARGE_COUNT" -gt 0 ]; then
  avail_mib=$(df -Pm "$WORK" | awk 'NR == 2 { print $4 }')
  # The source, one destination at a time, and a quarter of the disk's room left free.
  while [ $((LARGE_MIB * LARGE_COUNT * 2)) -gt $((avail_mib * 3 / 4)) ] && [ "$LARGE_MIB" -gt 16 ]; do
    LARGE_MIB=$((LARGE_MIB / 2))
  done
  log "scenario large, $LARGE_COUNT files of $LARGE_MIB MiB"
  "$GEN" large "$(src_of large)" --count "$LARGE_COUNT" --mib "$LARGE_MIB" >&2
  metric large - - files "$LARGE_COUNT"
  metric large - - mib "$LARGE_MIB"
  for cores in "${core_sets[@]}"; do
    for tool in "${tools[@]}"; do
      [ "$tool" = unison ] && continue  # it hashes every new file first: not a copy tool
      bench large large "$tool" "$RUNS" "$WARMUP" "$cores"
      verify large "$tool" "$(scen_key large "$cores")"
      rm -rf "$(dst_of large "$tool")"
    done
  done
  rm -rf "$(src_of large)"
fi

# ---- Growth: time, peak memory and system calls as the tree grows.
growth_tools=()
for t in floor-x zmr rclone rsync-a rsync-aX cp-a; do
  for u in "${tools[@]}"; do [ "$t" = "$u" ] && growth_tools+=("$t"); done
done
for n in $GROWTH; do
  set=g$n
  # The source and one destination at a time.
  if ! room_for "$n" $((n / 20 > 0 ? n / 20 : 1)) 2; then
    note "growth: no run at $n files: not enough room on $WORK"
    continue
  fi
  log "growth: $n files"
  "$GEN" tree "$(src_of "$set")" --files "$n" --ea-pct "$EA_PCT" >&2
  metric "$set" - - files "$n"
  for tool in "${growth_tools[@]}"; do
    measure_once first "$set" "$tool"
    verify "$set" "$tool" first
    # cp -a has no run that finds nothing to do: only its first copy is timed.
    if [ "$tool" != cp-a ]; then
      bench nochange "$set" "$tool" "$GROWTH_RUNS" 1
      count_syscalls "$set" "$tool" "$n"
    fi
    rm -rf "$(dst_of "$set" "$tool")"
  done
  rm -rf "$(src_of "$set")" "$WORK/dst/$set"
done

# ---- The chart, then the summary (which names the chart or why there is none).
if [ "$CHART" = 1 ]; then
  if py=$(plot_python); then
    "$py" "$here/chart.py" "$RES" "$RES/chart.png" >&2 || note "the chart could not be drawn"
  else
    note "no chart: no python3 with matplotlib (apt-get install python3-matplotlib)"
  fi
fi
python3 "$here/summary.py" "$RES" | tee "$RES/summary.md"
if [ "$KEEP" = 1 ]; then log "results in $RES"; fi
# The benchmark fails when zmr or the floor fails or leaves a wrong copy; a peer's trouble is
# only reported.
if grep -qE $'\t(zmr|floor|floor-x)\t(wrong|failed)\t' "$METRICS"; then
  log "zmr or the floor failed or left a destination that differs from its source"
  exit 1
fi
