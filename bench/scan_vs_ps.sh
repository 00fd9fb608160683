#!/usr/bin/env bash
# scan_vs_ps.sh [TOTAL ZOMBIES PARENTS [ROUNDS]]: grows a process table of TOTAL processes with
# ZOMBIES zombies of PARENTS parents, times the scan beside ps and beside the floor of the
# reads it made before in one run, prints the ratios and removes the table again. Without
# arguments it runs the three tables of the goals: 5,000/1,000/50, then 30,000/10,000 of 500
# and of 10,000 parents.
#
# REAPWATCH_BASELINE=COMMIT adds the scan as built from COMMIT (bench/build_baseline.sh) to
# every round. As root the tables are built in a PID namespace of their own with its own /proc,
# so that the host's zombies and its churn stay out of the figures.
set -eu
cd "$(dirname "$0")/.."
. tools/setup.sh
ensure_packages "the benchmarks" "${REAPWATCH_PROGRAM_PACKAGES[@]}" "${REAPWATCH_TEST_PACKAGES[@]}"
# scan_compare is one of the benchmarks, which a build directory of ./run.sh leaves out.
configure_build build -DBUILD_TESTING=ON -DREAPWATCH_BENCH=ON
cmake --build build --target scan_compare
baseline=
if [ -n "${REAPWATCH_BASELINE:-}" ]; then
    baseline=$(bench/build_baseline.sh "$REAPWATCH_BASELINE" build-baseline scan_compare)
    baseline=$baseline/bench/scan_compare
fi
isolate=()
if [ "$(id -u)" -eq 0 ] && unshare --pid --fork --mount-proc true 2>/dev/null; then
    isolate=(unshare --pid --fork --mount-proc)
else
    echo "note: no private PID namespace here; the host's own processes are in the table" >&2
fi
run() {
    "${isolate[@]}" build/bench/scan_compare --build-table "$1" "$2" "$3" "$4" "$baseline"
}
if [ $# -ge 3 ]; then
    run "$1" "$2" "$3" "${4:-31}"
else
    run 5000 1000 50 31
    run 30000 10000 500 11
    run 30000 10000 10000 11
fi
