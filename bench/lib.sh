# shellcheck shell=bash disable=SC2034
# Shared by run.sh and callgrind.sh; sourced, not run.
# Expects BENCH_DIR (this directory) to be set by the caller.

ROOT_DIR=$(cd "$BENCH_DIR/.." && pwd)
MTALLYP=$ROOT_DIR/build/release/mtallyp
MTALLYD=$ROOT_DIR/build/release/mtallyd
LOGGEN=$ROOT_DIR/build/release/bench/loggen
TALLY_AWK=$BENCH_DIR/tally.awk

die() { echo "${0##*/}: $*" >&2; exit 1; }
note() { echo "${0##*/}: $*" >&2; }

apt_updated=0
# need COMMAND PACKAGE: install PACKAGE from Debian when COMMAND is missing.
need() {
    local cmd=$1 pkg=$2
    if [[ $cmd == /* ]]; then [[ -x $cmd ]] && return 0; else command -v "$cmd" >/dev/null && return 0; fi
    [[ $(id -u) == 0 ]] || die "$cmd is missing: install the Debian package $pkg"
    note "installing $pkg"
    if [[ $apt_updated == 0 ]]; then apt-get update -qq >&2 || die "apt-get update failed"; apt_updated=1; fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$pkg" >&2 || die "cannot install $pkg"
}

# Builds mtallyp, mtallyd and loggen with the release preset.
build_release() {
    note "building the release binaries"
    (cd "$ROOT_DIR" && cmake --preset release >/dev/null && cmake --build --preset release >/dev/null) \
        || die "release build failed (cmake --preset release && cmake --build --preset release)"
    if [[ ! -x $LOGGEN ]]; then
        # Top-level build without the bench directory: build loggen on its own.
        LOGGEN=$ROOT_DIR/build/bench-standalone/loggen
        if ! { cmake -S "$BENCH_DIR" -B "$ROOT_DIR/build/bench-standalone" >/dev/null &&
               cmake --build "$ROOT_DIR/build/bench-standalone" >/dev/null; }; then
            die "loggen build failed"
        fi
    fi
}

# settled_copy PROGRAM DIR NAME: copies PROGRAM to DIR/NAME and prints that
# path, which is what gets timed.  A program as the linker has just written
# it can run slower than the same bytes copied (here 1.06x the time, the
# 300-area log on one CPU, until its pages left the page cache): the copy
# times the code, not where the linker left its pages.
settled_copy() {
    cp "$1" "$2/$3" || die "cannot copy $1 to $2"
    echo "$2/$3"
}

# Checks the programs, and points MTALLYP and MTALLYD at copies of them,
# which are what gets timed (settled_copy), removed when the script ends.
check_binaries() {
    local b
    for b in "$MTALLYP" "$MTALLYD" "$LOGGEN"; do
        [[ -x $b ]] || die "$b is missing (run without --no-build)"
    done
    PROGRAMS_DIR=$(mktemp -d)
    trap 'rm -rf "$PROGRAMS_DIR"' EXIT
    MTALLYP=$(settled_copy "$MTALLYP" "$PROGRAMS_DIR" mtallyp)
    MTALLYD=$(settled_copy "$MTALLYD" "$PROGRAMS_DIR" mtallyd)
}

# gen_file PATH LOGGEN-ARGS...: writes the log once; an existing file is kept.
# The path should name the generator version and the arguments.
gen_file() {
    local path=$1; shift
    [[ -f $path ]] && return 0
    note "generating $path"
    mkdir -p "$(dirname "$path")"
    if [[ $# == 0 ]]; then
        : > "$path.tmp"
    else
        "$LOGGEN" "$@" -o "$path.tmp" || die "loggen $* failed"
    fi
    mv "$path.tmp" "$path"
}

# derive_file PATH COMMAND...: writes the output of COMMAND (its standard
# input as given to derive_file) to PATH once; an existing file is kept.
derive_file() {
    local path=$1; shift
    [[ -f $path ]] && return 0
    note "generating $path"
    "$@" > "$path.tmp" || die "$* failed"
    mv "$path.tmp" "$path"
}

# Parses sizes like 64M or 1G into bytes (same suffixes as loggen).
to_bytes() {
    local s=$1 n=${1%[kKmMgG]}
    case $s in
        *[kK]) echo $((n << 10)) ;;
        *[mM]) echo $((n << 20)) ;;
        *[gG]) echo $((n << 30)) ;;
        *) echo "$n" ;;
    esac
}

# hyperfine_round JSON OUT PREPARE COMMAND...: one timed run of each
# COMMAND (a command line, its words quoted as for a shell: printf %q), in
# the order given, by hyperfine without a shell in between (-N); the times
# go to JSON, the standard output of every run to the file OUT (hyperfine
# drops standard error: the scripts' byte checks run apart).  PREPARE, when not
# empty, runs before each (untimed).  A failed status is not hyperfine's to
# judge (-i): the scripts check the programs' output themselves.
hyperfine_round() {
    local json=$1 out=$2 prepare=$3
    shift 3
    local pre=()
    [[ -n $prepare ]] && pre=(--prepare "$prepare")
    hyperfine -N -i --runs 1 --style none --output "$out" "${pre[@]}" --export-json "$json" "$@" \
        > /dev/null 2>&1 || die "hyperfine failed on: $*"
}

# hyperfine_us JSON INDEX: the time in microseconds of the run of the
# INDEXth command (from 0) of a hyperfine_round.
hyperfine_us() {
    jq -r ".results[$2].times[0] * 1e6 | round" "$1"
}
