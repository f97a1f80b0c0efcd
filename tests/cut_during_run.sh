#!/usr/bin/env bash
# A log cut to its first 1000 bytes while mtallyp reads it (a rotation by
# copy and truncate): for each delay and CPU set, a fresh copy of LOG is
# read, and truncated that many milliseconds after the start.  Each run must
# end in one of three ways, never by a signal:
#   status 1, "Unable to read FILE" alone on the error stream, and a report
#     of what came before the cut: no area that the whole log lacks, none
#     with more than the whole log's count, a total no larger;
#   status 0, nothing on the error stream, and the report of the whole log
#     (the run was past the cut) or of its first 1000 bytes (it opened the
#     file after the cut).
# Not a CTest test: the outcome depends on timing (every outcome above is
# right), and each run copies LOG.  Prints each run's outcome.
#
# usage: tests/cut_during_run.sh [--build DIR] [--dir DIR] [--delays "MS..."] [--cpus "SET..."] LOG
#   --build DIR   where mtallyp is (default build/release)
#   --dir DIR     where the copies go (default /dev/shm, else /tmp): the
#                 same kind of file system as the log's, for a like timing
#   --delays      milliseconds (default "5 10 20 40")
#   --cpus        taskset lists, "all" for none (default "0 all")
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build/release dir=/dev/shm delays="5 10 20 40" cpus="0 all"
[[ -d $dir && -w $dir ]] || dir=/tmp
while [[ $# -gt 1 ]]; do
    case $1 in
        --build) build=$2 ;;
        --dir) dir=$2 ;;
        --delays) delays=$2 ;;
        --cpus) cpus=$2 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
done
[[ $# -eq 1 && -f $1 ]] || { echo "usage: tests/cut_during_run.sh [options] LOG" >&2; exit 2; }
log=$1 mtallyp=$build/mtallyp
[[ -x $mtallyp ]] || { echo "no $mtallyp" >&2; exit 2; }

work=$(mktemp -d "$dir/cut.XXXXXX")
trap 'rm -rf "$work"' EXIT
copy=$work/log
"$mtallyp" "$log" -t > "$work/whole.out"
head -c 1000 "$log" > "$copy"
"$mtallyp" "$copy" -t > "$work/head.out"

# The area lines of a report (every line but the total) as "NAME COUNT".
areas() { sed -e '$d' -e '/^$/d' "$1" | sed -E 's/\.+ *(-?[0-9]+)$/ \1/'; }
total() { tail -n 1 "$1" | grep -oE -- '-?[0-9]+$'; }
# Whether report $1 is one of a prefix of the log that report $2 is of.
prefix_of() {
    [[ $(total "$1") -le $(total "$2") ]] || return 1
    awk 'NR == FNR { whole[$1] = $2; next } !($1 in whole) || $2 > whole[$1] { bad = 1 } END { exit bad }' \
        <(areas "$2") <(areas "$1")
}

failed=0
for set in $cpus; do
    pre=()
    [[ $set != all ]] && pre=(taskset -c "$set")
    for ms in $delays; do
        cp "$log" "$copy"
        status=0
        "${pre[@]}" "$mtallyp" "$copy" -t > "$work/out" 2> "$work/err" & pid=$!
        sleep "$(awk -v ms="$ms" 'BEGIN { printf "%.3f", ms / 1000 }')"
        truncate -s 1000 "$copy"
        wait "$pid" || status=$?
        outcome="status $status"
        ok=0
        if (( status == 1 )); then
            [[ $(cat "$work/err") == "Unable to read $copy" ]] && prefix_of "$work/out" "$work/whole.out" && ok=1
            outcome+=", cut: $(sed '$!d' "$work/out")"
        elif (( status == 0 )) && [[ ! -s $work/err ]]; then
            if cmp -s "$work/out" "$work/whole.out"; then ok=1 outcome+=", the whole log"
            elif cmp -s "$work/out" "$work/head.out"; then ok=1 outcome+=", its first 1000 bytes"
            fi
        elif (( status > 128 )); then
            outcome+=" (signal $((status - 128)))"
        fi
        if (( ok )); then echo "ok    CPUs $set, cut at $ms ms: $outcome"
        else echo "FAIL  CPUs $set, cut at $ms ms: $outcome; stderr: $(head -c 200 "$work/err")"; failed=1
        fi
    done
done
exit $failed
