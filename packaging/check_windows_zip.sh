#!/usr/bin/env bash
# Unpacks the Windows zip, checks that its text files are ASCII with CR LF
# line ends, runs every command its README.txt shows with Wine's cmd and
# compares what it prints, and runs both programs in it under Wine on every
# example log (and on any further logs named after the build directory),
# with -t, -r -t, -a and -D, against the native build: stdout, stderr and
# the exit status must be those of the native programs with each LF as
# CR LF.  Prints one line per log and option and a summary; exits 1 on any
# difference.
#
#   packaging/check_windows_zip.sh build/windows-zip/mtally-0.2-win64.zip build/release [LOG...]
#
# Wine runs in WINEPREFIX, by default the prefix of the zip's build tree
# (build/windows-zip/wine), and the programs are started as the tests start
# theirs (cmake/toolchains/wine_run.sh: the server brought up first, a
# start that ran nothing tried again); the starts tried again are listed at
# the end.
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
for file in mtallyp.exe mtallyd.exe README.txt LICENSE.txt NEWS.txt mtally.txt examples/mail.log; do
  [ -s "$top/$file" ] || { echo "FAIL: the zip lacks $file"; exit 1; }
done
# What a console shows right in any code page: ASCII, every line ended by CR LF.
for file in README.txt LICENSE.txt NEWS.txt mtally.txt; do
  if LC_ALL=C grep -q '[^[:print:][:space:]]' "$top/$file" || LC_ALL=C grep -q -v $'\r$' "$top/$file" ||
     [ -n "$(tail -c 1 "$top/$file")" ]; then
    echo "FAIL: $file in the zip is not ASCII text with CR LF line ends"
    exit 1
  fi
done
echo "ok: README.txt, LICENSE.txt, NEWS.txt and mtally.txt are ASCII with CR LF line ends"

# The version resource of each program, as strings -el reads its UTF-16
# text: each name, then its value.  The version is the zip's
# (mtally-VERSION-win64.zip).
version=$(basename "$zip" .zip)
version=${version#mtally-} version=${version%-win64}
for ed in p d; do
  strings -el -n 3 "$top/mtally$ed.exe" >"$work/strings"
  for pair in "ProductName=mtally" "ProductVersion=$version" "FileVersion=$version" \
    "OriginalFilename=mtally$ed.exe" "LegalCopyright=Copyright (c) 2026 the mtally authors; MIT licence (LICENSE.txt)"; do
    grep -A1 -x -F -- "${pair%%=*}" "$work/strings" | sed -n 2p | grep -q -x -F -- "${pair#*=}" ||
      { echo "FAIL: mtally$ed.exe: the version resource lacks ${pair%%=*} \"${pair#*=}\""; exit 1; }
  done
done
echo "size: mtallyp.exe $(wc -c <"$top/mtallyp.exe") bytes, mtallyd.exe $(wc -c <"$top/mtallyd.exe") bytes, the zip $(wc -c <"$zip") bytes"
echo "ok: mtallyp.exe and mtallyd.exe carry the version resource of mtally $version (product, version, licence)"

# The README's commands: a line "  > COMMAND", then what it prints, indented
# by two blanks, up to the next command or a line of prose.  Each runs with
# Wine's cmd in the zip's folder, both streams together, as a console shows
# them.
readme_failed=0 readme_passed=0
run_readme_command() {
  [ -n "$command" ] || return 0
  # Empty lines at the end belong to the prose behind.
  printf '%s' "$expected" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' >"$work/readme.want"
  (cd "$top" && wine_run cmd /c "$command" </dev/null 2>&1) | tr -d '\r' |
    sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' >"$work/readme.got" || true
  if cmp -s "$work/readme.want" "$work/readme.got"; then
    readme_passed=$((readme_passed + 1))
  else
    readme_failed=$((readme_failed + 1))
    echo "FAIL: README.txt: > $command"
    diff -u --label "shown in README.txt" --label "printed" "$work/readme.want" "$work/readme.got" || true
  fi
  command=
}
command= expected=
while IFS= read -r line; do
  line=${line%$'\r'}
  if [[ $line == "  > "* ]]; then
    run_readme_command
    command=${line#  > } expected=
  elif [ -n "$command" ] && { [ -z "$line" ] || [[ $line == "  "* ]]; }; then
    expected+="${line#  }"$'\n'
  else
    run_readme_command
  fi
done <"$top/README.txt"
run_readme_command
echo "README.txt commands: $readme_passed passed, $readme_failed failed"
[ "$readme_failed" = 0 ] && [ "$readme_passed" -gt 0 ] || exit 1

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
