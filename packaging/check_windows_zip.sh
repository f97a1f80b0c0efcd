#!/usr/bin/env bash
# Unpacks the Windows zip and runs both programs in it under Wine on every
# example log (and on any further logs named after the build directory),
# with -t, -r -t, -a and -D, against the native build: stdout, stderr and
# the exit status must be those of the native programs with each LF as
# CR LF.  Prints one line per log and option and a summary; exits 1 on any
# difference.
#
#   packaging/check_windows_zip.sh build/windows/mtally-0.2-win64.zip build/release [LOG...]
#
# Wine runs in WINEPREFIX, by default the prefix of the zip's build tree
# (build/windows/wine, which its tests use too), and the programs are
# started as the tests start theirs (cmake/toolchains/wine_run.sh: the
# server brought up first, a start that ran nothing tried again); the
# starts tried again are listed at the end.
set -euo pipefail
zip=$(realpath "$1")
native=$(realpath "$2")
shift 2
extra=()
for log in "$@"; do extra+=("$(realpath "$log")"); done
cd "$(dirname "$0")/.."
source_examples=$PWD/examples

export WINEPREFIX=${WINEPREFIX:-$(dirname "$zip")/wine}
wine_run_sh=$PWD/cmake/toolchains/wine_run.sh
wine_run() { sh "$wine_run_sh" "$@"; }
work=$(mktemp -d)
export WINE_RUN_NOTES=$work/notes
: >"$WINE_RUN_NOTES"
trap 'wine_run --down >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
wine_run --up
unzip -q "$zip" -d "$work"
top=$(find "$work" -mindepth 1 -maxdepth 1 -type d)
for file in mtallyp.exe mtallyd.exe README.md LICENSE.txt mtally.txt examples/mail.log; do
  [ -s "$top/$file" ] || { echo "FAIL: the zip lacks $file"; exit 1; }
done

# CR before every LF: what the Windows programs write for the native bytes.
crlf() { sed 's/$/\r/' "$1" | head -c "$(( $(wc -c <"$1") + $(tr -cd '\n' <"$1" | wc -c) ))"; }

same=0
differ=0
# One run of the native and one of the Windows program: the same streams
# and status, or a difference shown.
run_case() {  # edition, directory, log, options...
  local ed=$1 dir=$2 log=$3
  shift 3
  local ns=0 ws=0
  (cd "$dir" && "$native/mtally$ed" "$log" "$@" >"$work/n.out" 2>"$work/n.err") || ns=$?
  (cd "$dir" && wine_run "$top/mtally$ed.exe" "$log" "$@" >"$work/w.out" 2>"$work/w.err") || ws=$?
  if [ "$ns" = "$ws" ] && cmp -s <(crlf "$work/n.out") "$work/w.out" && cmp -s <(crlf "$work/n.err") "$work/w.err"; then
    same=$((same + 1))
    echo "same    mtally$ed $(basename "$log") $* (status $ns)"
    return
  fi
  differ=$((differ + 1))
  echo "DIFFERS mtally$ed $(basename "$log") $*: status $ns native, $ws Windows"
  diff <(crlf "$work/n.err") "$work/w.err" | head -n 6 | sed 's/^/    stderr /' || true
}

for ed in p d; do
  for log in "$top"/examples/*; do
    name=$(basename "$log")
    [ "$name" = areas.txt ] && continue
    for options in "-t" "-r -t" "-aareas.txt" "-D"; do
      # shellcheck disable=SC2086
      run_case "$ed" "$top/examples" "$name" $options
    done
  done
  for log in "${extra[@]}"; do
    for options in "-t" "-r -t" "-a$source_examples/areas.txt" "-D"; do
      # shellcheck disable=SC2086
      run_case "$ed" "$(dirname "$log")" "$(basename "$log")" $options
    done
  done
done
cat "$WINE_RUN_NOTES"
echo "$same same, $differ differ; $(wc -l <"$WINE_RUN_NOTES") starts that ran nothing tried again"
[ "$differ" = 0 ]
