#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite; ends with CTest's summary.
# REAPWATCH_BUILD_DIR and REAPWATCH_CMAKE_ARGS choose another build (CI's sanitizer run).
set -u
cd "$(dirname "$0")" || exit 1
. tools/setup.sh
ensure_packages "the reapwatch test suite" "${REAPWATCH_PROGRAM_PACKAGES[@]}" \
    "${REAPWATCH_TEST_PACKAGES[@]}"
dir=${REAPWATCH_BUILD_DIR:-build}
read -r -a args <<<"${REAPWATCH_CMAKE_ARGS:-}"
# Warnings are errors in CI.
[ "${CI:-}" = true ] && args+=(-DREAPWATCH_WERROR=ON)
# ./run.sh configures a new build directory without the tests.
forget_moved_build "$dir"
grep -qx 'BUILD_TESTING:BOOL=OFF' "$dir/CMakeCache.txt" 2>/dev/null && args+=(-DBUILD_TESTING=ON)
configure_build "$dir" "${args[@]}"
cmake --build "$dir" || exit 1
exec ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
