#!/usr/bin/env bash
# Loads the fish completion of mtally as fish loads it, by the command's
# name from a folder of fish_complete_path, and asks fish's own completion
# (complete -C, what the Tab key inserts or lists) for each line of the
# table below in a folder of known files.
#
#   tests/completion_fish_test.sh COMPLETION
#
# COMPLETION is the file (packaging/mtally.fish) or the folder it is
# installed in as mtally.fish, mtallyp.fish and mtallyd.fish.  Ends with 77
# when fish is not installed.
set -uo pipefail
command -v fish >/dev/null || { echo "SKIP: fish is not installed (Debian package fish)"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
if [ -d "$1" ]; then
  completions=$(realpath "$1")
else
  completions=$dir/completions
  mkdir "$completions"
  for name in mtally mtallyp mtallyd; do cp "$1" "$completions/$name.fish"; done
fi
# fish loads a command's completion only when it finds the command: three
# that do nothing stand in for the programs.
mkdir "$dir/bin"
for name in mtally mtallyp mtallyd; do printf '#!/bin/sh\n' >"$dir/bin/$name" && chmod +x "$dir/bin/$name"; done
# shellcheck source=tests/completion_folder.sh
source "$(dirname "$0")/completion_folder.sh"
completion_folder "$dir/home" || exit 1

# LINE, then what fish offers for its last word (a trailing blank starts an
# empty one), sorted, joined by "|".
cases=(
  "mtallyp -a"            "-aareas.txt|-alists/|-alogs/|-amail.log|-amail.log.1.gz|-amy areas.txt"
  "mtally -a"             "-aareas.txt|-alists/|-alogs/|-amail.log|-amail.log.1.gz|-amy areas.txt"
  "mtallyd mail.log -aar" "-aareas.txt"
  "mtallyp -Alo"          "-Alogs/"
  "mtallyp -alogs/"       "-alogs/old.log"
  "mtallyp -"             "-D|-a|-h|-r|-t"
  "mtallyp -t"            "-t"
  "mtallyp -q"            ""
  "mtallyp "              "areas.txt|lists/|logs/|mail.log|mail.log.1.gz|my areas.txt"
  "mtallyd ma"            "mail.log|mail.log.1.gz"
  "mtallyp -t -aareas.txt logs/" "logs/old.log"
  "mtallyp mail.log "     ""
  "mtallyp mail.log -t "  ""
)
lines=()
for ((i = 0; i < ${#cases[@]}; i += 2)); do lines+=("${cases[i]}"); done
# One fish for all lines: each answer is one line, its offers joined by
# "|" without their descriptions.
(cd "$dir/home" && PATH=$dir/bin:$PATH fish --no-config -c '
  set -g fish_complete_path $argv[1]
  for line in $argv[2..]
    set -l offers (complete -C"$line" | string replace -r "\t.*" "")
    echo (string join -- "|" $offers)
  end' "$completions" "${lines[@]}") >"$dir/answers" 2>"$dir/errors" ||
  { echo "FAIL: fish ended with status $?:"; cat "$dir/errors"; exit 1; }
[ -s "$dir/errors" ] && { echo "FAIL: fish wrote:"; cat "$dir/errors"; exit 1; }
mapfile -t answers <"$dir/answers"

failed=0 passed=0
for ((i = 0; i < ${#cases[@]}; i += 2)); do
  line=${cases[i]} want=${cases[i + 1]} got=${answers[i / 2]-(no answer)}
  got=$(tr '|' '\n' <<<"$got" | LC_ALL=C sort | paste -sd '|')
  if [ "$got" = "$want" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: \"$line\": fish offers \"$got\", not \"$want\""
  fi
done
echo "fish completion: $passed passed, $failed failed"
[ "$failed" = 0 ] && [ "$passed" = $((${#cases[@]} / 2)) ]
