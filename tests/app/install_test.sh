#!/usr/bin/env bash
# Installs the build into a staging directory, as a package build does, and checks what lands
# (the units: units_test.sh).
set -eu
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix /usr/local >/dev/null
fail=0
for f in bin/reapwatch share/man/man1/reapwatch.1 share/applications/reapwatch.desktop \
    share/doc/reapwatch/LICENSE; do
    [ -f "$stage/usr/local/$f" ] || { echo "missing after install: $f"; fail=1; }
done
[ -x "$stage/usr/local/bin/reapwatch" ] || { echo "reapwatch is not executable"; fail=1; }
desktop-file-validate "$stage/usr/local/share/applications/reapwatch.desktop" || fail=1
# The entry is matched to the window by the window's WM_CLASS class.
grep -qx 'StartupWMClass=Reapwatch' "$stage/usr/local/share/applications/reapwatch.desktop" ||
    { echo "the desktop entry has no StartupWMClass=Reapwatch"; fail=1; }
grep -q 'Copyright (c) 2026 the reapwatch developers' "$stage/usr/local/share/doc/reapwatch/LICENSE" ||
    { echo "the installed LICENSE has no copyright line"; fail=1; }
# The man page must format without a warning and name every option, variable and status.
warnings=$(groff -man -ww -z "$stage/usr/local/share/man/man1/reapwatch.1" 2>&1)
[ -z "$warnings" ] || { echo "man page warnings: $warnings"; fail=1; }
page=$(groff -man -Tutf8 -P-cbou "$stage/usr/local/share/man/man1/reapwatch.1" 2>/dev/null)
for word in --help --version --theme --geometry --fullscreen --screenshot --verbose --quiet \
    --render-mode --prerender --logging --interval --logic --no-window --format --watch \
    --metrics-file --proc-root hidepid DISPLAY FERNKIT_THEME \
    FERNKIT_RENDER_MODE FERNKIT_ROUNDED FERNKIT_NO_CACHE /proc "EXIT STATUS" FILES ENVIRONMENT \
    COPYRIGHT "MIT licence"; do
    grep -q -- "$word" <<<"$page" || { echo "man page does not mention $word"; fail=1; }
done
# mandoc's checks, to its warnings (its style notes on long source lines are not faults).
if command -v mandoc >/dev/null; then
    lint=$(mandoc -Tlint -Wwarning "$stage/usr/local/share/man/man1/reapwatch.1" 2>&1) ||
        { echo "mandoc -Tlint: $lint"; fail=1; }
else
    echo "mandoc is not installed (Debian package mandoc)"
    fail=1
fi
# The date of .TH in ISO 8601 form, which man-db and mandoc both read.
grep -qE '^\.TH REAPWATCH 1 "[0-9]{4}-[0-9]{2}-[0-9]{2}" ' "$stage/usr/local/share/man/man1/reapwatch.1" ||
    { echo "the man page's .TH date is not YYYY-MM-DD"; fail=1; }
"$stage/usr/local/bin/reapwatch" --version | grep -qx 'reapwatch 1.0.0' || { echo "bad --version"; fail=1; }
[ $fail -eq 0 ] && echo "install layout ok"
exit $fail
