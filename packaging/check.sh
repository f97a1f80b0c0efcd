#!/usr/bin/env bash
# Checks that mtally installs like any Unix tool.
#
#   packaging/check.sh [BUILD_DIR]
#
# BUILD_DIR is a configured build tree (default: build/docs, which is
# configured and built when it does not exist yet). The script
#  1. renders the man page source with groff -ww (no warning allowed) and man -l;
#  2. runs cmake --install --prefix into a temporary directory, checks the
#     installed files (and that nothing else is installed), runs both
#     installed programs and the mtally link from PATH, the README's examples
#     in the installed doc folder and the installed completion, and renders
#     the installed man pages.
# The Debian package has its own checks (packaging/README.md): lintian and
# the autopkgtest in debian/tests. This script ends with status 0 when every
# check passed, 1 when one failed, and 77 (skipped) when none failed but a
# tool was missing: groff-base and man-db for the man pages.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/.." && pwd)
build=
for arg in "$@"; do
  case $arg in
    -*) echo "usage: $0 [BUILD_DIR]" >&2; exit 2 ;;
    *) build=$arg ;;
  esac
done
if [ -z "$build" ]; then
  build=$src/build/docs
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
  fi
  cmake --build "$build" -j4 >/dev/null || exit 1
fi
build=$(cd "$build" && pwd) || exit 1
[ -f "$build/CMakeCache.txt" ] || { echo "FAIL: $build is not a build directory" >&2; exit 1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
# Where the build installs the zsh completion (Debian's package: its own place).
zsh_dir=$(sed -n 's/^MTALLY_ZSH_COMPLETION_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "FAIL: no CMAKE_PROJECT_VERSION in $build/CMakeCache.txt" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0 skips=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
skip() { echo "SKIP: $*"; skips=$((skips + 1)); }
# have TOOL PACKAGE: true when TOOL is on PATH; else notes the skip.
have() {
  command -v "$1" >/dev/null 2>&1 && return 0
  skip "$1 is not installed (Debian package $2): its checks are left out"
  return 1
}
have_man=1
have groff groff-base || have_man=0
have man man-db || have_man=0

# Renders one page (plain or gzip'd) with groff -ww and with man -l; fails on
# any diagnostic, on a non-zero status and when the text lacks what it must say.
check_page() {
  local page=$1 what=$2 versioned=${3:-yes} out err text
  [ "$have_man" = 1 ] || return 0
  out=$tmp/page.txt err=$tmp/page.err
  if zcat -f "$page" | groff -man -Tutf8 -ww >"$out" 2>"$err" && [ ! -s "$err" ]; then
    pass "groff -man -Tutf8 -ww $what: no warning"
  else
    fail "groff -man -Tutf8 -ww $what:"; cat "$err" >&2
  fi
  if LC_ALL=C MANWIDTH=80 man -l "$page" >"$out" 2>"$err" && [ ! -s "$err" ]; then
    pass "man -l $what"
  else
    fail "man -l $what:"; cat "$err" >&2
  fi
  local texts=("EXIT STATUS" "DIAGNOSTICS" "EXAMPLES" "AUTHORS" "COPYRIGHT")
  # The installed page carries the project's version.
  [ "$versioned" = yes ] && texts+=("MTallyp v$version" "MTallyd v$version" "mtally $version")
  for text in "${texts[@]}"; do
    grep -q -F -- "$text" "$out" || fail "man -l $what: \"$text\" not in the page"
  done
}

# Runs the programs in directory $1 (through PATH, as a user would) and checks
# the banner, the version and a report against the programs in the build tree.
# mtally is mtallyp under the name that the usage text shows.
check_programs() {
  local bindir=$1 what=$2 program edition banner got want
  for program in mtallyp mtallyd mtally; do
    edition=${program#mtally}; edition=${edition:-p}
    banner="MTally$edition v$version"
    got=$(cd "$tmp" && PATH="$bindir:/usr/bin:/bin" "$program" -h 2>&1 >/dev/null | head -n 1)
    [ "$got" = "$banner" ] || fail "$what: $program -h says \"$got\", not \"$banner\""
    got=$(cd "$src" && PATH="$bindir:/usr/bin:/bin" "$program" examples/mail.log -t 2>&1; echo "status $?")
    want=$(cd "$src" && "$build/mtally$edition" examples/mail.log -t 2>&1; echo "status $?")
    if [ "$got" = "$want" ] && [ -n "$(cd "$src" && "$build/mtally$edition" examples/mail.log)" ]; then
      pass "$what: $program from PATH runs and reports"
    else
      fail "$what: $program from PATH gave:"; echo "$got" >&2
    fi
  done
}

# Runs the README's commands in the installed doc folder $1, with the
# installed programs in $2: every example they use must have been installed.
check_readme() {
  local docdir=$1 bindir=$2 what=$3
  if bash "$src/tests/readme_examples.sh" "$bindir" "$docdir/README.md" >"$tmp/readme.log" 2>&1; then
    pass "$what: the README's examples run in $docdir ($(tail -n 1 "$tmp/readme.log"))"
  else
    fail "$what: the README's examples in $docdir:"; cat "$tmp/readme.log" >&2
  fi
}

# 1. The man page source.
check_page "$src/man/mtally.1" "man/mtally.1" unversioned
for link in mtallyp mtallyd; do
  [ "$(readlink "$src/man/$link.1")" = mtally.1 ] || fail "man/$link.1 is not a link to mtally.1"
done

# 2. cmake --install into a temporary prefix.
prefix=$tmp/prefix
if cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
  pass "cmake --install --prefix"
else
  fail "cmake --install --prefix:"; cat "$tmp/install.log" >&2
fi
# Every file installed, and nothing more: no file of the Debian package's.
want_files=(bin/mtallyp bin/mtallyd bin/mtally share/man/man1/mtally.1 share/man/man1/mtallyp.1
  share/man/man1/mtallyd.1 share/doc/mtally/README.md share/doc/mtally/NEWS
  share/doc/mtally/LICENSE
  share/bash-completion/completions/mtally share/bash-completion/completions/mtallyp
  share/bash-completion/completions/mtallyd "$zsh_dir/_mtally"
  share/fish/vendor_completions.d/mtally.fish share/fish/vendor_completions.d/mtallyp.fish
  share/fish/vendor_completions.d/mtallyd.fish)
for f in "$src"/examples/*; do want_files+=("share/doc/mtally/examples/${f##*/}"); done
(cd "$prefix" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort) >"$tmp/installed"
printf '%s\n' "${want_files[@]}" | LC_ALL=C sort >"$tmp/wanted"
diff "$tmp/wanted" "$tmp/installed" >"$tmp/files.diff" ||
  { fail "install: the installed files differ from the list (< missing, > not wanted):"; cat "$tmp/files.diff" >&2; }
for f in bin/mtallyp bin/mtallyd; do
  [ -f "$prefix/$f" ] && [ -x "$prefix/$f" ] || fail "install: $f missing or not executable"
done
[ "$(readlink "$prefix/bin/mtally")" = mtallyp ] || fail "install: bin/mtally is not a link to mtallyp"
for link in mtallyp mtallyd; do
  [ "$(readlink "$prefix/share/man/man1/$link.1")" = mtally.1 ] ||
    fail "install: share/man/man1/$link.1 is not a link to mtally.1"
  [ "$(readlink "$prefix/share/bash-completion/completions/$link")" = mtally ] ||
    fail "install: the completion for $link is not a link to the one for mtally"
  [ "$(readlink "$prefix/share/fish/vendor_completions.d/$link.fish")" = mtally.fish ] ||
    fail "install: the fish completion for $link is not a link to the one for mtally"
done
cmp -s "$src/README.md" "$prefix/share/doc/mtally/README.md" || fail "install: README.md differs"
cmp -s "$src/NEWS" "$prefix/share/doc/mtally/NEWS" || fail "install: NEWS differs"
cmp -s "$src/LICENSE" "$prefix/share/doc/mtally/LICENSE" || fail "install: LICENSE differs"
# The Debian package's version is the project's, and NEWS names it.
deb_version=$(sed -n '1s/^mtally (\([^)]*\)).*/\1/p' "$src/debian/changelog")
[ "$deb_version" = "$version" ] || fail "debian/changelog is at \"$deb_version\", the project at $version"
grep -qx "Version $version" "$src/NEWS" || fail "NEWS has no entry \"Version $version\""
check_programs "$prefix/bin" "install"
# The sizes, printed rather than written down anywhere (packaging/README.md).
if cmake --install "$build" --prefix "$tmp/stripped" --strip >"$tmp/install.log" 2>&1; then
  for program in mtallyp mtallyd; do
    echo "size: $program $(wc -c <"$prefix/bin/$program") bytes installed, $(wc -c <"$tmp/stripped/bin/$program") with --strip"
  done
else
  fail "cmake --install --strip:"; cat "$tmp/install.log" >&2
fi
check_readme "$prefix/share/doc/mtally" "$prefix/bin" "install"
if bash "$src/tests/completion_test.sh" "$prefix/share/bash-completion/completions/mtallyp" >"$tmp/completion.log" 2>&1; then
  pass "install: the completion ($(tail -n 1 "$tmp/completion.log"))"
else
  fail "install: the completion:"; cat "$tmp/completion.log" >&2
fi
# The zsh and fish completions, each loaded from its installed folder by
# its shell; 77 is a shell that is not installed.
for shell in "zsh:$zsh_dir" fish:share/fish/vendor_completions.d; do
  folder=$prefix/${shell#*:} shell=${shell%%:*} status=0
  bash "$src/tests/completion_${shell}_test.sh" "$folder" >"$tmp/completion.log" 2>&1 || status=$?
  case $status in
    0) pass "install: the $shell completion ($(tail -n 1 "$tmp/completion.log"))" ;;
    77) skip "$shell is not installed (Debian package $shell): its completion is not tried" ;;
    *) fail "install: the $shell completion:"; cat "$tmp/completion.log" >&2 ;;
  esac
done
for page in mtally mtallyp mtallyd; do
  check_page "$prefix/share/man/man1/$page.1" "installed $page.1"
done
if [ "$have_man" = 1 ]; then
  got=$(LC_ALL=C MANPATH=$prefix/share/man man -w mtallyd 2>&1)
  [[ "$got" == "$prefix/share/man/man1/"mtally*.1 ]] || fail "install: man -w mtallyd gave \"$got\""
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
if [ "$skips" -ne 0 ]; then
  echo "the packaging checks that ran passed; $skips tool(s) missing, see SKIP above"
  exit 77
fi
echo "all packaging checks passed"
