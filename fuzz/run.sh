#!/usr/bin/env bash
# Runs one fuzz target.  Usage:
#   fuzz/run.sh TARGET 600s    for ten minutes (also 10m, 1h)
#   fuzz/run.sh TARGET 4000    for a fixed number of runs (the CI smoke run)
# TARGET is scan_p, scan_d, area_list_p, area_list_d, args_p or args_d.
# The targets must be built first, by the fuzz preset:
#   cmake --workflow --preset fuzz
#
# FUZZ_BUILD names another build directory.  The seeds under fuzz/corpus/
# are not changed: the run grows a working corpus in the build directory.
# A finding is written to the build directory's findings/TARGET/ and ends
# the run with a non-zero status.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -ne 2 ]; then
  sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
target=$1 amount=$2
build=${FUZZ_BUILD:-build/fuzz}
binary=$build/fuzz/fuzz_$target
[ -x "$binary" ] || { echo "no fuzz target $binary (build it first)" >&2; exit 2; }
seeds=fuzz/corpus/${target%_[pd]}
work=$build/corpus/$target
findings=$build/findings/$target
mkdir -p "$work" "$findings"

case $amount in
  *s) limit=(-max_total_time="${amount%s}") ;;
  *m) limit=(-max_total_time=$(( ${amount%m} * 60 ))) ;;
  *h) limit=(-max_total_time=$(( ${amount%h} * 3600 ))) ;;
  *[!0-9]*) echo "amount must be a number of runs or a time such as 600s" >&2; exit 2 ;;
  *) limit=(-runs="$amount") ;;
esac

exec "$binary" "${limit[@]}" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$findings/" "$work" "$seeds"
