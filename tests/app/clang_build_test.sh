#!/usr/bin/env bash
# The whole tree (program, tests, benchmarks) built with clang++ as well as with the suite's
# compiler, -Wall -Wextra -Wpedantic as errors, in a scratch build directory: clang warns where
# g++ does not (a system header's macro comparing signed with unsigned, an attribute in a
# place the language does not put it). Exit 77 (skipped) without clang++-14 (Debian package
# clang-14).
# Usage: clang_build_test.sh SOURCE_DIR CMAKE
set -eu
source=$1 cmake=$2
compiler=$(command -v clang++-14 || true)
[ -n "$compiler" ] || { echo "skipped: no clang++-14 (Debian package clang-14)"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if ! "$cmake" -S "$source" -B "$scratch" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" \
    -DREAPWATCH_WERROR=ON >"$scratch.log" 2>&1; then
    echo "configure with $compiler failed:"
    cat "$scratch.log"
    rm -f "$scratch.log"
    exit 1
fi
rm -f "$scratch.log"
# Every fault, not only the first: -k 0.
if ! "$cmake" --build "$scratch" -- -k 0 -j "${REAPWATCH_CLANG_JOBS:-4}" >"$scratch/build.log" 2>&1; then
    echo "the build with $compiler failed:"
    grep -E -A8 'error:|warning:' "$scratch/build.log" | head -n 200
    exit 1
fi
echo "clang build ok"
