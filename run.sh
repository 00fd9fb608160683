#!/usr/bin/env bash
# Sets up, builds and runs reapwatch: ./run.sh [reapwatch options]
# The program runs in the caller's directory, so relative file names mean what they say.
# Without a DISPLAY (a server, a container, CI) it runs on a private Xvfb and saves its window
# as reapwatch.png, so the report still reaches the terminal and the window can be looked at.
# Options that end the run before any window (help, version, the theme list, a refused command
# line, --no-window) need no X server and get none.
set -u
here=$(cd "$(dirname "$0")" && pwd) || exit 1
(
    cd "$here" || exit 1
    . tools/setup.sh
    ensure_packages "reapwatch's build and headless run" "${REAPWATCH_PROGRAM_PACKAGES[@]}"
    # Only the program is built. A first configure leaves the tests out, as their packages come
    # with ./test.sh; a build directory that ./test.sh configured keeps them.
    forget_moved_build build
    first=()
    [ -f build/CMakeCache.txt ] || first=(-DBUILD_TESTING=OFF)
    configure_build build "${first[@]}"
    cmake --build build --target reapwatch
) >&2 || exit # with the failed step's status; the binary of an earlier build is not run
program=$here/build/app/reapwatch
[ -n "${DISPLAY:-}" ] && exec "$program" "$@"

# The caller's own --screenshot wins; words after --logic are no options.
screenshot=(--screenshot reapwatch.png)
for word in "$@"; do
    case $word in
    --logic) break ;;
    --no-window | --no-window=*) exec "$program" "$@" ;;
    --screenshot | --screenshot=*) screenshot=() ;;
    esac
done

# A run whose options end before the window is decided without a display: the program stops
# at the display only after its options were accepted. Anything else it said is its answer.
said=$(mktemp) || exit 1
env -u DISPLAY "$program" "$@" 2>"$said"
status=$?
if [ $status -ne 1 ] || [ "$(cat "$said")" != "reapwatch: cannot open display" ]; then
    cat "$said" >&2
    rm -f "$said"
    exit $status
fi
rm -f "$said"

# Xvfb picks a free display number itself and writes it to the descriptor given.
number_file=$(mktemp) || exit 1
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -f "$number_file"' EXIT
for _ in $(seq 100); do
    grep -q . "$number_file" && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
done
number=$(head -n 1 "$number_file")
if [ -z "$number" ]; then
    echo "run.sh: no DISPLAY, and Xvfb did not start" >&2
    exit 1
fi
if [ ${#screenshot[@]} -gt 0 ]; then
    echo "run.sh: no DISPLAY; running on a private Xvfb, the window goes to $PWD/reapwatch.png" >&2
else
    echo "run.sh: no DISPLAY; running on a private Xvfb" >&2
fi
DISPLAY=:$number "$program" "${screenshot[@]}" "$@"
