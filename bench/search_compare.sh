#!/usr/bin/env bash
# Times the piece search of two builds of search_bench side by side on one
# CPU: the two take turns, RUNS times each, every run ROUNDS rounds of one
# vector level; prints the median over the runs of each one's median round
# and of its fastest round, and their ratios (old / new, above 1: NEW is
# faster).  The runs' rows go to OUT.  See bench/README.md.
#
#   bench/search_compare.sh [--runs N] [--rounds N] [--cpu C] [--out FILE] OLD NEW LOG [SEARCH_BENCH ARGS...]
#
# SEARCH_BENCH ARGS are options such as --level avx2 (the default) or --scan.
set -euo pipefail
RUNS=7 ROUNDS=101 CPU=0 OUT=
usage() { echo "usage: bench/search_compare.sh [--runs N] [--rounds N] [--cpu C] [--out FILE] OLD NEW LOG [ARGS...]" >&2; exit 2; }
while [[ $# -gt 0 && $1 == --* ]]; do
    case $1 in
        --runs) RUNS=${2:?}; shift ;;
        --rounds) ROUNDS=${2:?}; shift ;;
        --cpu) CPU=${2:?}; shift ;;
        --out) OUT=${2:?}; shift ;;
        *) usage ;;
    esac
    shift
done
[[ $# -ge 3 ]] || usage
old=$1 new=$2 log=$3
shift 3
args=("$@")
[[ " ${args[*]} " == *" --level "* ]] || args+=(--level avx2)
[[ -n $OUT ]] || OUT=$(mktemp)
: > "$OUT"

row() {  # one run of $1; appends its row to OUT and prints "median fastest"
    local line
    line=$(taskset -c "$CPU" "$1" "${args[@]}" "$log" "$ROUNDS" | tail -n 1)
    echo "$1 $line" >> "$OUT"
    awk -F'|' '{ print $3 + 0, $6 + 0 }' <<< "$line"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
om=() of=() nm=() nf=()
for (( r = 0; r < RUNS; r++ )); do
    read -r m f < <(row "$old"); om+=("$m") of+=("$f")
    read -r m f < <(row "$new"); nm+=("$m") nf+=("$f")
done
a=$(printf '%s\n' "${om[@]}" | median) b=$(printf '%s\n' "${nm[@]}" | median)
c=$(printf '%s\n' "${of[@]}" | median) e=$(printf '%s\n' "${nf[@]}" | median)
awk -v a="$a" -v b="$b" -v c="$c" -v e="$e" -v runs="$RUNS" -v cpu="$CPU" -v name="$(basename "$log")" -v args="${args[*]}" 'BEGIN {
    printf "%s %s, CPU %s, %d runs each: median round old %.3f ms, new %.3f ms, old / new %.2f; fastest round old %.3f ms, new %.3f ms, old / new %.2f\n",
           name, args, cpu, runs, a, b, a / b, c, e, c / e }'
