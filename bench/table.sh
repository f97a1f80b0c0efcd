#!/usr/bin/env bash
# The speed table: mtallyp (and mtallyd on the 300-area log) on the 1 GiB
# logs, each run paired in the same loop with the floor (bench/floor: every
# byte read once with pread and looked at, on as many threads as the CPU set
# has) and with `cat FILE > /dev/null`, at every CPU, on two CPUs and on one;
# medians and ratios to the floor and to cat, peak memory, the load of the
# machine beside each row.  The case cold300 drops the page cache before
# every run (as root; it says it skipped otherwise).  See bench/README.md.
#
#   bench/table.sh [--runs N] [--cases LIST] [--cpus LIST] [--size SIZE] [--data DIR] [BUILD_DIR]
#
# BUILD_DIR (default build/release) holds mtallyp and mtallyd, and
# bench/loggen unless the logs are there already; the logs are made once and
# kept in BUILD_DIR/bench-data, or DIR.
set -euo pipefail
export LC_ALL=C

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=lib.sh
. "$BENCH_DIR/lib.sh"

usage() {
    cat <<EOF
usage: bench/table.sh [--runs N] [--cases LIST] [--cpus LIST] [--size SIZE] [--data DIR] [BUILD_DIR]
  --runs N      paired runs per case and CPU set; the median is shown (default 7)
  --cases LIST  comma-separated, from: $ALL_CASES (default: all)
  --cpus LIST   CPU sets separated by '/', 'all' for no taskset (default: all/0,1/0)
  --size SIZE   size of the logs (default 1G; e.g. 64M for a try)
  --data DIR    where the logs are kept and the reports go (default BUILD_DIR/bench-data)
EOF
}

ALL_CASES="lf300,cold300,crlf300,allcounted,nonl,nul,cr,ctrlz"
RUNS=7 CASES=$ALL_CASES CPU_SETS="all/0,1/0" SIZE=1G BUILD=$ROOT_DIR/build/release DATA=""
while [[ $# -gt 0 ]]; do
    case $1 in
        --runs) RUNS=${2:?}; shift ;;
        --cases) CASES=${2:?}; shift ;;
        --cpus) CPU_SETS=${2:?}; shift ;;
        --size) SIZE=${2:?}; shift ;;
        --data) DATA=${2:?}; shift ;;
        -h|--help) usage; exit 0 ;;
        -*) usage >&2; exit 2 ;;
        *) BUILD=$1 ;;
    esac
    shift
done
[[ $RUNS =~ ^[1-9][0-9]*$ ]] || die "bad number of runs: $RUNS"
BUILD=$(cd "$BUILD" && pwd)
MTALLYP=$BUILD/mtallyp MTALLYD=$BUILD/mtallyd LOGGEN=$BUILD/bench/loggen FLOOR=$BUILD/bench/floor
[[ -x $LOGGEN ]] || LOGGEN=$ROOT_DIR/build/release/bench/loggen
[[ -x $FLOOR ]] || FLOOR=$ROOT_DIR/build/release/bench/floor
check_binaries
[[ -x $FLOOR ]] || die "$FLOOR is missing (cmake --build --preset release --target floor)"
need /usr/bin/time time
need mawk mawk
DATA=${DATA:-$BUILD/bench-data}
OUTS=$DATA/out
mkdir -p "$OUTS"
DATA=$(cd "$DATA" && pwd) OUTS=$DATA/out
GEN=$("$LOGGEN" --version | tr -d ' ')
BIG=$(to_bytes "$SIZE")

# case_file CASE: sets FILE (made if missing) and DESC.
case_file() {
    local base=$DATA/$GEN-a300-lf-$BIG.log
    gen_file "$base" --size "$BIG" --areas 300
    case $1 in
        lf300) FILE=$base DESC="300 areas, 20% of lines counted" ;;
        cold300) FILE=$base DESC="the 300-area log, the page cache dropped before every run" ;;
        crlf300) FILE=$DATA/$GEN-a300-crlf-$BIG.log DESC="the 300-area log with CR LF line ends"
              gen_file "$FILE" --size "$BIG" --areas 300 --crlf ;;
        allcounted) FILE=$DATA/$GEN-a300-all-$BIG.log DESC="300 areas, every line counted"
                    gen_file "$FILE" --size "$BIG" --areas 300 --counted-pct 100 ;;
        nonl)  FILE=$DATA/$GEN-nonl-$BIG.log DESC="the 300-area log, every newline a blank"
               derive_file "$FILE" tr '\n' ' ' < "$base" ;;
        nul)   FILE=$DATA/$GEN-nul-$BIG.log DESC="zero bytes only"
               derive_file "$FILE" head -c "$BIG" /dev/zero ;;
        cr)    FILE=$DATA/$GEN-cr-$BIG.log DESC="carriage returns only"
               derive_file "$FILE" sh -c "head -c $BIG /dev/zero | tr '\\0' '\\r'" ;;
        ctrlz) FILE=$DATA/$GEN-ctrlz-$BIG.log DESC="the 300-area log, every blank a Ctrl-Z"
               derive_file "$FILE" tr ' ' '\032' < "$base" ;;
        *) die "unknown case $1 (known: $ALL_CASES)" ;;
    esac
}

# cpu_count CPUS: how many CPUs the set has.
cpu_count() { if [[ $1 == all ]]; then nproc; else taskset -c "$1" nproc; fi; }

