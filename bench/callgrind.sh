#!/usr/bin/env bash
# Instruction counts (callgrind's Ir) of mtallyp and mtallyd on small generated
# logs, with cat, wc -l, grep -c -F and the mawk program as references. Unlike
# wall time these numbers do not depend on machine noise. See bench/README.md.
set -euo pipefail
export LC_ALL=C

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=lib.sh
. "$BENCH_DIR/lib.sh"

usage() {
    cat <<EOF2
usage: bench/callgrind.sh [--size BYTES[K|M|G]] [--data DIR] [--no-build] [--no-reference]
  --size          size of the generated logs (default 16M)
  --data DIR      where the logs and outputs go (default bench/data)
  --no-build      use the binaries in build/release as they are
  --no-reference  measure only mtallyp and mtallyd
EOF2
}

SIZE=16M DATA=$BENCH_DIR/data BUILD=1 REFERENCE=1
while [[ $# -gt 0 ]]; do
    case $1 in
        --size) SIZE=${2:?}; shift ;;
        --data) DATA=${2:?}; shift ;;
        --no-build) BUILD=0 ;;
        --no-reference) REFERENCE=0 ;;
        -h|--help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
    shift
done

need valgrind valgrind
need mawk mawk
(( BUILD )) && build_release
check_binaries
mkdir -p "$DATA/out"
DATA=$(cd "$DATA" && pwd)
GEN=$("$LOGGEN" --version | tr -d ' ')
BYTES=$(to_bytes "$SIZE")

LF=$DATA/$GEN-a300-lf-$BYTES.log
CRLF=$DATA/$GEN-a300-crlf-$BYTES.log
DIST=$DATA/$GEN-distinct-100000.log
EMPTY=$DATA/empty.log
gen_file "$LF" --size "$BYTES" --areas 300
gen_file "$CRLF" --size "$BYTES" --areas 300 --crlf
gen_file "$DIST" --distinct 100000 --counted-pct 100
gen_file "$EMPTY"

# ir FILE COMMAND...: prints the Ir total of one run under callgrind.
ir() {
    local file=$1; shift
    local cg=$DATA/out/callgrind.out
    valgrind --tool=callgrind --callgrind-out-file="$cg" "$@" "$file" > "$DATA/out/callgrind.stdout" 2> "$DATA/out/callgrind.stderr" \
        || [[ $1 == grep ]] || die "valgrind $* $file failed, see $DATA/out/callgrind.stderr"
    awk '/^(summary|totals):/ { print $2; exit }' "$cg"
}

per_byte() { awk -v i="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", i / b; else print "-" }'; }

files=("$LF" "$CRLF" "$DIST" "$EMPTY")
labels=("$SIZE, 300 areas, LF" "$SIZE, 300 areas, CR LF" "100000 lines, each a new area" "empty log")
tools=(mtallyp mtallyd)
(( REFERENCE )) && tools+=(cat wc grep mawk)

echo "## Instruction counts (callgrind Ir), $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git -C "$ROOT_DIR" rev-parse --short HEAD 2>/dev/null || echo '?')"
echo
header="| log | bytes"
rule="|---|---:"
for t in "${tools[@]}"; do header+=" | $t Ir | $t Ir/byte"; rule+="|---:|---:"; done
echo "$header |"
echo "$rule|"
for i in "${!files[@]}"; do
    f=${files[$i]}
    size=$(stat -c %s "$f")
    row="| ${labels[$i]} | $size"
    for t in "${tools[@]}"; do
        case $t in
            mtallyp) n=$(ir "$f" "$MTALLYP" -t) ;;   # the log name goes last; mtally takes options anywhere
            mtallyd) n=$(ir "$f" "$MTALLYD" -t) ;;
            cat)     n=$(ir "$f" cat) ;;
            wc)      n=$(ir "$f" wc -l) ;;
            grep)    n=$(ir "$f" grep -c -F 'new messages in') ;;
            mawk)    n=$(ir "$f" mawk -f "$TALLY_AWK") ;;
        esac
        row+=" | $n | $(per_byte "$n" "$size")"
    done
    echo "$row |"
done
