#!/usr/bin/env bash
# Loads the zsh completion of mtally in an interactive zsh (on a pseudo
# terminal, through zsh/zpty), types each line of the table below in a
# folder of known files, presses the completion key, and compares the
# command line zsh then holds: every match is inserted (compstate[insert]
# is "all"), so the line shows all that the key offers, and a word that
# zsh completed alone shows whether a blank followed it.
#
#   tests/completion_zsh_test.sh COMPLETION
#
# COMPLETION is the file (packaging/mtally.zsh) or the folder it is
# installed in as _mtally.  Ends with 77 when zsh is not installed.
set -uo pipefail
command -v zsh >/dev/null || { echo "SKIP: zsh is not installed (Debian package zsh)"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
if [ -d "$1" ]; then
  functions=$(realpath "$1")
else
  functions=$dir/functions
  mkdir "$functions" && cp "$1" "$functions/_mtally"
fi
[ -f "$functions/_mtally" ] || { echo "FAIL: no _mtally in $functions"; exit 1; }
# shellcheck source=tests/completion_folder.sh
source "$(dirname "$0")/completion_folder.sh"
completion_folder "$dir/home" || exit 1

# LINE, then the words of the line after the key (sorted, joined by "|"),
# then "blank" when the line ends in a blank.
cases=(
  "mtallyp -a"            "-aareas.txt|-alists|-alogs|-amail.log|-amail.log.1.gz|-amy areas.txt|mtallyp" blank
  "mtallyp mail.log -aar" "-aareas.txt|mail.log|mtallyp" blank
  "mtallyd -alo"          "-alogs/|mtallyd" ""
  "mtally -alogs/"        "-alogs/old.log|mtally" blank
  "mtallyp -amy"          "-amy areas.txt|mtallyp" blank
  "mtallyp -Aar"          "-Aareas.txt|mtallyp" blank
  "mtallyp -"             "-A|-D|-a|-h|-r|-t|mtallyp" blank
  "mtallyp -t -"          "-A|-D|-a|-h|-r|-t|mtallyp" blank
  "mtallyp ma"            "mail.log|mail.log.1.gz|mtallyp" blank
  "mtallyp -t lo"         "-t|logs/|mtallyp" ""
  "mtallyp logs/"         "logs/old.log|mtallyp" blank
  "mtallyp mail.log -t "  "-A|-D|-a|-h|-r|-t|mail.log|mtallyp" blank
)

# The zsh that runs the terminal: it types the lines, each followed by ^T,
# bound to a widget that completes and appends the line to $out.
out=$dir/lines
cat >"$dir/drive.zsh" <<'DRIVE'
zmodload zsh/zpty || exit 1
out=$1 fdir=$2 home=$3
shift 3
zpty -b term 'zsh -f -i' || exit 1
zpty -w term "PS1='' PROMPT_EOL_MARK=''; fpath=(${(q)fdir} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w term '_t_all() { compstate[insert]=all; }'
zpty -w term "_t_key() { comppostfuncs=(_t_all); zle complete-word; print -r -- \"\$BUFFER\" >>${(q)out}; BUFFER=; }"
zpty -w term "zle -N _t_key; bindkey '^T' _t_key; cd ${(q)home}"
for line in "$@"; do zpty -w -n term "$line"$'\x14'; done
# The shell reads its input in order: once it runs this line, every line
# above has been completed.  The echo of the line itself shows 1+1, not 2.
zpty -w term 'print done-$((1+1))'
zpty -r term reply '*done-2*' || exit 1
zpty -d term
DRIVE
lines=()
for ((i = 0; i < ${#cases[@]}; i += 3)); do lines+=("${cases[i]}"); done
zsh -f "$dir/drive.zsh" "$out" "$functions" "$dir/home" "${lines[@]}" >/dev/null ||
  { echo "FAIL: zsh could not drive the terminal"; exit 1; }
mapfile -t got_lines <"$out"

failed=0 passed=0
for ((i = 0; i < ${#cases[@]}; i += 3)); do
  line=${cases[i]} want=${cases[i + 1]} want_blank=${cases[i + 2]}
  buffer=${got_lines[i / 3]:-}
  # The words as zsh quotes them, unquoted: a name with a blank is one word.
  got=$(zsh -fc 'print -rl -- "${(Q@)${(z)1}}"' zsh "$buffer" | LC_ALL=C sort | paste -sd '|')
  blank=
  [ "${buffer: -1}" = " " ] && blank=blank
  if [ "$got" = "$want" ] && [ "$blank" = "$want_blank" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: \"$line\": the line became \"$buffer\" ($got${blank:+, blank}), not ($want${want_blank:+, blank})"
  fi
done
echo "zsh completion: $passed passed, $failed failed"
[ "$failed" = 0 ] && [ "$passed" = $((${#cases[@]} / 3)) ]
