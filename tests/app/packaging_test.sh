#!/usr/bin/env bash
# A packager's builds, in fresh build directories: with CTest's BUILD_TESTING off (what packaging
# tools pass) nothing but the program's own needs is looked for, and the program builds and runs;
# with only the benchmarks off, Google Benchmark and zlib are not looked for.
# Usage: packaging_test.sh SOURCE_DIR CMAKE CXX_COMPILER
set -eu
source=$1 cmake=$2 compiler=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail=0

# configure NAME SWITCHES... : a fresh build directory NAME under the scratch directory.
configure() {
    local name=$1
    shift
    if ! "$cmake" -S "$source" -B "$scratch/$name" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" \
        -DREAPWATCH_WERROR=ON "$@" >"$scratch/$name.log" 2>&1; then
        echo "configure with $* failed:"
        cat "$scratch/$name.log"
        return 1
    fi
}

# looked_for NAME: the cache keys of the configure NAME that name a test-only dependency. Every
# way of looking for one leaves a key behind (GTest_DIR, benchmark_DIR, ZLIB_INCLUDE_DIR, a
# find_library result), found or not.
looked_for() {
    awk -F: '!/^(#|\/\/)/ && NF > 1 { print $1 }' "$scratch/$1/CMakeCache.txt" |
        grep -iE 'gtest|gmock|benchmark|zlib' || true
}

# name | switches | test-only dependencies it may look for
while IFS='|' read -r name switches allowed; do
    read -r -a args <<<"$switches"
    configure "$name" "${args[@]}" || { fail=1; continue; }
    keys=$(looked_for "$name")
    if [ -n "$allowed" ]; then keys=$(grep -viE "$allowed" <<<"$keys" || true); fi
    if [ -n "$keys" ]; then
        echo "configure with $switches looked for: $(tr '\n' ' ' <<<"$keys")"
        fail=1
    fi
done <<'CASES'
no-checks|-DBUILD_TESTING=OFF|
no-checks-no-bench|-DBUILD_TESTING=OFF -DREAPWATCH_BENCH=OFF|
no-bench|-DREAPWATCH_BENCH=OFF|gtest|gmock
CASES

# What a package build runs: the default target of the build without checks, then the program.
if [ -f "$scratch/no-checks/build.ninja" ]; then
    if ! "$cmake" --build "$scratch/no-checks" >"$scratch/build.log" 2>&1; then
        echo "the build without checks failed:"
        tail -n 40 "$scratch/build.log"
        fail=1
    elif [ "$("$scratch/no-checks/app/reapwatch" --version)" != "reapwatch 1.0.0" ]; then
        echo "the program of the build without checks does not run"
        fail=1
    fi
fi
[ $fail -eq 0 ] && echo "packaging builds ok"
exit $fail
