#!/usr/bin/env bash
# Checks that mtally installs like any Unix tool.
#
#   packaging/check.sh [--no-deb] [BUILD_DIR]
#
# BUILD_DIR is a configured build tree (default: build/docs, which is
# configured and built when it does not exist yet). The script
#  1. renders the man page source with groff -ww (no warning allowed) and man -l;
#  2. runs cmake --install --prefix into a temporary directory, checks the
#     installed files, runs both installed programs from PATH and renders the
#     installed man pages;
#  3. unless --no-deb: builds the Debian package with cpack -G DEB, checks its
#     control fields and dpkg-deb --contents, runs lintian --pedantic on it,
#     installs it with dpkg --root into a scratch root and runs the programs,
#     man and the README's examples from there.
# It ends with status 0 when every check passed, 1 when one failed, and 77
# (skipped) when none failed but a tool was missing: groff-base and man-db for
# the man pages, dpkg-dev for the package, lintian for its check. Under CI a
# missing lintian is installed.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/.." && pwd)
with_deb=1
build=
for arg in "$@"; do
  case $arg in
    --no-deb) with_deb=0 ;;
    -*) echo "usage: $0 [--no-deb] [BUILD_DIR]" >&2; exit 2 ;;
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
if [ "$with_deb" = 1 ]; then
  have dpkg-shlibdeps dpkg-dev || with_deb=0
fi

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
  local texts=("EXIT STATUS" "DIAGNOSTICS" "EXAMPLES")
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
for f in bin/mtallyp bin/mtallyd; do
  [ -f "$prefix/$f" ] && [ -x "$prefix/$f" ] || fail "install: $f missing or not executable"
done
[ "$(readlink "$prefix/bin/mtally")" = mtallyp ] || fail "install: bin/mtally is not a link to mtallyp"
doc_files=(README.md copyright changelog.Debian.gz)
for f in "$src"/examples/*; do doc_files+=("examples/${f##*/}"); done
for f in share/man/man1/mtally.1.gz "${doc_files[@]/#/share/doc/mtally/}"; do
  [ -f "$prefix/$f" ] || fail "install: $f missing"
done
for link in mtallyp mtallyd; do
  [ "$(readlink "$prefix/share/man/man1/$link.1.gz")" = mtally.1.gz ] ||
    fail "install: share/man/man1/$link.1.gz is not a link to mtally.1.gz"
done
cmp -s "$src/README.md" "$prefix/share/doc/mtally/README.md" || fail "install: README.md differs"
# The copyright file carries the licence text of LICENSE, line for line.
sed -n '/^License: Expat$/,$ { /^License:/d; s/^ //; s/^\.$//; p; }' "$prefix/share/doc/mtally/copyright" >"$tmp/licence"
sed '1,/^Copyright (c) /d' "$src/LICENSE" | sed '1d' | diff -q - "$tmp/licence" >/dev/null ||
  fail "install: the copyright file's licence text differs from LICENSE"
zcat "$prefix/share/doc/mtally/changelog.Debian.gz" | head -n 1 | grep -q "^mtally ($version-1) " ||
  fail "install: changelog.Debian.gz does not begin with $version-1"
for program in mtallyp mtallyd; do
  readelf -S "$prefix/bin/$program" | grep -q ' \.comment ' && fail "install: bin/$program has a .comment section"
done
check_programs "$prefix/bin" "install"
check_readme "$prefix/share/doc/mtally" "$prefix/bin" "install"
for page in mtally mtallyp mtallyd; do
  check_page "$prefix/share/man/man1/$page.1.gz" "installed $page.1.gz"
done
if [ "$have_man" = 1 ]; then
  got=$(LC_ALL=C MANPATH=$prefix/share/man man -w mtallyd 2>&1)
  [[ "$got" == "$prefix/share/man/man1/"mtally*.1.gz ]] || fail "install: man -w mtallyd gave \"$got\""
fi

