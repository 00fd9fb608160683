#!/usr/bin/env bash
# Sets up, builds and runs reapwatch: ./run.sh [reapwatch options]
# The program runs in the caller's directory, so relative file names mean what they say.
# Without a DISPLAY (a server, a container, CI) it runs on a private Xvfb and saves its window
# as reapwatch.png, so the report still reaches the terminal and the window can be looked at.
set -u
here=$(cd "$(dirname "$0")" && pwd) || exit 1
(
    cd "$here" || exit 1
    . tools/setup.sh
    ensure_packages
    configure_build build
    cmake --build build
) >&2 || exit 1
program=$here/build/app/reapwatch
[ -n "${DISPLAY:-}" ] && exec "$program" "$@"

# The caller's own --screenshot wins; words after --logic are no options.
screenshot=(--screenshot reapwatch.png)
for word in "$@"; do
    case $word in
    --logic) break ;;
    --screenshot | --screenshot=*) screenshot=() ;;
    esac
done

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
