#!/usr/bin/env bash
# Benchmark of mtallyp and mtallyd against cat, wc -l, grep -c -F and mawk,
# side by side on the same files, from the page cache. See bench/README.md.
set -euo pipefail
export LC_ALL=C

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=lib.sh
. "$BENCH_DIR/lib.sh"

usage() {
    cat <<EOF
usage: bench/run.sh [--quick] [--runs N] [--empty-runs N] [--cases LIST]
                    [--tools LIST] [--cpus LIST] [--cold]
                    [--data DIR] [--timeout SEC] [--no-build]
  --quick        small files for development: 64 MiB instead of 1 GiB,
                 10,000 and 100,000 distinct areas instead of 100,000 and 1,000,000
  --runs N       timed runs per tool and case; the median is shown (default 5)
  --empty-runs N timed runs per tool on the empty log (default 51)
  --cases LIST   comma-separated, from: $ALL_CASES
                 (default: $DEFAULT_CASES)
  --tools LIST   comma-separated, from: ${ALL_TOOLS// /,} (default: all)
  --cpus LIST    run every tool under taskset -c LIST (e.g. 0,1 for two CPUs)
  --cold         evict the log from the page cache before every run
                 (posix_fadvise DONTNEED through dd iflag=nocache)
  --data DIR     where the generated logs and the outputs go (default bench/data)
  --timeout SEC  give up on a tool in a case after SEC seconds per run (default 900)
  --no-build     use the binaries in build/release as they are
EOF
}

DEFAULT_CASES="lf300,crlf300,lf20,distinct100k,distinct1m,empty"
# The worst shapes: the same bytes without a newline, zero bytes only,
# carriage returns only, a Ctrl-Z for every blank, every line counted.
WORST_CASES="nonl,nul,cr,ctrlz,allcounted"
ALL_CASES="$DEFAULT_CASES,$WORST_CASES"
ALL_TOOLS="mtallyp mtallyd cat wc grep mawk"
QUICK=0 RUNS=5 EMPTY_RUNS=51 CASES=$DEFAULT_CASES DATA=$BENCH_DIR/data TIMEOUT=900 BUILD=1
TOOLS_ARG=${ALL_TOOLS// /,} CPUS="" COLD=0
while [[ $# -gt 0 ]]; do
    case $1 in
        --quick) QUICK=1 ;;
        --runs) RUNS=${2:?}; shift ;;
        --empty-runs) EMPTY_RUNS=${2:?}; shift ;;
        --cases) CASES=${2:?}; shift ;;
        --tools) TOOLS_ARG=${2:?}; shift ;;
        --cpus) CPUS=${2:?}; shift ;;
        --cold) COLD=1 ;;
        --data) DATA=${2:?}; shift ;;
        --timeout) TIMEOUT=${2:?}; shift ;;
        --no-build) BUILD=0 ;;
        -h|--help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
    shift
done
[[ $RUNS =~ ^[1-9][0-9]*$ && $EMPTY_RUNS =~ ^[1-9][0-9]*$ && $TIMEOUT =~ ^[0-9]+$ ]] || die "bad number"

IFS=, read -r -a TOOLS <<<"$TOOLS_ARG"
for t in "${TOOLS[@]}"; do [[ " $ALL_TOOLS " == *" $t "* ]] || die "unknown tool $t"; done
has_tool() { [[ " ${TOOLS[*]} " == *" $1 "* ]]; }
# The ratios are taken to cat and wc -l, which every table needs.
has_tool cat || TOOLS+=(cat)
has_tool wc || TOOLS+=(wc)
PRE=()
[[ -n $CPUS ]] && PRE=(taskset -c "$CPUS")
need /usr/bin/time time
need mawk mawk
need timeout coreutils
need hyperfine hyperfine
need jq jq
(( BUILD )) && build_release
check_binaries
mkdir -p "$DATA/out"
DATA=$(cd "$DATA" && pwd)
GEN=$("$LOGGEN" --version | tr -d ' ')

if (( QUICK )); then BIG=64M D1=10000 D2=100000; else BIG=1G D1=100000 D2=1000000; fi

