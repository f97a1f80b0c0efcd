#compdef mtally mtallyp mtallyd
# zsh completion for mtally, mtallyp and mtallyd (installed as _mtally): the
# options by their letters, -a with the area list's file name attached to it
# (-aareas.txt), and the one log file name.  Only the second character of
# an option counts, so no letters are offered behind one (-tr is -t).
_arguments \
  '(-A)-a-[count only the areas listed in the file named behind it]:area list:_files' \
  '(-a)-A-[count only the areas listed in the file named behind it]:area list:_files' \
  '-t[print a total line]' \
  '-r[the count first]' \
  '-D[trace to standard error]' \
  '-h[the banner and the usage]' \
  '1:log file:_files'
