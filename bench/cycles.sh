#!/usr/bin/env bash
# Counts the user-space cycles and instructions of two builds of a program on
# one log, interleaved, with the same arguments (perf stat cycles:u and
# instructions:u); prints the medians and their ratios.  Both streams go to
# files.  On a shared machine the wall time of a run moves by several per
# cent with the others' load; the process's own cycles move far less, and
# its instructions not at all.  See bench/README.md.
#
#   bench/cycles.sh [--runs N] [--cpus LIST] LOG OLD NEW [ARGS...]
set -euo pipefail
RUNS=21 CPUS=0
usage() { echo "usage: bench/cycles.sh [--runs N] [--cpus LIST] LOG OLD NEW [ARGS...]" >&2; exit 2; }
while [[ $# -gt 0 && $1 == --* ]]; do
    case $1 in
        --runs) RUNS=${2:?}; shift ;;
        --cpus) CPUS=${2:?}; shift ;;
        *) usage ;;
    esac
    shift
done
[[ $# -ge 3 ]] || usage
log=$1 old=$2 new=$3
shift 3
command -v perf >/dev/null || { echo "bench/cycles.sh: needs perf (Debian package linux-perf)" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
one() {  # one run of $1 (named $2) with the arguments behind; prints "cycles instructions"
    local program=$1 name=$2
    shift 2
    perf stat -x, -o "$out/$name.stat" -e cycles:u,instructions:u \
        taskset -c "$CPUS" "$program" "$log" "$@" > "$out/$name.out" 2> "$out/$name.err" || true
    awk -F, '/cycles:u/ { c = $1 } /instructions:u/ { i = $1 } END { print c, i }' "$out/$name.stat"
}

# A machine without hardware counters for perf (a VM that shows none) would
# give zeros: say so instead.
perf stat -x, -e cycles:u true 2>&1 >/dev/null | grep -q '^[0-9]' || {
    echo "bench/cycles.sh: perf has no hardware cycle counter here (perf stat -e cycles:u: not supported); use bench/compare.sh" >&2
    exit 1
}
cat "$log" > /dev/null
cyc_old=() ins_old=() cyc_new=() ins_new=()
for (( r = 0; r < RUNS; r++ )); do
    read -r c i < <(one "$old" old "$@"); cyc_old+=("$c") ins_old+=("$i")
    read -r c i < <(one "$new" new "$@"); cyc_new+=("$c") ins_new+=("$i")
done
co=$(printf '%s\n' "${cyc_old[@]}" | median) cn=$(printf '%s\n' "${cyc_new[@]}" | median)
io=$(printf '%s\n' "${ins_old[@]}" | median) inew=$(printf '%s\n' "${ins_new[@]}" | median)
same=yes
cmp -s "$out/old.out" "$out/new.out" && cmp -s "$out/old.err" "$out/new.err" || same=NO
awk -v co="$co" -v cn="$cn" -v io="$io" -v inew="$inew" -v s="$same" -v runs="$RUNS" -v cpus="$CPUS" 'BEGIN {
    printf "cpus %s, medians of %d interleaved runs: cycles old %d new %d, new / old %.3f; instructions old %d new %d, new / old %.3f; both streams identical: %s\n",
           cpus, runs, co, cn, cn / co, io, inew, inew / io, s }'
