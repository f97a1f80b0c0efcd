# bash completion for mtally, mtallyp and mtallyd: the options by their
# letters, -a with the area list's file name attached to it (-aareas.txt),
# and the one log file name.
_mtally() {
  local cur=${COMP_WORDS[COMP_CWORD]} i word file
  COMPREPLY=()
  case $cur in
    -[aA]*)
      while IFS= read -r file; do
        [ -d "$file" ] && file+=/
        COMPREPLY+=("${cur:0:2}$file")
      done < <(compgen -f -- "${cur:2}")
      compopt -o nospace
      ;;
    -*)
      mapfile -t COMPREPLY < <(compgen -W '-a -t -r -D -h' -- "$cur")
      [ "${COMPREPLY[*]}" = -a ] && compopt -o nospace
      ;;
    *)
      # One log name only: none once another word names it.
      for ((i = 1; i < ${#COMP_WORDS[@]}; i++)); do
        word=${COMP_WORDS[i]}
        [ "$i" != "$COMP_CWORD" ] && [ -n "$word" ] && [ "${word:0:1}" != - ] && return 0
      done
      compopt -o filenames
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      ;;
  esac
  return 0
}
complete -F _mtally mtally mtallyp mtallyd
