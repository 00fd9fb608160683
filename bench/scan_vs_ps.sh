#!/usr/bin/env bash
# Builds a table of about 5,000 processes (1,000 zombies of 50 parents), times the scan beside
# ps and beside a syscall floor in one run, prints both ratios, and removes the table again.
set -eu
cd "$(dirname "$0")/.."
. tools/setup.sh
ensure_packages "the benchmarks" "${REAPWATCH_PROGRAM_PACKAGES[@]}" "${REAPWATCH_TEST_PACKAGES[@]}"
# scan_compare is one of the benchmarks, which a build directory of ./run.sh leaves out.
configure_build build -DBUILD_TESTING=ON -DREAPWATCH_BENCH=ON
cmake --build build --target scan_compare
exec build/bench/scan_compare --build-table "${1:-5000}" "${2:-1000}" "${3:-50}" "${4:-31}"
