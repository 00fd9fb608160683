# Sourced by run.sh and test.sh: installs the Debian packages a build and a test run need.
# As root it installs what is missing (apt-get update first, only then); otherwise it names the
# one command to run and stops.

REAPWATCH_PACKAGES=(g++ cmake ninja-build libx11-dev libgtest-dev libbenchmark-dev xvfb xauth
                    xfonts-base xdotool pngcheck zlib1g-dev python3 x11-utils desktop-file-utils
                    groff-base valgrind
                    prometheus prometheus-node-exporter)

# The fuzz stage of CI (tests/fuzz/run.sh) also needs clang and its libFuzzer runtime.
REAPWATCH_FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev)

# ensure_packages [package...]: REAPWATCH_PACKAGES unless packages are named.
ensure_packages() {
    local missing=() package
    local wanted=("$@")
    [ ${#wanted[@]} -eq 0 ] && wanted=("${REAPWATCH_PACKAGES[@]}")
    for package in "${wanted[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "reapwatch needs these Debian packages; install them with:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    echo "installing ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q </dev/null || { echo "apt-get update failed" >&2; exit 1; }
    apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null \
        || { echo "apt-get install failed" >&2; exit 1; }
}

# configure_build DIR [cmake args...]: configures DIR once with Ninja; later calls only build.
configure_build() {
    local dir=$1
    shift
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S . -B "$dir" -G Ninja "$@" || exit 1
    elif [ $# -gt 0 ]; then
        cmake "$dir" "$@" >/dev/null || exit 1
    fi
}
