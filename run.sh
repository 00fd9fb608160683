#!/usr/bin/env bash
# Sets up, builds and runs reapwatch: ./run.sh [reapwatch options]
set -u
cd "$(dirname "$0")" || exit 1
. tools/setup.sh
ensure_packages
configure_build build >&2
cmake --build build >&2 || exit 1
if [ ! -x build/app/reapwatch ]; then
    echo "reapwatch: built everything, but the window is not there yet (no program entry)" >&2
    exit 1
fi
exec build/app/reapwatch "$@"
