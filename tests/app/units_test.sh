#!/usr/bin/env bash
# The systemd units as installed: where they land, the program they start, that systemd takes
# them (systemd-analyze verify), that each service may write where it writes its metrics and
# nothing more, that their system call filters allow every call the program makes in the runs
# they start (traced by strace: a watch through the connector in the host's namespaces, and
# each service's command in a scene of parents to diagnose), and how exposed systemd rates them
# (systemd-analyze security, offline: 2.0 at most). Exit 77 (skipped) where systemd-analyze, its
# offline review or strace is missing.
# Usage: units_test.sh BUILD_DIR ZOMBIE_SCENE
set -eu
build=$1 scene=$2
here=$(dirname "$0")
command -v systemd-analyze >/dev/null || { echo "skipped: no systemd-analyze (Debian package systemd)"; exit 77; }
command -v strace >/dev/null || { echo "skipped: no strace (Debian package strace)"; exit 77; }
if ! systemd-analyze security --help 2>/dev/null | grep -q -- '--offline'; then
    echo "skipped: this systemd-analyze ($(systemd-analyze --version | head -n1)) has no --offline review"
    exit 77
fi
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
prefix=$(cache CMAKE_INSTALL_PREFIX)
unit_dir=$(cache REAPWATCH_SYSTEMD_UNIT_DIR)
[[ $unit_dir == /* ]] || unit_dir=$prefix/$unit_dir
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >/dev/null
fail=0
units=(reapwatch.service reapwatch-scan.service reapwatch-scan.timer)
for unit in "${units[@]}"; do
    [ -f "$stage$unit_dir/$unit" ] || { echo "not installed: $unit_dir/$unit"; fail=1; }
done
[ $fail -eq 0 ] || exit 1

# value UNIT KEY: the last value of KEY in the unit (later lines win for single values).
value() { sed -n "s/^$2=//p" "$1" | tail -n1; }
for service in reapwatch.service reapwatch-scan.service; do
    file=$stage$unit_dir/$service
    exec_start=$(value "$file" ExecStart)
    [[ $exec_start == "$prefix/bin/reapwatch "* ]] ||
        { echo "$service starts '${exec_start%% *}', not $prefix/bin/reapwatch"; fail=1; }
    # The directory the metrics go to is the one it may write, and the only one.
    metrics=$(sed -n 's/.*--metrics-file \([^ ]*\).*/\1/p' <<<"$exec_start")
    writable=$(value "$file" ReadWritePaths)
    [ "$(dirname "$metrics")" = "$writable" ] ||
        { echo "$service writes $metrics but may write $writable"; fail=1; }
    [ "$(value "$file" ProtectSystem)" = strict ] || { echo "$service: ProtectSystem is not strict"; fail=1; }
    # A watch, or a scan, never signals anything: no CAP_KILL, and nothing beyond the two.
    for cap in $(value "$file" CapabilityBoundingSet); do
        case $cap in
        CAP_SYS_PTRACE | CAP_NET_ADMIN) ;;
        *) echo "$service keeps $cap"; fail=1 ;;
        esac
    done
done
[ "$(value "$stage$unit_dir/reapwatch.service" Restart)" = always ] ||
    { echo "reapwatch.service does not restart always"; fail=1; }

# systemd checks that the program exists: pointed at the staged one, its man page beside it.
mkdir "$stage/verify"
for unit in "${units[@]}"; do
    sed "s|$prefix/bin/reapwatch|$stage$prefix/bin/reapwatch|" "$stage$unit_dir/$unit" >"$stage/verify/$unit"
done
said=$(cd "$stage/verify" && MANPATH=$stage$prefix/share/man systemd-analyze verify "${units[@]}" 2>&1) ||
    { echo "systemd-analyze verify: $said"; fail=1; }
[ -z "$said" ] || { echo "systemd-analyze verify: $said"; fail=1; }

for service in reapwatch.service reapwatch-scan.service; do
    review=$(systemd-analyze security --offline=yes --no-pager "$stage$unit_dir/$service" 2>&1) || true
    level=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<<"$review")
    if [ -z "$level" ]; then
        echo "systemd-analyze security gave no exposure level for $service: $review"
        fail=1
    elif awk -v l="$level" 'BEGIN { exit !(l > 2.0) }'; then
        echo "$service is rated $level, above 2.0:"
        grep '✗' <<<"$review"
        fail=1
    else
        echo "$service: exposure $level"
    fi
done
# A sanitizer's runtime makes calls of its own (ptrace, for the leak check at exit) that no unit
# runs: the calls are traced in plain builds only.
if [ "$(cache REAPWATCH_SANITIZE)" = ON ] || [ "$(cache REAPWATCH_TSAN)" = ON ]; then
    [ $fail -eq 0 ] || exit 1
    echo "skipped: the system call filters are checked in a build without sanitizers"
    exit 77
fi
# trace_run OUT COMMAND...: the names of the system calls COMMAND and its children make, added
# to OUT. A watch is ended by SIGTERM after a few rounds, as systemd stops it.
trace_run() {
    local out=$1 tracer child
    shift
    strace -f -qq -o "$out.raw" "$@" >/dev/null 2>&1 &
    tracer=$!
    if [[ " $* " == *" --watch "* ]]; then
        sleep 1.5
        child=$(cat "/proc/$tracer/task/$tracer/children" 2>/dev/null || true)
        [ -z "$child" ] || kill -TERM $child
    fi
    wait $tracer || true
    awk '{ sub(/^[0-9]+ +/, ""); if (match($0, /^[a-z0-9_]+\(/)) print substr($0, 1, RLENGTH - 1) }' \
        "$out.raw" >>"$out"
}
systemd-analyze syscall-filter >"$stage/sets" 2>&1
mkdir "$stage/textfile" "$stage/calls"
for service in reapwatch.service reapwatch-scan.service; do
    # The service's own command line, its metrics written to a scratch directory.
    read -r -a words <<<"$(value "$stage/verify/$service" ExecStart)"
    words=("${words[@]/\/var\/lib\/prometheus\/node-exporter/$stage/textfile}")
    calls=$stage/calls/$service
    : >"$calls"
    [[ " ${words[*]} " == *" --watch "* ]] && trace_run "$calls" "${words[@]}"
    "$scene" --parent held-parent 2 --parent stopped-parent 1 --behaviour stopped -- \
        bash -c "$(declare -f trace_run); trace_run \"\$@\"" trace "$calls" "${words[@]}"
    grep -qx 'openat' "$calls" || { echo "no calls traced for $service"; fail=1; continue; }
    refused=$(python3 "$here/syscall_filter_check.py" "$stage$unit_dir/$service" "$stage/sets" "$calls") ||
        { echo "$service's SystemCallFilter= denies calls its program makes: $refused"; fail=1; }
done

[ $fail -eq 0 ] && echo "installed units ok"
exit $fail