# case_setup NAME: sets CASE_FILE and CASE_DESC and makes the file if missing.
case_setup() {
    local big
    big=$(to_bytes "$BIG")
    case $1 in
        lf300)   CASE_DESC="$BIG, 300 areas, LF";    CASE_FILE=$DATA/$GEN-a300-lf-$big.log
                 gen_file "$CASE_FILE" --size "$big" --areas 300 ;;
        crlf300) CASE_DESC="$BIG, 300 areas, CR LF"; CASE_FILE=$DATA/$GEN-a300-crlf-$big.log
                 gen_file "$CASE_FILE" --size "$big" --areas 300 --crlf ;;
        lf20)    CASE_DESC="$BIG, 20 areas, LF";     CASE_FILE=$DATA/$GEN-a20-lf-$big.log
                 gen_file "$CASE_FILE" --size "$big" --areas 20 ;;
        distinct100k) CASE_DESC="$D1 lines, each a new area"; CASE_FILE=$DATA/$GEN-distinct-$D1.log
                 gen_file "$CASE_FILE" --distinct "$D1" --counted-pct 100 ;;
        distinct1m) CASE_DESC="$D2 lines, each a new area"; CASE_FILE=$DATA/$GEN-distinct-$D2.log
                 gen_file "$CASE_FILE" --distinct "$D2" --counted-pct 100 ;;
        empty)   CASE_DESC="empty log";              CASE_FILE=$DATA/empty.log
                 gen_file "$CASE_FILE" ;;
        allcounted) CASE_DESC="$BIG, 300 areas, every line counted"; CASE_FILE=$DATA/$GEN-a300-all-$big.log
                 gen_file "$CASE_FILE" --size "$big" --areas 300 --counted-pct 100 ;;
        nonl|nul|cr|ctrlz)
                 case_setup lf300
                 local from=$CASE_FILE
                 CASE_FILE=$DATA/$GEN-$1-$big.log
                 case $1 in
                     nonl)  CASE_DESC="$BIG, the 300-area log with every newline a blank"
                            derive_file "$CASE_FILE" tr '\n' ' ' < "$from" ;;
                     nul)   CASE_DESC="$BIG of zero bytes"
                            derive_file "$CASE_FILE" head -c "$big" /dev/zero ;;
                     cr)    CASE_DESC="$BIG of carriage returns"
                            derive_file "$CASE_FILE" sh -c "head -c $big /dev/zero | tr '\\0' '\\r'" ;;
                     ctrlz) CASE_DESC="$BIG, the 300-area log with every blank a Ctrl-Z"
                            derive_file "$CASE_FILE" tr ' ' '\032' < "$from" ;;
                 esac ;;
        *) die "unknown case $1 (known: $ALL_CASES)" ;;
    esac
}

# tool_cmd TOOL FILE: sets CMD (argument vector) and OUT (where stdout goes).
tool_cmd() {
    local tool=$1 file=$2
    OUT=$DATA/out/$CASE.$tool.txt
    case $tool in
        mtallyp) CMD=("$MTALLYP" "$file" -t) ;;
        mtallyd) CMD=("$MTALLYD" "$file" -t) ;;
        cat)     CMD=(cat "$file"); OUT=/dev/null ;;   # the read limit
        wc)      CMD=(wc -l "$file") ;;
        grep)    CMD=(grep -c -F 'new messages in' "$file") ;;
        mawk)    CMD=(mawk -f "$TALLY_AWK" "$file") ;;
    esac
}

tool_label() {
    case $1 in
        cat) echo 'cat > /dev/null' ;; wc) echo 'wc -l' ;;
        grep) echo "grep -c -F" ;; mawk) echo 'mawk tally.awk' ;; *) echo "$1" ;;
    esac
}

