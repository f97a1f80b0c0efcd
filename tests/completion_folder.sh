# shellcheck shell=bash
# Sourced by the completion tests of bash, zsh and fish: the folder of
# known files that each completes in.
#
# completion_folder DIR: makes DIR with two folders (one empty), three log
# files and two area lists, one with a blank in its name.
completion_folder() {
  mkdir -p "$1/logs" "$1/lists" &&
    touch "$1/mail.log" "$1/mail.log.1.gz" "$1/areas.txt" "$1/logs/old.log" "$1/my areas.txt"
}
