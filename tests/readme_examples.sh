#!/usr/bin/env bash
# Runs every command that README.md shows and compares its output, byte for
# byte, with the output the README shows under it.
#
#   tests/readme_examples.sh [BINDIR] [README]
#
# BINDIR holds the programs mtallyp and mtallyd (default: build/release; the
# autopkgtest gives /usr/bin) and comes first on PATH, so that the commands
# name them as a user types them.  README defaults to README.md beside this
# folder, and may be gzip'd (the installed README.md.gz).  The commands run
# in the README's folder, which holds the examples/ they use: the repository
# root, or the installed doc folder.
#
# What counts as a shown command: inside a block fenced with ```console, a
# line that starts with "$ " is a command and the lines behind it, up to the
# next "$ " line or the closing fence, are exactly what it prints. Each
# command runs with bash from the README's folder, with standard input from
# /dev/null and standard error merged into standard output, as a terminal
# shows both. Blocks fenced with ```sh (building, installing) are not run.
# The programs of a cross build start under the emulator that the
# environment variable MTALLY_LAUNCHER names (such as "qemu-s390x -L
# /usr/s390x-linux-gnu"), through stand-ins of the same names on PATH.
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
if [ -n "${MTALLY_LAUNCHER:-}" ]; then
  mkdir "$tmp/bin"
  for p in mtallyp mtallyd; do
    printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$MTALLY_LAUNCHER" "$bindir/$p" >"$tmp/bin/$p"
    chmod +x "$tmp/bin/$p"
  done
  bindir=$tmp/bin
fi
export PATH=$bindir:$PATH LC_ALL=C
zcat -f "$readme" >"$tmp/README.md" || { echo "cannot read $readme" >&2; exit 2; }

passed=0 failed=0
cmd= cmd_line=0 in_block=0 line_no=0
: >"$tmp/expected"

# Runs the command collected so far and compares its output with the lines
# collected under it.
finish() {
  [ -n "$cmd" ] || return 0
  # The installed README is read by users: its commands name the programs,
  # not a build tree.
  if [[ $cmd == *build/* ]]; then
    failed=$((failed + 1))
    echo "FAIL: README line $cmd_line names a path in a build tree: \$ $cmd"
    cmd=
    : >"$tmp/expected"
    return 0
  fi
  (cd "$rundir" && bash -c "$cmd" </dev/null >"$tmp/actual" 2>&1)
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
done <"$tmp/README.md"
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