# check_one TOOL FILE TIMEOUT: one run, untimed, under the time limit: its
# report to OUT, its peak RSS in RSS_KB; returns 1 when the limit stopped it.
check_one() {
    local rssf=$DATA/out/.rss rc=0
    tool_cmd "$1" "$2"
    local pre=()
    (( $3 > 0 )) && pre=(timeout "$3")
    (( COLD )) && dd if="$2" iflag=nocache count=0 status=none
    "${pre[@]}" /usr/bin/time -f %M -o "$rssf" "${PRE[@]}" "${CMD[@]}" > "$OUT" || rc=$?
    if (( rc == 124 )); then return 1; fi
    # grep -c exits 1 when it counts nothing; everything else must succeed.
    if (( rc != 0 )) && ! [[ $1 == grep && $rc == 1 ]]; then die "$1 on $2 failed with status $rc"; fi
    RSS_KB=$(tail -n 1 "$rssf")
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
secs() { awk -v us="$1" 'BEGIN { if (us < 0) printf "stopped"; else if (us >= 1000000) printf "%.3f", us / 1e6; else if (us >= 10000) printf "%.4f", us / 1e6; else printf "%.5f", us / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a < 0 || b <= 0) print "-"; else printf "%.2f", a / b }'; }

SUMMARY=()
run_case() {
    CASE=$1
    case_setup "$CASE"
    local file=$CASE_FILE runs=$RUNS limit=$TIMEOUT
    if [[ $CASE == empty ]]; then runs=$EMPTY_RUNS limit=0; fi
    local size lines
    size=$(stat -c %s "$file")
    lines=$(wc -l < "$file")
    # Warm the page cache: the log and every program that reads it.
    cat "$file" "$file" "$MTALLYP" "$MTALLYD" "$(command -v mawk)" "$(command -v grep)" "$(command -v wc)" > /dev/null
    (( COLD )) && dd if="$file" iflag=nocache count=0 status=none

    declare -A times=() rss=() stopped=()
    local r tool i
    # The reports, the peak RSS and the time limit: one run of each tool.
    for tool in "${TOOLS[@]}"; do
        if check_one "$tool" "$file" "$limit"; then rss[$tool]=$RSS_KB; else stopped[$tool]=1; fi
    done
    # The times: hyperfine, a round of every tool at a time; cat's output
    # is dropped (the read limit), the others' goes to a file.
    local timed=() cat_cmd=() prepare=
    for tool in "${TOOLS[@]}"; do
        [[ -n ${stopped[$tool]:-} ]] && continue
        tool_cmd "$tool" "$file"
        if [[ $tool == cat ]]; then cat_cmd=("$(printf '%q ' "${PRE[@]}" "${CMD[@]}")")
        else timed+=("$tool"); fi
    done
    local commands=()
    for tool in "${timed[@]}"; do
        tool_cmd "$tool" "$file"
        commands+=("$(printf '%q ' "${PRE[@]}" "${CMD[@]}")")
    done
    (( COLD )) && prepare="dd if=$(printf %q "$file") iflag=nocache count=0 status=none"
    for (( r = 1; r <= runs; r++ )); do
        if (( ${#cat_cmd[@]} )); then
            hyperfine_round "$DATA/out/.round.json" null "$prepare" "${cat_cmd[@]}"
            times[cat]+="$(hyperfine_us "$DATA/out/.round.json" 0) "
        fi
        (( ${#commands[@]} )) || continue
        hyperfine_round "$DATA/out/.round.json" "$DATA/out/.timed.out" "$prepare" "${commands[@]}"
        for i in "${!timed[@]}"; do
            times[${timed[i]}]+="$(hyperfine_us "$DATA/out/.round.json" "$i") "
        done
    done
    rm -f "$DATA/out/.timed.out"

    declare -A med=()
    for tool in "${TOOLS[@]}"; do
        if [[ -n ${stopped[$tool]:-} ]]; then med[$tool]=-1
        else med[$tool]=$(tr ' ' '\n' <<<"${times[$tool]}" | grep . | median); fi
    done

    echo
    echo "### $CASE: $CASE_DESC"
    echo
    echo "File: ${file##*/}, $size bytes, $lines lines; median of $runs runs."
    echo
    echo "| tool | median wall s | min wall s | ratio to cat | ratio to wc -l | mawk time / tool time | peak RSS KiB |"
    echo "|---|---:|---:|---:|---:|---:|---:|"
    for tool in "${TOOLS[@]}"; do
        if (( ${med[$tool]} < 0 )); then
            echo "| $(tool_label "$tool") | > $limit (stopped) | | | | |"
            continue
        fi
        local mn
        mn=$(tr ' ' '\n' <<<"${times[$tool]}" | grep . | sort -n | head -n 1)
        echo "| $(tool_label "$tool") | $(secs "${med[$tool]}") | $(secs "$mn") | $(ratio "${med[$tool]}" "${med[cat]}") | $(ratio "${med[$tool]}" "${med[wc]}") | $(ratio "${med[mawk]:--1}" "${med[$tool]}") | ${rss[$tool]} |"
    done
    local o=$DATA/out/$CASE same_awk same_d
    if ! has_tool mawk || ! has_tool mtallyp; then same_awk="n/a"
    elif [[ $CASE == @(nonl|nul|cr|ctrlz) ]]; then same_awk="n/a (pieces and Ctrl-Z are beyond the awk program)"
    elif [[ -n ${stopped[mtallyp]:-}${stopped[mawk]:-} ]]; then same_awk="n/a (stopped)"
    elif cmp -s "$o.mtallyp.txt" "$o.mawk.txt"; then same_awk=yes; else same_awk=NO; fi
    if ! has_tool mtallyd || ! has_tool mtallyp; then same_d="n/a"
    elif [[ -n ${stopped[mtallyp]:-}${stopped[mtallyd]:-} ]]; then same_d="n/a (stopped)"
    elif cmp -s "$o.mtallyp.txt" "$o.mtallyd.txt"; then same_d=yes; else same_d=no; fi
    echo
    echo "mtallyp report identical to the mawk report: $same_awk; mtallyd report identical to mtallyp's: $same_d" \
         "(mtallyd sums wrap at 16 bits, so they differ on big logs)."
    local s
    local t
    for t in $ALL_TOOLS; do [[ -n ${med[$t]:-} ]] || med[$t]=-1; done
    s="| $CASE | $(secs "${med[mtallyp]}") | $(secs "${med[mtallyd]}") | $(secs "${med[cat]}") | $(secs "${med[wc]}")"
    s+=" | $(secs "${med[grep]}") | $(secs "${med[mawk]}") | $(ratio "${med[mtallyp]}" "${med[cat]}") | $(ratio "${med[mtallyd]}" "${med[cat]}")"
    s+=" | $(ratio "${med[mtallyp]}" "${med[wc]}") | $(ratio "${med[mtallyd]}" "${med[wc]}")"
    s+=" | $(ratio "${med[mawk]}" "${med[mtallyp]}") | $(ratio "${med[mawk]}" "${med[mtallyd]}") | ${rss[mtallyp]:-} | ${rss[mtallyd]:-} | $same_awk |"
    SUMMARY+=("$s")
}

echo "## mtally benchmark, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "Machine: $(nproc) CPUs, $(lscpu | sed -n 's/^Model name: *//p' | head -n 1), $(free -g | awk '/^Mem:/ { print $2 " GiB" }') memory;" \
     "$(uname -sr); commit $(git -C "$ROOT_DIR" rev-parse --short HEAD 2>/dev/null || echo '?')$(git -C "$ROOT_DIR" diff --quiet HEAD -- 2>/dev/null || echo ' (with local changes)')."
echo
echo "Runs: $([[ -n $CPUS ]] && echo "taskset -c $CPUS ($(taskset -c "$CPUS" nproc) CPUs)" || echo "all $(nproc) CPUs")," \
     "$( (( COLD )) && echo "cold cache (the log evicted before every run)" || echo "from the page cache")."
(( QUICK )) && echo && echo "Quick mode: small files, for development only."

IFS=, read -r -a case_list <<<"$CASES"
for c in "${case_list[@]}"; do run_case "$c"; done

echo
echo "### Summary (median wall seconds; ratios: tool / cat, tool / wc -l, and mawk / tool)"
echo
echo "| case | mtallyp | mtallyd | cat | wc -l | grep -c | mawk | p / cat | d / cat | p / wc | d / wc | mawk / p | mawk / d | p RSS KiB | d RSS KiB | p = mawk |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"
printf '%s\n' "${SUMMARY[@]}"
