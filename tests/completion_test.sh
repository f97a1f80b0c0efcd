#!/usr/bin/env bash
# Loads the bash completion of mtally and checks what it completes, word by
# word, in a folder of known files: the options, a file name attached to -a
# or -A, the log name, and nothing once the log is named.
#
#   tests/completion_test.sh COMPLETION_FILE
#
# The packaging check runs it on the file of the source tree; the package's
# autopkgtest on the installed one.
set -uo pipefail
completion=$(realpath "$1")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# shellcheck source=tests/completion_folder.sh
source "$(dirname "$0")/completion_folder.sh"
completion_folder "$dir" || exit 1
cd "$dir" || exit 1

# shellcheck source=/dev/null
source "$completion" || { echo "FAIL: bash could not load $completion"; exit 1; }
for name in mtally mtallyp mtallyd; do
  [[ $(complete -p "$name" 2>/dev/null) == "complete -F _mtally $name" ]] ||
    { echo "FAIL: $name is not completed by _mtally: $(complete -p "$name" 2>&1)"; exit 1; }
done
# compopt works only while readline completes; here it notes what was asked.
options=
compopt() { options+=" $*"; }

failed=0 passed=0
# check LINE WANT [OPTIONS]: completes the last word of LINE (a trailing
# blank starts an empty word) and compares the sorted replies, one per line
# joined by "|", and the compopt options asked for.
check() {
  local line=$1 want=$2 want_options=${3:-}
  read -ra COMP_WORDS <<<"$line"
  [ "${line: -1}" = " " ] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=() options=
  _mtally "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd '|')
  if [ "$got" = "$want" ] && [ "${options# }" = "$want_options" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: \"$line\": completed \"$got\" (options \"${options# }\"), not \"$want\" (options \"$want_options\")"
  fi
}

check "mtallyp -" "-D|-a|-h|-r|-t"
check "mtallyd -t" "-t"
check "mtally -a" "-aareas.txt|-alists/|-alogs/|-amail.log|-amail.log.1.gz|-amy areas.txt" "-o nospace"
check "mtallyp mail.log -aar" "-aareas.txt" "-o nospace"
check "mtallyp mail.log -Alo" "-Alogs/" "-o nospace"
check "mtallyp -alogs/" "-alogs/old.log" "-o nospace"
check "mtallyp -a" "-aareas.txt|-alists/|-alogs/|-amail.log|-amail.log.1.gz|-amy areas.txt" "-o nospace"
check "mtallyp -q" ""
check "mtallyp " "areas.txt|lists|logs|mail.log|mail.log.1.gz|my areas.txt" "-o filenames"
check "mtallyp ma" "mail.log|mail.log.1.gz" "-o filenames"
check "mtallyp -t -aareas.txt logs/" "logs/old.log" "-o filenames"
check "mtallyp mail.log " ""
check "mtallyp mail.log -t " ""

echo "completion: $passed passed, $failed failed"
[ "$failed" = 0 ]
