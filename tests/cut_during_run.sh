#!/usr/bin/env bash
# A log cut to its first 1000 bytes while mtallyp reads it (a rotation by
# copy and truncate): for each delay and CPU set, a fresh copy of LOG is
# read, and truncated that many milliseconds after the start.  Each run must
# end in one of three ways, never by a signal:
#   status 1, "Unable to read FILE" alone on the error stream, and, byte for
#     byte, the report of a prefix of the log that ends behind a newline;
#   status 0, nothing on the error stream, and the report of the whole log
#     (the run was past the cut) or of its first 1000 bytes (it opened the
#     file after the cut).
# Not a CTest test: the outcome depends on timing (every outcome above is
# right), and each run copies LOG.  Prints each run's outcome.
#
# The prefix is found by bisection over the log's lines, each tried prefix
# read in order from a pipe: the report's message total and number of
# areas, which never fall as lines are added where no count is negative and
# the total stays below 2^31 (a loggen log of 1 GiB has about 10^9), point
# to the shortest prefix that reaches them; every longer prefix with the
# same two numbers adds only lines that change nothing.  The report is
# right only when it is that prefix's, byte for byte.  On a log where those
# numbers do fall, a right report may be refused; a wrong one never passes.
#
# usage: tests/cut_during_run.sh [--build DIR] [--dir DIR] [--delays "MS..."] [--cpus "SET..."] LOG
#        tests/cut_during_run.sh [--build DIR] [--dir DIR] --judge STATUS OUT ERR LOG
#   --build DIR   where mtallyp is (default build/release)
#   --dir DIR     where the copies go (default /dev/shm, else /tmp): the
#                 same kind of file system as the log's, for a like timing
#   --delays      milliseconds (default "5 10 20 40")
#   --cpus        taskset lists, "all" for none (default "0 all")
#   --judge       no runs: judges one, that ended with STATUS, wrote OUT and
#                 ERR, and read LOG (ERR names LOG); exits 0 when it is right
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build/release dir=/dev/shm delays="5 10 20 40" cpus="0 all" judge=()
[[ -d $dir && -w $dir ]] || dir=/tmp
while [[ $# -gt 1 ]]; do
    case $1 in
        --build) build=$2 ;;
        --dir) dir=$2 ;;
        --delays) delays=$2 ;;
        --cpus) cpus=$2 ;;
        --judge) (( $# > 4 )) || break; judge=("$2" "$3" "$4"); shift 2 ;;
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
lines=$(wc -l < "$log")

# The report of the log's first $1 lines, read in order.
report_of_lines() { head -n "$1" "$log" | "$mtallyp" /dev/stdin -t; }
# A report's message total and number of areas, from its last line
# ("Total N messages in M areas"), as "N M"; "-1 -1" for none.
key() {
    tail -n 1 "$1" | sed -nE 's/^Total (-?[0-9]+) messages in ([0-9]+) areas$/\1 \2/p' | grep . || echo "-1 -1"
}
# Whether the key "N M" $1 is below the key $2 (the total first).
below() {
    local a b
    read -ra a <<< "$1"
    read -ra b <<< "$2"
    (( a[0] < b[0] || (a[0] == b[0] && a[1] < b[1]) ))
}
# Whether report $1 is, byte for byte, that of a prefix of the log ending
# behind a newline; the prefix's lines are then in $work/lines.
prefix_of_log() {
    local want lo=0 hi=$lines mid
    want=$(key "$1")
    # The shortest prefix whose key is not below the report's.
    while (( lo < hi )); do
        mid=$(( (lo + hi) / 2 ))
        report_of_lines "$mid" > "$work/try.out"
        if below "$(key "$work/try.out")" "$want"; then lo=$((mid + 1)); else hi=$mid; fi
    done
    echo "$lo" > "$work/lines"
    report_of_lines "$lo" > "$work/try.out"
    cmp -s "$work/try.out" "$1"
}
# Judges a run that ended with status $1, wrote $2 and $3 and read the
# file named $4; prints the outcome, and returns 0 when it is right.
judge() {
    local status=$1 out=$2 err=$3 name=$4 outcome="status $1" ok=1
    if (( status == 1 )); then
        printf 'Unable to read %s\n' "$name" | cmp -s - "$err" || ok=0 outcome+=", not the one message"
        if prefix_of_log "$out"; then outcome+=", cut: the first $(cat "$work/lines") lines"
        else ok=0 outcome+=", no prefix's report: $(sed '$!d' "$out")"
        fi
    elif (( status == 0 )) && [[ ! -s $err ]]; then
        if cmp -s "$out" "$work/whole.out"; then outcome+=", the whole log"
        elif cmp -s "$out" "$work/head.out"; then outcome+=", its first 1000 bytes"
        else ok=0 outcome+=", neither the whole log's report nor its first 1000 bytes'"
        fi
    else
        ok=0
        if (( status > 128 )); then outcome+=" (signal $((status - 128)))"
        elif (( status == 0 )); then outcome+=", a message on the error stream"
        fi
    fi
    echo "$outcome"
    (( ok ))
}

if (( ${#judge[@]} )); then
    if outcome=$(judge "${judge[0]}" "${judge[1]}" "${judge[2]}" "$log"); then echo "ok    $outcome"; exit 0; fi
    echo "FAIL  $outcome"
    exit 1
fi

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
        if outcome=$(judge "$status" "$work/out" "$work/err" "$copy"); then
            echo "ok    CPUs $set, cut at $ms ms: $outcome"
        else
            echo "FAIL  CPUs $set, cut at $ms ms: $outcome; stderr: $(head -c 200 "$work/err")"
            failed=1
        fi
    done
done
exit $failed
