#!/usr/bin/env bash
# Builds a table of about 30,000 processes (10,000 zombies of 100 parents), times
# `reapwatch --no-window` beside ps piped into grep and a --watch round beside one scan, then
# the same on about 5,000 processes (1,000 zombies of 50 parents); removes each table again.
# Arguments replace the first table: TOTAL ZOMBIES PARENTS [ROUNDS].
set -eu
cd "$(dirname "$0")/.."
. tools/setup.sh
ensure_packages "the benchmarks" "${REAPWATCH_PROGRAM_PACKAGES[@]}" "${REAPWATCH_TEST_PACKAGES[@]}"
# headless_compare is one of the benchmarks, which a build directory of ./run.sh leaves out.
configure_build build -DBUILD_TESTING=ON -DREAPWATCH_BENCH=ON
cmake --build build --target headless_compare reapwatch
if [ $# -ge 3 ]; then
    exec build/bench/headless_compare build/app/reapwatch --build-table "$@"
fi
build/bench/headless_compare build/app/reapwatch --build-table 30000 10000 100 21
build/bench/headless_compare build/app/reapwatch --build-table 5000 1000 50 21
