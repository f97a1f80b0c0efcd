#!/usr/bin/env bash
# Packs the Windows zip: ZIP's members in a folder named as ZIP without
# .zip, each MEMBER=SOURCE (a program is stripped on the way, with the time
# stamp EPOCH in its header), every one with the time EPOCH (seconds since
# 1970, UTC) and mode 644, in the order of their names, without extra
# fields (no owner, no access time) and without entries for folders: the
# same members make the same bytes.
#
#   packaging/windows_zip.sh ZIP EPOCH STRIP MEMBER=SOURCE...
set -euo pipefail
zip_file=$1 epoch=$2 strip=$3
shift 3
top=$(basename "$zip_file" .zip)
stage=$zip_file.stage
rm -rf "$stage" "$zip_file"
members=()
for pair in "$@"; do
  member=${pair%%=*} source=${pair#*=}
  mkdir -p "$stage/$top/$(dirname "$member")"
  case $member in
    # strip writes a new time stamp into the header: EPOCH's.
    *.exe) SOURCE_DATE_EPOCH=$epoch "$strip" -o "$stage/$top/$member" "$source" ;;
    *) cp "$source" "$stage/$top/$member" ;;
  esac
  chmod 644 "$stage/$top/$member"
  touch -d "@$epoch" "$stage/$top/$member"
  members+=("$top/$member")
done
mapfile -t members < <(printf '%s\n' "${members[@]}" | LC_ALL=C sort)
(cd "$stage" && TZ=UTC zip -X -D -q -9 "$zip_file" "${members[@]}")
rm -rf "$stage"
