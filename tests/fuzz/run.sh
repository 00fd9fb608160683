#!/usr/bin/env bash
# The fuzz stage: tests/fuzz/run.sh BUILD_DIR [SECONDS]
# Builds the libFuzzer targets with clang in BUILD_DIR (a build of its own) and runs each for
# SECONDS (default 60), in parallel, under AddressSanitizer and UndefinedBehaviorSanitizer. Fails
# on a crash, a leak or a broken invariant; the input that did it is left under
# BUILD_DIR/tests/fuzz/artifacts/. Ends with the executions each target made.
set -u
dir=${1:?usage: tests/fuzz/run.sh BUILD_DIR [SECONDS]}
seconds=${2:-60}
cd "$(dirname "$0")/../.." || exit 1
. tools/setup.sh
# The fuzz build needs the libraries of the product build too (libx11-dev).
ensure_packages "the fuzz stage" "${REAPWATCH_PROGRAM_PACKAGES[@]}" "${REAPWATCH_FUZZ_PACKAGES[@]}"
args=(-DREAPWATCH_FUZZ=ON -DREAPWATCH_FUZZ_SECONDS="$seconds")
[ "${CI:-}" = true ] && args+=(-DREAPWATCH_WERROR=ON)
# The compiler is chosen when the build directory is first configured.
CXX=clang++-14 configure_build "$dir" "${args[@]}"
cmake --build "$dir" || exit 1
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
status=$?
# libFuzzer's final statistics, one line per target.
awk '/^[0-9]+\/[0-9]+ Test: / { name = $3 }
     /^stat::number_of_executed_units:/ { runs[name] = $2 }
     /^stat::average_exec_per_sec:/ { rate[name] = $2 }
     END { for (n in runs) printf "%s: %d executions, %d/s\n", n, runs[n], rate[n] }' \
    "$dir/Testing/Temporary/LastTest.log" | sort
exit $status
