#!/usr/bin/env bash
# Times two builds of a program side by side on one log, interleaved, with
# the same arguments; prints the median of each and their ratio, and
# whether both printed the same bytes on both streams.  See bench/README.md.
#
#   bench/compare.sh [--runs N] [--cold] [--cpus LIST] LOG OLD NEW [ARGS...]
#
# --cold evicts LOG from the page cache before every run (dd iflag=nocache);
# --cpus runs both under taskset -c LIST.  hyperfine times each run (no
# shell in between), one round of OLD then NEW at a time, so that both see
# the same machine; the reports of the timed runs go to a file.
set -euo pipefail
BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=lib.sh
. "$BENCH_DIR/lib.sh"
RUNS=5 COLD=0 PRE=()
usage() { echo "usage: bench/compare.sh [--runs N] [--cold] [--cpus LIST] LOG OLD NEW [ARGS...]" >&2; exit 2; }
while [[ $# -gt 0 && $1 == --* ]]; do
    case $1 in
        --runs) RUNS=${2:?}; shift ;;
        --cold) COLD=1 ;;
        --cpus) PRE=(taskset -c "${2:?}"); shift ;;
        *) usage ;;
    esac
    shift
done
[[ $# -ge 3 ]] || usage
[[ $RUNS =~ ^[1-9][0-9]*$ ]] || die "bad number of runs: $RUNS"
need hyperfine hyperfine
need jq jq
log=$1 old=$2 new=$3
shift 3
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
old=$(settled_copy "$old" "$out" old.program) new=$(settled_copy "$new" "$out" new.program)

# The byte check: one run of each, untimed, each stream to its file.
"${PRE[@]}" "$old" "$log" "$@" > "$out/old.out" 2> "$out/old.err" || true
"${PRE[@]}" "$new" "$log" "$@" > "$out/new.out" 2> "$out/new.err" || true
same=yes
cmp -s "$out/old.out" "$out/new.out" && cmp -s "$out/old.err" "$out/new.err" || same=NO

prepare=
(( COLD )) && prepare="dd if=$(printf %q "$log") iflag=nocache count=0 status=none"
command_old=$(printf '%q ' "${PRE[@]}" "$old" "$log" "$@")
command_new=$(printf '%q ' "${PRE[@]}" "$new" "$log" "$@")
cat "$log" > /dev/null
times_old=() times_new=()
for (( r = 0; r < RUNS; r++ )); do
    hyperfine_round "$out/round.json" "$out/timed.out" "$prepare" "$command_old" "$command_new"
    times_old+=("$(hyperfine_us "$out/round.json" 0)")
    times_new+=("$(hyperfine_us "$out/round.json" 1)")
done
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
m_old=$(printf '%s\n' "${times_old[@]}" | median)
m_new=$(printf '%s\n' "${times_new[@]}" | median)
awk -v o="$m_old" -v n="$m_new" -v s="$same" -v runs="$RUNS" 'BEGIN {
    printf "old %.3f s, new %.3f s (medians of %d interleaved runs); old / new %.2f; both streams identical: %s\n",
           o / 1e6, n / 1e6, runs, o / n, s }'
