#!/usr/bin/env bash
# The stages of app/ use only the stages above them (proc, diagnosis, outputs, run, window, then
# main.cpp), and no two modules include each other, even within one stage.
# Usage: layout_test.sh SOURCE_DIR
set -u
cd "$1/app" || exit 1
rank() {
    case $1 in
    proc/*) echo 1 ;; diagnosis/*) echo 2 ;; outputs/*) echo 3 ;; run/*) echo 4 ;;
    window/*) echo 5 ;; main.cpp) echo 6 ;; *) echo 0 ;;
    esac
}
bad=0
edges=$(mktemp)
trap 'rm -f "$edges"' EXIT
for file in */*.cpp */*.hpp main.cpp; do
    [ -f "$file" ] || continue
    from=${file%.*}
    for used in $(sed -n 's|^#include "app/\(.*\)\.hpp"|\1|p' "$file"); do
        [ "$used" = "$from" ] && continue
        echo "$from $used" >>"$edges"
        if [ "$(rank "$used.hpp")" -eq 0 ] || [ "$(rank "$used.hpp")" -gt "$(rank "$file")" ]; then
            echo "$file uses app/$used.hpp, a stage below its own" >&2
            bad=1
        fi
    done
done
# tsort reports a loop among the modules' uses of each other.
if ! sort -u "$edges" | tsort >/dev/null 2>"$edges.loop"; then
    echo "modules that use each other in a circle:" >&2
    cat "$edges.loop" >&2
    bad=1
fi
rm -f "$edges.loop"
[ $bad -eq 0 ] && echo "the stages of app/ use only the stages above them, in no circle"
exit $bad
