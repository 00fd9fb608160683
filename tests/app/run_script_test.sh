#!/usr/bin/env bash
# ./run.sh as a newcomer meets it, in copies of the source tree: what it asks to install, what it
# builds, which runs get a private Xvfb, and a tree that was moved or copied with its build/.
# Usage: run_script_test.sh SOURCE_DIR
set -u
source=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail=0
bad() {
    echo "FAIL: $*"
    fail=1
}

# run TREE ARGS...: ./run.sh of TREE without a DISPLAY, from the directory $scratch/cwd; sets
# out, err and status.
mkdir "$scratch/cwd"
run() {
    local tree=$1
    shift
    (cd "$scratch/cwd" && env -u DISPLAY timeout 120 "$tree/run.sh" "$@" >"$scratch/out" 2>"$scratch/err")
    status=$?
    out=$(cat "$scratch/out")
    err=$(cat "$scratch/err")
}
no_xvfb() {
    case $err in
    *Xvfb* | *reapwatch.png*) bad "$1: run.sh started an X server: $(grep -m1 -e Xvfb <<<"$err")" ;;
    esac
}

tar -C "$source" --exclude=./build --exclude='./build-*' --exclude=./.git -cf - . |
    (mkdir "$scratch/a" && tar -C "$scratch/a" -xf -) || { echo "cannot copy the tree"; exit 1; }
a=$scratch/a b=$scratch/b c=$scratch/c

# What each script asks a user to install, seen through a dpkg that has nothing and a user who
# is not root.
mkdir "$scratch/fake"
printf '#!/bin/sh\nexit 1\n' >"$scratch/fake/dpkg-query"
printf '#!/bin/sh\necho 1000\n' >"$scratch/fake/id"
chmod +x "$scratch/fake/dpkg-query" "$scratch/fake/id"
asked=$(cd "$a" && PATH=$scratch/fake:$PATH ./run.sh --version 2>&1 >/dev/null)
case $asked in
"reapwatch's build and headless run needs these Debian packages; install them with:"*) ;;
*) bad "run.sh's message for a non-root user: $asked" ;;
esac
for package in g++ cmake ninja-build libx11-dev xvfb xauth xfonts-base; do
    grep -qw -- "$package" <<<"$asked" || bad "run.sh does not ask for $package"
done
for package in libgtest-dev libbenchmark-dev xdotool pngcheck zlib1g-dev valgrind clang-14; do
    grep -qw -- "$package" <<<"$asked" && bad "run.sh asks for $package, which only checks need"
done
[ -e "$a/build" ] && bad "run.sh configured a build without its packages"
asked=$(cd "$a" && PATH=$scratch/fake:$PATH ./test.sh 2>&1 >/dev/null)
case $asked in
"the reapwatch test suite needs these Debian packages; install them with:"*) ;;
*) bad "test.sh's message for a non-root user: $asked" ;;
esac
for package in g++ xvfb libgtest-dev libbenchmark-dev xdotool valgrind; do
    grep -qw -- "$package" <<<"$asked" || bad "test.sh does not ask for $package"
done

# A first run configures the build without the tests and builds the program; options that end
# before any window need no X server.
run "$a" --version
[ $status -eq 0 ] && [ "$out" = "reapwatch 1.0.0" ] || bad "--version: status $status, $out $err"
no_xvfb --version
grep -qx 'BUILD_TESTING:BOOL=OFF' "$a/build/CMakeCache.txt" ||
    bad "a first run.sh configured the tests too"
run "$a" --help
[ $status -eq 0 ] && [ "${out%%$'\n'*}" = "usage: reapwatch [common options] [app options]" ] ||
    bad "--help: status $status"
no_xvfb --help
run "$a" --theme
[ $status -eq 0 ] && grep -q '^  solarized-light ' <<<"$out" || bad "bare --theme: status $status"
no_xvfb --theme
run "$a" --geometry 1x1
[ $status -eq 2 ] && grep -q '^error: invalid --geometry' <<<"$err" ||
    bad "refused --geometry: status $status, $err"
no_xvfb "a refused option"
run "$a" --no-window
no_xvfb --no-window

# A run that shows the window, headless: a private Xvfb, the window saved where the caller is.
run "$a" --quiet
[ $status -eq 0 ] || bad "headless run: status $status, $err"
grep -qF "running on a private Xvfb, the window goes to $scratch/cwd/reapwatch.png" <<<"$err" ||
    bad "headless run does not say where the window goes: $err"
[ "$(head -c 8 "$scratch/cwd/reapwatch.png" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = \
    "89504e470d0a1a0a" ] || bad "headless run left no PNG in the caller's directory"

# The tree moved: its build/ names the old paths. It is configured afresh and built here.
mv "$a" "$b"
run "$b" --version
[ $status -eq 0 ] && [ "$out" = "reapwatch 1.0.0" ] || bad "moved tree: status $status, $out $err"
grep -q "configuring it afresh" <<<"$err" || bad "moved tree: not configured afresh"
grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$b" "$b/build/CMakeCache.txt" ||
    bad "moved tree: the cache still names another tree"

# Copied beside the original, which still exists: the copy's own sources are built.
cp -a "$b" "$c"
sed -i 's/"reapwatch", REAPWATCH_VERSION,/"reapwatch", REAPWATCH_VERSION "-copy",/' "$c/app/main.cpp"
grep -q 'REAPWATCH_VERSION "-copy"' "$c/app/main.cpp" || bad "copied tree: main.cpp has no version to change"
run "$c" --version
[ $status -eq 0 ] && [ "$out" = "reapwatch 1.0.0-copy" ] ||
    bad "copied tree: status $status, ran '$out'"

# A build that fails ends run.sh with the failure; the binary of the earlier build is not run.
echo 'this does not compile' >>"$c/app/main.cpp"
run "$c" --version
[ $status -ne 0 ] && [ -z "$out" ] || bad "failed build: status $status, ran '$out'"

# In a build directory that has the tests (as ./test.sh leaves it), run.sh still builds the
# program alone and keeps the tests configured.
if (cd "$b" && cmake -S . -B build -DBUILD_TESTING=ON >"$scratch/configure.log" 2>&1); then
    run "$b" --version
    [ $status -eq 0 ] || bad "tests configured: status $status, $err"
    [ -e "$b/build/tests/app/e2e_test" ] && bad "run.sh built the tests"
    [ -e "$b/build/bench/scan_bench" ] && bad "run.sh built the benchmarks"
    grep -qx 'BUILD_TESTING:BOOL=ON' "$b/build/CMakeCache.txt" || bad "run.sh turned the tests off"
else
    bad "cannot configure the tests: $(tail -n 5 "$scratch/configure.log")"
fi

[ $fail -eq 0 ] && echo "run.sh ok"
exit $fail
