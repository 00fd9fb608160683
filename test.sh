#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite; ends with CTest's summary.
# REAPWATCH_BUILD_DIR and REAPWATCH_CMAKE_ARGS choose another build (CI's sanitizer run).
set -u
cd "$(dirname "$0")" || exit 1
. tools/setup.sh
ensure_packages
dir=${REAPWATCH_BUILD_DIR:-build}
read -r -a args <<<"${REAPWATCH_CMAKE_ARGS:-}"
# Warnings are errors in CI.
[ "${CI:-}" = true ] && args+=(-DREAPWATCH_WERROR=ON)
configure_build "$dir" "${args[@]}"
cmake --build "$dir" || exit 1
exec ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
