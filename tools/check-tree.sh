#!/bin/sh
# Checks that hold for the whole tree: every tracked C++ file is formatted with the repository's
# .clang-format, and the app's logic folders reach no widget or web-engine code.
set -eu
cd "$(dirname "$0")/.."
status=0

unformatted=$(git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror 2>&1 |
    sed -n 's/^\([^:]*\.\(cpp\|h\)\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u)
if [ -n "$unformatted" ]; then
    echo "check-tree: not formatted with .clang-format (run: clang-format -i FILE):" >&2
    for f in $unformatted; do echo "  $f" >&2; done
    status=1
fi

# Logic folders: no QtWidgets, QtWebEngine* or other widget-module header, directly or through an
# app folder that has them.
logic="diag prefs net panel nodes kernel util services async l10n"
qt_include=$(qmake6 -query QT_INSTALL_HEADERS 2>/dev/null || echo /usr/include/x86_64-linux-gnu/qt6)
widget_modules="QtWidgets QtWebEngineWidgets QtWebEngineCore QtWebEngineQuick QtOpenGLWidgets
  QtSvgWidgets QtQuickWidgets"
pattern=""
for m in $widget_modules; do
    [ -d "$qt_include/$m" ] || continue
    for h in $(ls "$qt_include/$m"); do pattern="$pattern|$h"; done
    pattern="$pattern|$m/.*"
done
pattern="#include *<(${pattern#|})>|#include *\"app/(ui|webview|pages|home|account)/"
offenders=""
for d in $logic; do
    [ -d "app/$d" ] || continue
    found=$(grep -rEn "$pattern" "app/$d" || true)
    [ -n "$found" ] && offenders="$offenders
$found"
done
if [ -n "$offenders" ]; then
    echo "check-tree: a logic folder of app/ includes widget or web-engine code:$offenders" >&2
    status=1
fi

[ "$status" -eq 0 ] && echo "check-tree: format and folder layering are clean"
exit "$status"
