# fish completion for mtally, mtallyp and mtallyd: the options by their
# letters, -a with the area list's file name attached to it (-aareas.txt),
# and the one log file name.  Installed as mtally.fish, with mtallyp.fish
# and mtallyd.fish linked to it, since fish loads a completion by the
# command's name.

# Prints PREFIX followed by each file or folder (with its slash) whose name
# begins with STEM.
function __mtally_files -a prefix stem
    for path in "$stem"*
        if test -d "$path"
            printf '%s\n' "$prefix$path/"
        else
            printf '%s\n' "$prefix$path"
        end
    end
end

function __mtally_complete
    set -l word (commandline -ct)
    switch $word
        case '-a*' '-A*'
            __mtally_files (string sub -l 2 -- $word) (string sub -s 3 -- $word)
        case '-*'
            # Only the second character of an option counts: -tr is -t, so
            # no letters are offered behind one.
            printf '%s\n' '-a'\t'count only the areas listed in the file named behind it' \
                '-t'\t'print a total line' '-r'\t'the count first' \
                '-D'\t'trace to standard error' '-h'\t'the banner and the usage'
        case '*'
            # One log name only: none once another word names it.
            for other in (commandline -opc)[2..]
                string match -q -- '-*' $other; or return 0
            end
            __mtally_files '' $word
    end
end

complete -c mtally -c mtallyp -c mtallyd -f -a '(__mtally_complete)'
