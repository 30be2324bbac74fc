#!/bin/sh
# Checks that hold for the whole tree: every tracked C++ file is formatted with the repository's
# .clang-format, the app's logic folders reach no widget or web-engine code and stand in one order,
# and the UI kit knows no feature.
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

# The app's folders. Logic folders from the bottom up: each includes only the folders before it
# in this list. View folders: the kit (ui) and the features built on it.
logic="async prefs l10n diag host util kernel net nodes panel services"
views="ui webview account home pages"
# What the kit must not reach: the features and the panel logic they drive.
kit_never="account home pages panel webview"

for d in app/*/; do
    d=$(basename "$d")
    case " $logic $views " in
    *" $d "*) ;;
    *)
        echo "check-tree: app/$d is neither a logic nor a view folder (name it in tools/check-tree.sh)" >&2
        status=1
        ;;
    esac
done

# Logic folders: no QtWidgets, QtWebEngine* or other widget-module header, directly or through an
# app folder that has them.
qt_include=$(qmake6 -query QT_INSTALL_HEADERS 2>/dev/null || echo /usr/include/x86_64-linux-gnu/qt6)
widget_modules="QtWidgets QtWebEngineWidgets QtWebEngineCore QtWebEngineQuick QtOpenGLWidgets
  QtSvgWidgets QtQuickWidgets"
pattern=""
for m in $widget_modules; do
    [ -d "$qt_include/$m" ] || continue
    for h in $(ls "$qt_include/$m"); do pattern="$pattern|$h"; done
    pattern="$pattern|$m/.*"
done
pattern="#include *<(${pattern#|})>|#include *\"app/($(echo $views | tr ' ' '|'))/"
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

# Logic folders: an include of a logic folder above the includer breaks the order.
offenders=""
below=""
for d in $logic; do
    below="$below $d"
    [ -d "app/$d" ] || continue
    found=$(grep -rnE '#include *"app/[a-z0-9_]+/' "app/$d" | awk -v below="$below" -v logic="$logic" '
        BEGIN {
            n = split(below, b, " "); for (i = 1; i <= n; i++) ok[b[i]] = 1
            n = split(logic, l, " "); for (i = 1; i <= n; i++) known[l[i]] = 1
        }
        {
            match($0, /"app\/[a-z0-9_]+\//)
            folder = substr($0, RSTART + 5, RLENGTH - 6)
            if ((folder in known) && !(folder in ok)) print
        }' || true)
    [ -n "$found" ] && offenders="$offenders
$found"
done
if [ -n "$offenders" ]; then
    echo "check-tree: a logic folder of app/ includes one above it (order, bottom up: $logic):$offenders" >&2
    status=1
fi

# The kit: nothing of a feature.
pattern="#include *\"app/($(echo $kit_never | tr ' ' '|'))/"
found=$(grep -rnE "$pattern" app/ui || true)
if [ -n "$found" ]; then
    echo "check-tree: the UI kit (app/ui) includes a feature's code; its views live with the feature:
$found" >&2
    status=1
fi

[ "$status" -eq 0 ] && echo "check-tree: format and folder layering are clean"
exit "$status"