# one TOOL CPUS: one timed run into OUTS; sets US (wall microseconds) and KB
# (peak resident KiB).  For cold300 the page cache is dropped first.
one() {
    local tool=$1 cpus=$2 out pre=() cmd t0 t1
    [[ $cpus != all ]] && pre=(taskset -c "$cpus")
    case $tool in
        cat) cmd=(cat "$FILE"); out=/dev/null ;;  # the read limit
        floor) cmd=("$FLOOR" --threads "$(cpu_count "$cpus")" "$FILE"); out=$OUTS/$CASE.${cpus//,/+}.floor.txt ;;
        *) cmd=("$BUILD/$tool" "$FILE" -t); out=$OUTS/$CASE.${cpus//,/+}.$tool.txt ;;
    esac
    [[ $CASE == cold300 ]] && { sync; echo 3 > /proc/sys/vm/drop_caches; }
    t0=$EPOCHREALTIME
    /usr/bin/time -f %M -o "$OUTS/.rss" "${pre[@]}" "${cmd[@]}" > "$out" || die "$tool on $FILE failed"
    t1=$EPOCHREALTIME
    US=$(( ${t1/./} - ${t0/./} ))
    KB=$(tail -n 1 "$OUTS/.rss")
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
secs() { awk -v us="$1" 'BEGIN { printf "%.3f", us / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a <= 0 || b <= 0) print "-"; else printf "%.2fx", a / b }'; }
load() { cut -d ' ' -f 1 /proc/loadavg; }

echo "## Speed table, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "Machine: $(nproc) CPUs, $(lscpu | sed -n 's/^Model name: *//p' | head -n 1); binaries of $BUILD" \
     "(the source tree of this script is at $(git -C "$ROOT_DIR" rev-parse --short HEAD 2>/dev/null || echo '?')$(git -C "$ROOT_DIR" diff --quiet HEAD -- 2>/dev/null || echo ', with local changes'))."
echo "Logs of $SIZE from the page cache (cold300: from the disk); medians of $RUNS runs, each program paired with" \
     "the floor (bench/floor on as many threads as the row has CPUs) and \`cat FILE > /dev/null\` in the same loop;" \
     "reports to files. Load: the 1-minute load average before the row."
echo
echo "| case | CPUs | mtallyp s | floor s | p / floor | cat s | p / cat | mtallyd s | d / floor | p / lf300 p | peak RSS p KiB | load | report |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"

declare -A ordinary=()
IFS=, read -r -a cases <<<"$CASES"
IFS=/ read -r -a cpu_sets <<<"$CPU_SETS"
for CASE in "${cases[@]}"; do
    case_file "$CASE"
    if [[ $CASE == cold300 && $(id -u) != 0 ]]; then
        echo "| $CASE | - | skipped: dropping the page cache needs root | | | | | | | | | | |"
        continue
    fi
    tools=(floor cat mtallyp)
    [[ $CASE == lf300 ]] && tools+=(mtallyd)
    first=""
    for cpus in "${cpu_sets[@]}"; do
        cat "$FILE" "$FILE" "$MTALLYP" "$MTALLYD" > /dev/null
        ld=$(load)
        declare -A times=() rss=()
        for (( r = 0; r < RUNS; r++ )); do
            for tool in "${tools[@]}"; do
                one "$tool" "$cpus"
                times[$tool]+="$US "
                (( KB > ${rss[$tool]:-0} )) && rss[$tool]=$KB
            done
        done
        declare -A med=()
        for tool in "${tools[@]}"; do med[$tool]=$(tr ' ' '\n' <<<"${times[$tool]}" | grep . | median); done
        label=$cpus
        [[ $cpus == all ]] && label="all $(nproc)"
        [[ $cpus != all ]] && label="$cpus ($(cpu_count "$cpus"))"
        # Every CPU set must give the same report; the awk program checks
        # the first where it knows the rules (no pieces, no Ctrl-Z).
        out=$OUTS/$CASE.${cpus//,/+}.mtallyp.txt
        if [[ -z $first ]]; then
            first=$out
            if [[ $CASE == @(lf300|cold300|crlf300|allcounted) ]]; then
                mawk -f "$TALLY_AWK" "$FILE" > "$OUTS/$CASE.mawk.txt"
                if cmp -s "$out" "$OUTS/$CASE.mawk.txt"; then check="= awk"; else check="DIFFERS from awk"; fi
            else
                check="(no awk model)"
            fi
        elif cmp -s "$out" "$first"; then check="= first row"
        else check="DIFFERS from first row"; fi
        [[ $(wc -l < "$FILE") == "$(cat "$OUTS/$CASE.${cpus//,/+}.floor.txt")" ]] || check+=", the floor miscounted"
        [[ $CASE == lf300 ]] && ordinary[$cpus]=${med[mtallyp]}
        d_s=- d_r=-
        if [[ -n ${med[mtallyd]:-} ]]; then d_s=$(secs "${med[mtallyd]}") d_r=$(ratio "${med[mtallyd]}" "${med[floor]}"); fi
        echo "| $CASE | $label | $(secs "${med[mtallyp]}") | $(secs "${med[floor]}") | $(ratio "${med[mtallyp]}" "${med[floor]}")" \
             "| $(secs "${med[cat]}") | $(ratio "${med[mtallyp]}" "${med[cat]}")" \
             "| $d_s | $d_r | $(ratio "${med[mtallyp]}" "${ordinary[$cpus]:-0}") | ${rss[mtallyp]} | $ld | $check |"
        unset times rss med
    done
done
echo
echo "Cases: $(for c in "${cases[@]}"; do case_file "$c"; printf '%s: %s (%s bytes); ' "$c" "$DESC" "$(stat -c %s "$FILE")"; done)"
echo "load after: $(load)."
