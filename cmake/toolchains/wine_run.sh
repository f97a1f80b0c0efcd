#!/bin/sh
# Windows programs under Wine: the Windows build's emulator, and what the
# zip check runs them with.  Wine's two faults at a start are dealt with
# here, each once.  WINEPREFIX names the prefix.
#
#   wine_run.sh --up    Before the first program: stops any server of the
#                       prefix, starts one that stays (-p) and brings the
#                       prefix and its services up (wineboot), all with
#                       their streams elsewhere.  Else the first program
#                       would start them, they would inherit its streams,
#                       and whoever waits for the end of its output (ctest,
#                       a pipe) would wait for the server's end.
#   wine_run.sh --down  After the last: stops that server.
#   wine_run.sh PROGRAM [ARG...]
#                       Runs PROGRAM.  A start that ran nothing is tried
#                       again, up to twice, with a line on stderr (or in
#                       the file WINE_RUN_NOTES names).  On a busy machine
#                       Wine now and then fails to start a program at all
#                       (about one start in ten thousand, with fifteen tests
#                       at a time): the loader exits with status 1 within a
#                       few milliseconds and writes nothing.  Every program
#                       run here writes something when it fails (a test
#                       binary its first line, mtally its message), so a
#                       run that wrote anything, or succeeded, is passed on
#                       as it is.  tests/run_tool.cc follows the same rule
#                       for the programs that a test starts inside Wine.
set -u
export WINEDEBUG=-all  # Wine's own messages would go into the programs' stderr
case ${1:-} in
  --up)
    mkdir -p "$WINEPREFIX" || exit 1
    { wineserver -k; wineserver -w; } </dev/null >/dev/null 2>&1
    wineserver -p </dev/null >/dev/null 2>&1 && wine wineboot -u </dev/null >/dev/null 2>&1
    exit ;;
  --down)
    wineserver -k </dev/null >/dev/null 2>&1
    wineserver -w
    exit ;;
esac
out=$(mktemp) && err=$(mktemp) && notes=$(mktemp) || exit 125
trap 'rm -f "$out" "$err" "$notes"' EXIT
for try in 1 2 3; do
  status=0
  wine "$@" >"$out" 2>"$err" || status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ]; then break; fi
  echo "wine_run.sh: Wine did not start $1 (status $status, no output), try $try" >>"$notes"
done
cat "$out"
if [ -n "${WINE_RUN_NOTES:-}" ]; then
  cat "$notes" >>"$WINE_RUN_NOTES"
  cat "$err" >&2
else
  cat "$notes" "$err" >&2
fi
exit "$status"
