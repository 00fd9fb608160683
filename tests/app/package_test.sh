#!/usr/bin/env bash
# The Debian package: cpack -G DEB from the build's configuration, into a scratch directory;
# what it holds (dpkg-deb --contents), its control fields, lintian's verdict (no error), and the
# packaged files read back: the man page by mandoc, the units' program, the program itself.
# Exit 77 (skipped) where cpack, dpkg-deb or lintian is missing.
# Usage: package_test.sh BUILD_DIR CPACK
set -eu
build=$1 cpack=$2
for tool in dpkg-deb lintian mandoc; do
    command -v $tool >/dev/null || { echo "skipped: no $tool (Debian package ${tool/dpkg-deb/dpkg})"; exit 77; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if ! "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$scratch" >"$scratch/cpack.log" 2>&1; then
    echo "cpack -G DEB failed:"
    cat "$scratch/cpack.log"
    exit 1
fi
debs=("$scratch"/reapwatch_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "cpack made no single .deb: ${debs[*]}"; exit 1; }
deb=${debs[0]}
fail=0

contents=$(dpkg-deb --contents "$deb" | awk '{ print $NF }')
expected=(./usr/bin/reapwatch ./usr/share/man/man1/reapwatch.1.gz
    ./usr/share/applications/reapwatch.desktop ./usr/share/doc/reapwatch/copyright
    ./usr/share/doc/reapwatch/changelog.gz ./lib/systemd/system/reapwatch.service
    ./lib/systemd/system/reapwatch-scan.service ./lib/systemd/system/reapwatch-scan.timer
    ./usr/share/doc/reapwatch/reapwatch-alerts.yml ./usr/share/doc/reapwatch/reapwatch-alerts.test.yml)
for path in "${expected[@]}"; do
    grep -qxF "$path" <<<"$contents" || { echo "not in the package: $path"; fail=1; }
done
# Files only below /usr and the unit directory: nothing of the build or the tests.
unexpected=$(grep -vE '^\./(usr/(bin|share)/|lib/systemd/system/|usr/$|lib/$|lib/systemd/$)' <<<"$contents" | grep -v '^\./$' || true)
[ -z "$unexpected" ] || { echo "unexpected in the package: $unexpected"; fail=1; }

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = reapwatch ] || { echo "Package: $(field Package)"; fail=1; }
[ "$(field Version)" = "$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")" ] ||
    { echo "Version: $(field Version)"; fail=1; }
grep -q 'libx11-6' <<<"$(field Depends)" || { echo "Depends lacks libx11-6: $(field Depends)"; fail=1; }

# lintian's errors fail; its warnings and notes are printed for the reader.
if ! lintian --fail-on error --tag-display-limit 0 "$deb" >"$scratch/lintian.log" 2>&1; then
    echo "lintian finds errors:"
    grep -v 'running with root privileges' "$scratch/lintian.log"
    fail=1
fi

mkdir "$scratch/root"
dpkg-deb -x "$deb" "$scratch/root"
lint=$(gzip -dc "$scratch/root/usr/share/man/man1/reapwatch.1.gz" | mandoc -Tlint -Wwarning 2>&1) ||
    { echo "mandoc -Tlint on the packaged page: $lint"; fail=1; }
for unit in reapwatch.service reapwatch-scan.service; do
    grep -q '^ExecStart=/usr/bin/reapwatch ' "$scratch/root/lib/systemd/system/$unit" ||
        { echo "the packaged $unit does not start /usr/bin/reapwatch"; fail=1; }
done
[ "$("$scratch/root/usr/bin/reapwatch" --version)" = "reapwatch $(field Version)" ] ||
    { echo "the packaged program does not run"; fail=1; }
[ $fail -eq 0 ] && echo "package ok: $(basename "$deb")"
exit $fail
