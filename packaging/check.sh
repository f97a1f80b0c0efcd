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
#     control fields and dpkg-deb --contents, installs it with dpkg --root into
#     a scratch root and runs both programs and man from there.
# It ends with status 0 when every check passed and 1 otherwise.
# Needs: cmake, groff-base, man-db, dpkg-dev (dpkg-shlibdeps), gzip.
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
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# Renders one page (plain or gzip'd) with groff -ww and with man -l; fails on
# any diagnostic, on a non-zero status and when the text lacks what it must say.
check_page() {
  local page=$1 what=$2 versioned=${3:-yes} out err text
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
check_programs() {
  local bindir=$1 what=$2 edition banner got want
  for edition in p d; do
    banner="MTally$edition v$version"
    got=$(cd "$tmp" && PATH="$bindir:/usr/bin:/bin" "mtally$edition" -h 2>&1 >/dev/null | head -n 1)
    [ "$got" = "$banner" ] || fail "$what: mtally$edition -h says \"$got\", not \"$banner\""
    got=$(cd "$src" && PATH="$bindir:/usr/bin:/bin" "mtally$edition" examples/mail.log -t 2>&1; echo "status $?")
    want=$(cd "$src" && "$build/mtally$edition" examples/mail.log -t 2>&1; echo "status $?")
    if [ "$got" = "$want" ] && [ -n "$(cd "$src" && "$build/mtally$edition" examples/mail.log)" ]; then
      pass "$what: mtally$edition from PATH runs and reports"
    else
      fail "$what: mtally$edition from PATH gave:"; echo "$got" >&2
    fi
  done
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
for f in share/man/man1/mtally.1.gz share/doc/mtally/README.md \
         share/doc/mtally/examples/mail.log share/doc/mtally/examples/areas.txt; do
  [ -f "$prefix/$f" ] || fail "install: $f missing"
done
for link in mtallyp mtallyd; do
  [ "$(readlink "$prefix/share/man/man1/$link.1.gz")" = mtally.1.gz ] ||
    fail "install: share/man/man1/$link.1.gz is not a link to mtally.1.gz"
done
cmp -s "$src/README.md" "$prefix/share/doc/mtally/README.md" || fail "install: README.md differs"
check_programs "$prefix/bin" "install"
for page in mtally mtallyp mtallyd; do
  check_page "$prefix/share/man/man1/$page.1.gz" "installed $page.1.gz"
done
got=$(LC_ALL=C MANPATH=$prefix/share/man man -w mtallyd 2>&1)
[[ "$got" == "$prefix/share/man/man1/"mtally*.1.gz ]] || fail "install: man -w mtallyd gave \"$got\""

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
    for f in /usr/bin/mtallyp /usr/bin/mtallyd /usr/share/man/man1/mtally.1.gz \
             /usr/share/man/man1/mtallyp.1.gz /usr/share/man/man1/mtallyd.1.gz \
             /usr/share/doc/mtally/README.md /usr/share/doc/mtally/examples/mail.log \
             /usr/share/doc/mtally/examples/areas.txt; do
      grep -qx -- "$f" "$tmp/contents" || fail "deb: $f not in dpkg-deb --contents"
    done
    unexpected=$(grep -v -e '^/usr$' -e '^/usr/bin' -e '^/usr/share$' -e '^/usr/share/man' \
                 -e '^/usr/share/doc' "$tmp/contents")
    [ -z "$unexpected" ] || fail "deb: unexpected files: $unexpected"
    pass "deb: dpkg-deb --contents"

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
    check_page "$root/usr/share/man/man1/mtallyp.1.gz" "deb mtallyp.1.gz"
    got=$(LC_ALL=C MANPATH=$root/usr/share/man MANWIDTH=80 man mtallyd 2>&1 | head -n 1)
    [[ "$got" == MTALLY\(1\)* ]] || fail "deb: man mtallyd from the scratch root gave \"$got\""
  fi
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all packaging checks passed"
