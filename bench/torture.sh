#!/usr/bin/env bash
# Kill and signal loops against the optimised zmr on a generated tree, for a given time, judged by
# an independent comparison of the source and the backup (bench/torture.py tells the rounds).
#   bench/torture.sh --seconds 25            # the short setting that CI runs
#   bench/torture.sh --seconds 600 --files 20000
#   bench/torture.sh --loops kill --seed 7   # one kind of round, a given sequence
#   bench/torture.sh --extra 'CMD'           # CMD as a round of its own (repeatable); it gets
#                                            # TORTURE_ZMR, TORTURE_CFG, TORTURE_SRC, TORTURE_DST
#                                            # and ZMR_DRIVES, and fails the round by its status
# Other options: --zmr PATH (default build/bench/zmr, else build/release/zmr), --files N,
# --work DIR, --keep. Needs root (owners, trusted xattrs). Ends with status 1 on a difference.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
ZMR=""
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --zmr) ZMR=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) args+=("$1"); shift ;;
  esac
done
BUILD=$repo/build/bench
if [ ! -x "$BUILD/bench/zmr_bench_gen" ] || [ -z "$ZMR" ]; then
  if [ ! -f "$BUILD/CMakeCache.txt" ]; then (cd "$repo" && cmake --preset bench >/dev/null); fi
  (cd "$repo" && cmake --build --preset bench >/dev/null)
fi
if [ -z "$ZMR" ]; then
  for z in "$BUILD/zmr" "$repo/build/release/zmr"; do
    if [ -x "$z" ]; then ZMR=$z; break; fi
  done
fi
exec python3 "$repo/bench/torture.py" --zmr "$ZMR" --gen "$BUILD/bench/zmr_bench_gen" "${args[@]}"
