#!/usr/bin/env bash
# Sets up, builds and runs reapwatch: ./run.sh [reapwatch options]
# The program runs in the caller's directory, so relative file names mean what they say.
set -u
here=$(cd "$(dirname "$0")" && pwd) || exit 1
(
    cd "$here" || exit 1
    . tools/setup.sh
    ensure_packages
    configure_build build
    cmake --build build
) >&2 || exit 1
exec "$here/build/app/reapwatch" "$@"
