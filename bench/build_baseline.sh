#!/usr/bin/env bash
# build_baseline.sh COMMIT DIR [TARGET...]: builds COMMIT's tree in DIR (DIR/src, DIR/build),
# for benchmarks that time today's code beside an earlier one in the same run. The tree comes
# from git archive, so the working tree and its branches are left alone. Prints the build dir.
set -eu
commit=$1
dir=$2
shift 2
cd "$(dirname "$0")/.."
. tools/setup.sh
ensure_packages "the benchmarks" "${REAPWATCH_PROGRAM_PACKAGES[@]}" "${REAPWATCH_TEST_PACKAGES[@]}"
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
stamp="$dir/commit"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$(git rev-parse "$commit")" ]; then
    rm -rf "$dir/src" "$dir/build"
    mkdir -p "$dir/src"
    git archive "$commit" | tar -x -C "$dir/src"
    git rev-parse "$commit" >"$stamp"
fi
(cd "$dir/src" && configure_build "$dir/build" -DBUILD_TESTING=ON -DREAPWATCH_BENCH=ON >&2)
if [ $# -gt 0 ]; then
    cmake --build "$dir/build" --target "$@" >&2
else
    cmake --build "$dir/build" >&2
fi
echo "$dir/build"
