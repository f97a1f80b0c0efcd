#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over the sources of the
# library and the program, as both editions compile them, and over the
# Windows platform file for its own target; any finding fails.
#
# usage: tests/tidy.sh [BUILD_DIR]   (default build/tidy: configured here
#        for its compile commands, nothing built)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/tidy}
command -v clang-tidy >/dev/null || { echo "clang-tidy is not installed (apt-get install clang-tidy)" >&2; exit 2; }
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cd "$root"
# clang-tidy counts the warnings it held back, those of the system's headers.
quiet() { grep -v '^[0-9]* warnings\{0,1\}\( and [0-9]* errors\{0,1\}\)\{0,1\} generated\.$' || true; }

status=0
mapfile -t sources < <(git ls-files 'tally/*.cc' 'cli/*.cc' | grep -v -e '_test\.cc$' -e '^tally/platform_windows\.cc$')
# Each source once per edition: clang-tidy runs every command the build
# has for a file.
printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet 2>&1 | quiet || status=1

# The Windows file is in no build of this system: its own target, with the
# C++ headers of the MinGW-w64 compiler that the Windows build uses.
mingw=(-std=c++20 -DWIN32_LEAN_AND_MEAN -DNOMINMAX -I"$root" -nostdinc++)
while read -r dir; do mingw+=(-isystem "$dir"); done < <(
  x86_64-w64-mingw32-g++-posix -x c++ -E -v - </dev/null 2>&1 | sed -n 's|^ \(/.*/include/c++.*\)|\1|p')
clang-tidy --quiet tally/platform_windows.cc -- --target=x86_64-w64-mingw32 "${mingw[@]}" 2>&1 | quiet || status=1
if ((status)); then
  echo "clang-tidy: the findings above" >&2
  exit 1
fi
echo "clang-tidy: no finding in ${#sources[@]} sources and tally/platform_windows.cc"
