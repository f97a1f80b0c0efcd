#!/bin/sh
# The emulator of the Windows build: runs a Windows program under Wine.
#
# On a busy machine Wine now and then fails to start a program at all: the
# loader exits with status 1 within a few milliseconds, before the program
# has run, and writes nothing (about one start in ten thousand, with fifteen
# tests at a time).  Such a run is tried again, up to twice.  A program that
# ran has written something (every test binary starts with a line), so a
# failure with output, or any run that succeeds, is passed on as it is,
# after a line on stderr for each start that was tried again.
set -u
out=$(mktemp) && err=$(mktemp) && notes=$(mktemp) || exit 125
trap 'rm -f "$out" "$err" "$notes"' EXIT
for try in 1 2 3; do
  status=0
  wine "$@" >"$out" 2>"$err" || status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ]; then break; fi
  echo "wine_run.sh: Wine did not start $1 (status $status, no output), try $try" >>"$notes"
done
cat "$out"
cat "$notes" "$err" >&2
exit "$status"
