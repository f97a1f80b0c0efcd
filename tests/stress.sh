#!/usr/bin/env bash
# Stress cases for both editions, each checked against an independent count
# made with awk (tests/stress.awk), with the time and the peak memory of
# every run.  Not a CTest test: it writes several GiB and runs for minutes.
#
# usage: tests/stress.sh [--build DIR] [--data DIR] [--keep] [CASE...]
#   --build DIR  where mtallyp, mtallyd and bench/loggen are (default build/release;
#                built there first when missing)
#   --data DIR   where the generated files go (default /tmp/mtally-stress);
#                each is deleted after its case unless --keep is given, or
#                the case failed
#   CASE         some of: huge longline random randomlines nul allcounted distinct
#                (default: all)
#
#   huge         a 4.5 GiB log, over 2^32 bytes (loggen)
#   longline     one line of 200 MB holding phrases cut at every piece boundary
#   random       256 MiB of random bytes (it ends at its first Ctrl-Z that starts a read)
#   randomlines  random bytes without Ctrl-Z, with counted lines whose names
#                are random bytes: CR, NUL, blanks and bytes 128-255 end or join them
#   nul          100 MiB of NUL bytes, then counted lines, also with NULs in them
#   allcounted   1 GiB log whose every line is counted (loggen --counted-pct 100)
#   distinct     1,000,000 counted lines, each naming a new area
#
# Every run must end with status 0, nothing on standard error and exactly the
# awk report; its peak memory must stay below 16 MiB plus 400 bytes per
# reported area, whatever the size of the log.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build/release
data=/tmp/mtally-stress
keep=0
cases=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --build) build=$(cd "${2:?}" && pwd); shift ;;
    --data) data=${2:?}; shift ;;
    --keep) keep=1 ;;
    -h|--help) sed -n '2,27p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) cases+=("$1") ;;
  esac
  shift
done
[[ ${#cases[@]} -gt 0 ]] || cases=(huge longline random randomlines nul allcounted distinct)

if [[ ! -x $build/mtallyp || ! -x $build/mtallyd || ! -x $build/bench/loggen ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build" -j4 --target mtallyp mtallyd loggen >/dev/null
fi
loggen=$build/bench/loggen
mkdir -p "$data"
awk_bin=$(command -v mawk || command -v gawk || command -v awk)
# mawk slows down badly on lines of many megabytes; gawk does not.
awk_long=$(command -v gawk || echo "$awk_bin")

# Deterministic pseudo-random bytes: COUNT bytes from SEED.
random_bytes() {
  local count=$1 seed=$2
  if command -v openssl >/dev/null; then
    { openssl enc -aes-256-ctr -nosalt -pass "pass:mtally-$seed" -pbkdf2 </dev/zero 2>/dev/null || true; } |
      head -c "$count"
  else
    head -c "$count" /dev/urandom
  fi
}

generate() {
  local name=$1 file=$2
  case $name in
    huge) "$loggen" --size 4608M --seed 11 -o "$file" ;;
    longline)
      "$awk_bin" 'BEGIN {
        n = 0
        while (n < 200000000) {
          s = sprintf("%d new messages in LONG.%d ", (n % 997) - 300, n % 53)
          printf "%s", s
          n += length(s)
        }
        printf "\n"
      }' >"$file" ;;
    random) random_bytes $((256 << 20)) 1 >"$file" ;;
    randomlines)
      random_bytes $((256 << 20)) 2 | tr -d '\032' |
        "$awk_bin" '{
          print
          if (NR % 3 == 0) printf "12:%02d %d new messages in %s\n", NR % 60, NR % 2001 - 1000, substr($0, 1, 24)
          if (NR % 5 == 0) printf "12:00 %d new messages in AREA.%d\r\n", NR, NR % 101
        }' >"$file" ;;
    nul)
      { head -c $((100 << 20)) /dev/zero
        printf '\n12:00 5 new messages in AFTER.NULS\n'
        for i in $(seq 1 2000); do
          printf '12:00 %d new messages in NUL.%d\0hidden 9 new messages in HIDDEN\n' "$i" $((i % 7))
          printf '\000%s\n' '12:00 1 new messages in NEVER'
        done; } >"$file" ;;
    allcounted) "$loggen" --size 1G --counted-pct 100 --areas 5000 --seed 12 -o "$file" ;;
    distinct) "$loggen" --distinct 1000000 --seed 13 -o "$file" ;;
    *) echo "unknown case $name" >&2; exit 2 ;;
  esac
}

failed=0
printf '%-12s %-8s %10s %9s %10s %9s  %s\n' case edition size_MiB time_s peak_KiB awk_s result
for name in "${cases[@]}"; do
  file=$data/$name.log
  generate "$name" "$file"
  size=$(stat -c %s "$file")
  case_ok=1
  for edition in p d; do
    out=$data/$name.$edition.out err=$data/$name.$edition.err want=$data/$name.$edition.want
    set +e
    /usr/bin/time -f '%e %M' -o "$data/time" "$build/mtally$edition" "$file" -t >"$out" 2>"$err"
    status=$?
    set -e
    read -r secs peak <"$data/time"
    start=$(date +%s%N)
    awk_cmd=$awk_bin
    [[ $name != longline && $name != nul && $name != random ]] || awk_cmd=$awk_long
    "$awk_cmd" -v D=$([[ $edition == d ]] && echo 1 || echo 0) -f "$root/tests/stress.awk" "$file" >"$want"
    awk_secs=$(( ($(date +%s%N) - start) / 10000000 ))
    awk_secs=$(printf '%d.%02d' $((awk_secs / 100)) $((awk_secs % 100)))
    result=ok
    if [[ $status -ne 0 ]]; then result="status $status"
    elif [[ -s $err ]]; then result="stderr: $(head -c 200 "$err")"
    elif ! cmp -s "$want" "$out"; then result="report differs from awk (see $out, $want)"
    else
      # Memory grows with the number of areas (the tally), never with the
      # size of the log: 16 MiB plus at most 400 bytes per area.
      lines=$(wc -l <"$out")
      limit=$(( 16384 + lines * 400 / 1024 ))
      [[ $peak -lt $limit ]] || result="peak memory $peak KiB over $limit KiB"
    fi
    printf '%-12s %-8s %10d %9.2f %10d %9.2f  %s\n' "$name" "mtally$edition" \
      "$(( size / 1048576 ))" "$secs" "$peak" "$awk_secs" "$result"
    if [[ $result != ok ]]; then case_ok=0; failed=1; fi
    lines=$(wc -l <"$out")
    [[ $case_ok -eq 0 ]] || rm -f "$out" "$err" "$want"
    printf '%-12s %-8s %d report lines\n' "" "" "$lines"
  done
  [[ $keep -eq 1 || $case_ok -eq 0 ]] || rm -f "$file"
done
rm -f "$data/time"
exit $failed