# 3. The Debian package.
if [ "$with_deb" = 1 ]; then
  if cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/deb" >"$tmp/cpack.log" 2>&1; then
    pass "cpack -G DEB"
  else
    fail "cpack -G DEB:"; cat "$tmp/cpack.log" >&2
  fi
  deb=$(ls "$tmp"/deb/*.deb 2>/dev/null | head -n 1)
  if [ -z "$deb" ]; then
    fail "cpack made no .deb"
  else
    [ "$(basename "$deb")" = "mtally_${version}-1_$(dpkg --print-architecture).deb" ] ||
      fail "package file name $(basename "$deb")"
    field() { dpkg-deb --field "$deb" "$1"; }
    [ "$(field Package)" = mtally ] || fail "deb: Package is \"$(field Package)\""
    [ "$(field Version)" = "$version-1" ] || fail "deb: Version is \"$(field Version)\", not $version-1"
    [ "$(field Section)" = utils ] || fail "deb: Section is \"$(field Section)\""
    [ "$(field Priority)" = optional ] || fail "deb: Priority is \"$(field Priority)\""
    maintainer_form='^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$'
    [[ "$(field Maintainer)" =~ $maintainer_form ]] || fail "deb: Maintainer is \"$(field Maintainer)\""
    [ "$(field Description | wc -l)" -ge 3 ] || fail "deb: Description has no long text"
    depends=$(field Depends)
    [[ "$depends" == *libc6* ]] || fail "deb: Depends \"$depends\" lacks libc6"
    # Every dependency must be satisfied by what this machine has installed.
    IFS=',' read -ra deps <<<"$depends"
    for dep in "${deps[@]}"; do
      name=$(sed 's/^ *\([^ (]*\).*/\1/' <<<"$dep")
      rel=$(sed -n 's/.*(\([<>=]*\) *\([^)]*\)).*/\1 \2/p' <<<"$dep")
      have=$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null | head -n 1)
      if [ -z "$have" ]; then
        fail "deb: dependency $name is not installed here"
      elif [ -n "$rel" ]; then
        op=${rel%% *} ver=${rel#* }
        case $op in '>=') op=ge ;; '<=') op=le ;; '>>') op=gt ;; '<<') op=lt ;; '=') op=eq ;; esac
        dpkg --compare-versions "$have" "$op" "$ver" || fail "deb: $name $have does not meet $rel"
      fi
    done
    pass "deb: control fields (Depends: $depends)"

    dpkg-deb --contents "$deb" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||' | sort >"$tmp/contents"
    for f in /usr/bin/mtallyp /usr/bin/mtallyd /usr/bin/mtally /usr/share/man/man1/mtally.1.gz \
             /usr/share/man/man1/mtallyp.1.gz /usr/share/man/man1/mtallyd.1.gz \
             /usr/share/lintian/overrides/mtally "${doc_files[@]/#//usr/share/doc/mtally/}"; do
      grep -qx -- "$f" "$tmp/contents" || fail "deb: $f not in dpkg-deb --contents"
    done
    unexpected=$(grep -v -e '^/usr$' -e '^/usr/bin' -e '^/usr/share$' -e '^/usr/share/man' \
                 -e '^/usr/share/doc' -e '^/usr/share/lintian' "$tmp/contents")
    [ -z "$unexpected" ] || fail "deb: unexpected files: $unexpected"
    pass "deb: dpkg-deb --contents"

    # lintian: no error and no warning, and no other info tag than those that
    # packaging/README.md names with their reasons.
    if ! command -v lintian >/dev/null 2>&1 && [ -n "${CI:-}" ]; then
      echo "CI: installing lintian"
      { DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends lintian ||
        { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends lintian; }
      } >"$tmp/apt.log" 2>&1 || { fail "CI: apt-get install lintian:"; cat "$tmp/apt.log" >&2; }
    fi
    hardened=$(sed -n 's/^MTALLY_DEB_BUILDFLAGS:BOOL=//p' "$build/CMakeCache.txt")
    known=(hardening-no-fortify-functions)
    if [ "$hardened" != ON ]; then
      echo "note: $build is not built with Debian's flags (the package preset is): hardening tags are let pass"
      known+=(hardening-no-bindnow hardening-no-relro hardening-no-pie)
    fi
    if have lintian lintian; then
      lintian --pedantic -I -E "$deb" >"$tmp/lintian.out" 2>"$tmp/lintian.err"
      status=$?
      sed 's/^/  lintian: /' "$tmp/lintian.out"
      # A non-zero status without an error or warning tag means lintian broke.
      if [ "$status" -ne 0 ] && ! grep -q '^[EW]: ' "$tmp/lintian.out"; then
        fail "lintian ended with status $status:"; cat "$tmp/lintian.err" >&2
      fi
      while read -r kind _ tag _; do
        case $kind in
          E:|W:) fail "lintian: $kind $tag" ;;
          I:|P:|X:) [[ " ${known[*]} " == *" $tag "* ]] || fail "lintian: $kind $tag is not named in packaging/README.md" ;;
        esac
      done <"$tmp/lintian.out"
      pass "lintian --pedantic -I -E: no error, no warning, no unexplained tag"
    fi

    # Install into a scratch root with its own dpkg database. The scratch root
    # holds no libc6, so the dependency check (done above) is skipped here.
    root=$tmp/root
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
    : >"$root/var/lib/dpkg/status"
    : >"$root/var/lib/dpkg/available"
    if dpkg --root="$root" --force-depends --force-not-root -i "$deb" >"$tmp/dpkg.log" 2>&1 &&
       dpkg --root="$root" -s mtally 2>/dev/null | grep -qx 'Status: install ok installed'; then
      pass "dpkg --root -i"
    else
      fail "dpkg --root -i:"; cat "$tmp/dpkg.log" >&2
    fi
    check_programs "$root/usr/bin" "deb"
    check_readme "$root/usr/share/doc/mtally" "$root/usr/bin" "deb"
    check_page "$root/usr/share/man/man1/mtallyp.1.gz" "deb mtallyp.1.gz"
    if [ "$have_man" = 1 ]; then
      for page in mtally mtallyd; do
        got=$(LC_ALL=C MANPATH=$root/usr/share/man MANWIDTH=80 man "$page" 2>&1 | head -n 1)
        [[ "$got" == MTALLY\(1\)* ]] || fail "deb: man $page from the scratch root gave \"$got\""
      done
    fi
    # Debian's flags: fortified calls (lintian counts only some of them) and
    # the stack protector.
    if [ "$hardened" = ON ]; then
      for program in mtallyp mtallyd; do
        symbols=$(nm -D --undefined-only "$root/usr/bin/$program")
        grep -q '__[a-z]*_chk@' <<<"$symbols" || fail "deb: $program calls no fortified function"
        grep -q '__stack_chk_fail@' <<<"$symbols" || fail "deb: $program has no stack protector"
      done
    fi
  fi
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
