#!/usr/bin/env bash
# Times two builds of a program side by side on one log, interleaved, with
# the same arguments; prints the median of each and their ratio.  Both
# streams go to files.  See bench/README.md.
#
#   bench/compare.sh [--runs N] [--cold] [--cpus LIST] LOG OLD NEW [ARGS...]
#
# --cold evicts LOG from the page cache before every run (dd iflag=nocache);
# --cpus runs both under taskset -c LIST.
set -euo pipefail
RUNS=5 COLD=0 PRE=()
while [[ $# -gt 0 && $1 == --* ]]; do
    case $1 in
        --runs) RUNS=${2:?}; shift ;;
        --cold) COLD=1 ;;
        --cpus) PRE=(taskset -c "${2:?}"); shift ;;
        *) echo "usage: bench/compare.sh [--runs N] [--cold] [--cpus LIST] LOG OLD NEW [ARGS...]" >&2; exit 2 ;;
    esac
    shift
done
[[ $# -ge 3 ]] || { echo "usage: bench/compare.sh [--runs N] [--cold] [--cpus LIST] LOG OLD NEW [ARGS...]" >&2; exit 2; }
log=$1 old=$2 new=$3
shift 3
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
one() {  # one timed run of $1 with the arguments behind $2 into out/$2.*; prints microseconds
    local t0 t1 program=$1 name=$2
    shift 2
    if (( COLD )); then dd if="$log" iflag=nocache count=0 status=none; fi
    t0=$EPOCHREALTIME
    "${PRE[@]}" "$program" "$log" "$@" > "$out/$name.out" 2> "$out/$name.err" || true
    t1=$EPOCHREALTIME
    echo $(( ${t1/./} - ${t0/./} ))
}

cat "$log" > /dev/null
times_old=() times_new=()
for (( r = 0; r < RUNS; r++ )); do
    times_old+=("$(one "$old" old "$@")")
    times_new+=("$(one "$new" new "$@")")
done
m_old=$(printf '%s\n' "${times_old[@]}" | median)
m_new=$(printf '%s\n' "${times_new[@]}" | median)
same=yes
cmp -s "$out/old.out" "$out/new.out" && cmp -s "$out/old.err" "$out/new.err" || same=NO
awk -v o="$m_old" -v n="$m_new" -v s="$same" -v runs="$RUNS" 'BEGIN {
    printf "old %.3f s, new %.3f s (medians of %d interleaved runs); old / new %.2f; both streams identical: %s\n",
           o / 1e6, n / 1e6, runs, o / n, s }'
