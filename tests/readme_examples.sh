#!/usr/bin/env bash
# Runs every command that README.md shows and compares its output, byte for
# byte, with the output the README shows under it.
#
#   tests/readme_examples.sh [BINDIR] [README]
#
# BINDIR holds the built mtallyp and mtallyd (default: build/release); README
# defaults to README.md beside this folder. The commands run in the README's
# folder, which holds the examples/ they use: the repository root, or the
# installed doc folder.
#
# What counts as a shown command: inside a block fenced with ```console, a
# line that starts with "$ " is a command and the lines behind it, up to the
# next "$ " line or the closing fence, are exactly what it prints. Each
# command runs with bash from the README's folder, with standard input from
# /dev/null and standard error merged into standard output, as a terminal
# shows both. "build/release/" in a command is replaced by BINDIR. Blocks
# fenced with ```sh (building, installing) are not run. The programs of a
# cross build start under the emulator that the environment variable
# MTALLY_LAUNCHER names (such as "qemu-s390x -L /usr/s390x-linux-gnu").
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bindir=${1:-$root/build/release}
readme=${2:-$root/README.md}
bindir=$(cd "$bindir" && pwd) || { echo "no such directory: ${1:-}" >&2; exit 2; }
for p in mtallyp mtallyd; do
  [ -x "$bindir/$p" ] || { echo "$bindir/$p is missing" >&2; exit 2; }
done
[ -f "$readme" ] || { echo "no README at $readme" >&2; exit 2; }
rundir=$(cd "$(dirname "$readme")" && pwd)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export MTALLY_BIN=$bindir MTALLY_LAUNCHER=${MTALLY_LAUNCHER:-} LC_ALL=C

passed=0 failed=0
cmd= cmd_line=0 in_block=0 line_no=0
: >"$tmp/expected"

# Runs the command collected so far and compares its output with the lines
# collected under it.
finish() {
  [ -n "$cmd" ] || return 0
  local run=${cmd//build\/release\//\$MTALLY_LAUNCHER \"\$MTALLY_BIN\"/}
  (cd "$rundir" && bash -c "$run" </dev/null >"$tmp/actual" 2>&1)
  if cmp -s "$tmp/expected" "$tmp/actual"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: README line $cmd_line: \$ $cmd"
    diff -u --label "shown in the README" --label "printed" "$tmp/expected" "$tmp/actual"
  fi
  cmd=
  : >"$tmp/expected"
}

while IFS= read -r line || [ -n "$line" ]; do
  line_no=$((line_no + 1))
  if [ "$in_block" = 0 ]; then
    [ "$line" = '```console' ] && in_block=1
    continue
  fi
  if [ "$line" = '```' ]; then
    finish
    in_block=0
  elif [ "${line:0:2}" = '$ ' ]; then
    finish
    cmd=${line:2} cmd_line=$line_no
  elif [ -n "$cmd" ]; then
    printf '%s\n' "$line" >>"$tmp/expected"
  else
    failed=$((failed + 1))
    echo "FAIL: README line $line_no: output without a command in a console block"
  fi
done <"$readme"
if [ "$in_block" = 1 ]; then
  failed=$((failed + 1))
  echo "FAIL: README ends inside a console block"
fi
if [ $((passed + failed)) -eq 0 ]; then
  failed=1
  echo "FAIL: README shows no command in a console block"
fi

echo "readme examples: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
