# Sourced by run.sh, test.sh and the CI, fuzz and benchmark scripts: the Debian packages of each
# purpose, installed when missing, and the configuring of a build directory.
# As root ensure_packages installs what is missing (apt-get update first, only then); otherwise
# it names the one command to run and stops.

# The program's build and its headless run (a private Xvfb with the fonts the window uses).
REAPWATCH_PROGRAM_PACKAGES=(g++ cmake ninja-build libx11-dev xvfb xauth xfonts-base)

# The test suite and the benchmarks, on top of the program's: GoogleTest, Google Benchmark, the
# peers and independent readers the tests run (xdotool, pngcheck, zlib, python3, xprop of
# x11-utils, desktop-file-validate, groff, valgrind, Prometheus and node_exporter, strace for
# the delays the tests inject and the polls they count, jq for the JSON lines, util-linux for
# the namespaces of the tests' own process tables and setpriv's confinement, python3-yaml for
# the DaemonSet manifest, systemd for systemd-analyze on the installed units, dpkg-dev and
# lintian for the Debian package cpack makes, mandoc for the man page's lint, clang-14 for the
# build with a second compiler, evilwm as the small EWMH window manager the window's
# properties and fullscreen are tried under).
REAPWATCH_TEST_PACKAGES=(libgtest-dev libbenchmark-dev xdotool pngcheck zlib1g-dev python3 x11-utils
                         desktop-file-utils groff-base valgrind
                         prometheus prometheus-node-exporter strace jq util-linux
                         python3-yaml systemd dpkg-dev lintian mandoc clang-14 evilwm)

# The fuzz stage of CI (tests/fuzz/run.sh), on top of the program's: clang, its libFuzzer
# runtime, and zlib as the fuzz targets' independent reader.
REAPWATCH_FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev zlib1g-dev)

# ensure_packages PURPOSE PACKAGE...: PURPOSE names what the packages are for, in the message
# to a user who must install them.
ensure_packages() {
    local purpose=$1 missing=() package
    shift
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "$purpose needs these Debian packages; install them with:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    echo "installing ${missing[*]} for $purpose" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q </dev/null || { echo "apt-get update failed" >&2; exit 1; }
    apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null \
        || { echo "apt-get install failed" >&2; exit 1; }
}

# forget_moved_build DIR: a build directory copied or moved with its tree still names the old
# paths; CMake refuses it, and its ninja files would go on building the old tree's sources. Its
# cache and CMake's own files go (nothing outside DIR is touched), so the next configure starts
# afresh and everything is rebuilt.
forget_moved_build() {
    local dir=$1 cache=$1/CMakeCache.txt source build
    [ -f "$cache" ] || return 0
    source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")
    build=$(sed -n 's/^CMAKE_CACHEFILE_DIR:INTERNAL=//p' "$cache")
    if [ -n "$source" ] && [ "$source" -ef . ] && [ -n "$build" ] && [ "$build" -ef "$dir" ]; then
        return 0
    fi
    echo "$dir was configured for ${source:-another tree}; configuring it afresh" >&2
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
}

# configure_build DIR [cmake args...]: configures DIR with Ninja when it has no configuration of
# this tree yet; later calls only apply the arguments given.
configure_build() {
    local dir=$1
    shift
    forget_moved_build "$dir"
    if [ ! -f "$dir/CMakeCache.txt" ] || [ ! -f "$dir/build.ninja" ]; then
        cmake -S . -B "$dir" -G Ninja "$@" || exit 1
    elif [ $# -gt 0 ]; then
        cmake -S . -B "$dir" "$@" >/dev/null || exit 1
    fi
}
