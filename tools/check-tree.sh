#!/bin/sh
# Checks that hold for the whole tree: every tracked C++ file is formatted with the repository's
# .clang-format, the app's logic folders reach no widget or web-engine code and stand in one order,
# the UI kit knows no feature, and no label or tooltip of the app reads outside text as HTML.
set -eu
cd "$(dirname "$0")/.."
status=0

# Format. Only clang-format's own format findings name unformatted files; anything else it says
# (not installed, a .clang-format it rejects, a file it cannot read) means the tree was not checked.
format_log=$(mktemp)
includes_log=$(mktemp)
trap 'rm -f "$format_log" "$includes_log"' EXIT
format_status=0
if command -v clang-format >/dev/null; then
    git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror >"$format_log" 2>&1 ||
        format_status=$?
else
    echo "clang-format: not found on PATH" >"$format_log"
    format_status=127
fi
# Each format finding is followed by the line it is in and a caret line.
findings=$(awk '
    skip > 0 { skip--; next }
    /^[^:]*\.(cpp|h):[0-9]+:[0-9]+: error: code should be clang-formatted \[-Wclang-format-violations\]$/ {
        sub(/:[0-9]+:[0-9]+: error: .*/, ""); print "file " $0; skip = 2; next
    }
    { print "other " $0 }' "$format_log")
unformatted=$(printf '%s\n' "$findings" | sed -n 's/^file //p' | sort -u)
unexplained=$(printf '%s\n' "$findings" | sed -n 's/^other //p')
if [ -n "$unexplained" ] || { [ "$format_status" -ne 0 ] && [ -z "$unformatted" ]; }; then
    echo "check-tree: clang-format could not check the format (exit $format_status):" >&2
    printf '%s\n' "$unexplained" | head -n 20 >&2
    status=1
fi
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
for d in $logic $views; do
    if [ ! -d "app/$d" ]; then
        echo "check-tree: app/$d is named in tools/check-tree.sh but missing" >&2
        status=1
    fi
done

# grep that fails the check when it cannot look (exit 2: a bad pattern, an unreadable file); no
# match is not a failure.
search() {
    search_status=0
    grep "$@" || search_status=$?
    if [ "$search_status" -gt 1 ]; then
        echo "check-tree: grep failed ($search_status): grep $*" >&2
        exit 2
    fi
}

# Every quoted include in the logic folders and the kit, resolved as the compiler resolves it (the includer's
# folder, then the tree's root), as "INCLUDER<TAB>TARGET<TAB>file:line:text": the app folders of
# the includer and of the included file (TARGET empty outside app/'s folders). A relative include
# counts like any other. An include that resolves to no file stops the check: the rules cannot
# see where it lands.
for d in $logic ui; do
    [ -d "app/$d" ] || continue
    search -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "app/$d"
done >"$includes_log"
includes=$(awk '
    function norm(p,   n, parts, out, i, k, r) {
        n = split(p, parts, "/"); k = 0
        for (i = 1; i <= n; i++) {
            if (parts[i] == "" || parts[i] == ".") continue
            if (parts[i] == "..") { if (k == 0) return ""; k--; continue }
            out[++k] = parts[i]
        }
        r = out[1]; for (i = 2; i <= k; i++) r = r "/" out[i]
        return r
    }
    function readable(p,   line, rc) {
        if (p == "") return 0
        rc = (getline line < p); close(p)
        return rc >= 0
    }
    {
        file = $0; sub(/:.*/, "", file)
        inc = $0; sub(/^[^"]*"/, "", inc); sub(/".*/, "", inc)
        dir = file; sub(/\/[^\/]*$/, "", dir)
        target = norm(dir "/" inc)
        if (!readable(target)) target = norm(inc)
        if (!readable(target)) { print "unresolved\t\t" $0; next }
        split(file, f, "/")
        folder = ""
        if (target ~ /^app\/[^\/]+\//) { split(target, t, "/"); folder = t[2] }
        print f[2] "\t" folder "\t" $0
    }' "$includes_log")
unresolved=$(printf '%s\n' "$includes" | sed -n 's/^unresolved\t\t//p')
if [ -n "$unresolved" ]; then
    echo "check-tree: an include of app/ names no file in the tree, so its layering cannot be checked:
$unresolved" >&2
    status=1
fi
# The includes from folders in $1 into folders in $2.
includes_from_into() {
    printf '%s\n' "$includes" | awk -F '\t' -v from="$1" -v into="$2" '
        BEGIN {
            n = split(from, a, " "); for (i = 1; i <= n; i++) src[a[i]] = 1
            n = split(into, b, " "); for (i = 1; i <= n; i++) dst[b[i]] = 1
        }
        ($1 in src) && ($2 in dst) { print $3 }'
}

# Logic folders: no QtWidgets, QtWebEngine* or other widget-module header, directly or through an
# app folder that has them. Every module's header folder must be there to be listed
# (tools/install-deps.sh installs them all).
qt_include=$(qmake6 -query QT_INSTALL_HEADERS 2>/dev/null) || qt_include=/usr/include/x86_64-linux-gnu/qt6
widget_modules="QtWidgets QtWebEngineWidgets QtWebEngineCore QtWebEngineQuick QtOpenGLWidgets
  QtSvgWidgets QtQuickWidgets"
pattern=""
for m in $widget_modules; do
    headers=$(ls "$qt_include/$m" 2>/dev/null || true)
    if [ -z "$headers" ]; then
        echo "check-tree: no headers in $qt_include/$m, so includes of them cannot be found" >&2
        status=1
    fi
    for h in $headers; do pattern="$pattern|$h"; done
    pattern="$pattern|$m/.*"
done
pattern="#include *[<\"](${pattern#|})[>\"]"
offenders=""
for d in $logic; do
    [ -d "app/$d" ] || continue
    found=$(search -rEn "$pattern" "app/$d")
    [ -n "$found" ] && offenders="$offenders
$found"
done
found=$(includes_from_into "$logic" "$views")
[ -n "$found" ] && offenders="$offenders
$found"
if [ -n "$offenders" ]; then
    echo "check-tree: a logic folder of app/ includes widget or web-engine code:$offenders" >&2
    status=1
fi

# Logic folders: an include of a logic folder above the includer breaks the order.
offenders=$(printf '%s\n' "$includes" | awk -F '\t' -v logic="$logic" '
    BEGIN { n = split(logic, l, " "); for (i = 1; i <= n; i++) rank[l[i]] = i }
    ($1 in rank) && ($2 in rank) && rank[$2] > rank[$1] { print $3 }')
if [ -n "$offenders" ]; then
    echo "check-tree: a logic folder of app/ includes one above it (order, bottom up: $logic):
$offenders" >&2
    status=1
fi

# The kit: nothing of a feature.
found=$(includes_from_into ui "$kit_never")
if [ -n "$found" ]; then
    echo "check-tree: the UI kit (app/ui) includes a feature's code; its views live with the feature:
$found" >&2
    status=1
fi

# Downloads: every request to an outside server goes through net_client, whose reading over
# libcurl (app/net/net_transfer.cpp) bounds the body; Qt's network replies are read only by the
# core's traffic counter on loopback, within a bound of its own (64 KiB). A reader anywhere else
# would take whatever a server sends.
readers=$(search -rlE 'QNetworkReply|QNetworkAccessManager' app runner --include='*.cpp' --include='*.h' |
    grep -vxE 'app/services/vpn_controller_fast\.cpp|app/services/vpn_controller\.h' || true)
curl_users=$(search -rlE '#include <curl/' app runner --include='*.cpp' --include='*.h' |
    grep -vx 'app/net/net_transfer.cpp' || true)
[ -n "$curl_users" ] && readers="$readers
$curl_users"
if [ -n "$readers" ]; then
    echo "check-tree: network replies read outside net_client (use net_client::download or robustSend, which bound the body):
$readers" >&2
    status=1
fi

# Outside text is text: a QLabel in its default format, a tooltip, and Qt's other rich-text
# sinks read text that looks like HTML as HTML, and a "file://" image in it opens a file or, on
# Windows, a network share. Labels in app/ are glass::PlainLabel (plain before any text is set) and
# tooltips go through glass::setPlainTip; both live in app/ui/plain_label.
offenders=$(search -rnE 'new[[:space:]]+QLabel\b|public[[:space:]]+QLabel\b|[^:]:[[:space:]]*QLabel[[:space:]]*[({]|(^|[^:A-Za-z0-9_])QLabel[[:space:]]+[A-Za-z_][A-Za-z0-9_]*[[:space:]]*[({;]|setToolTip\b|QToolTip::showText|QMessageBox|QTextBrowser|setHtml[[:space:]]*\(|insertHtml[[:space:]]*\(|setWhatsThis[[:space:]]*\(' \
    app --include='*.cpp' --include='*.h' | grep -vE '^app/ui/plain_label\.(cpp|h):' || true)
if [ -n "$offenders" ]; then
    echo "check-tree: a label, tooltip or rich-text view in app/ could read outside text as HTML (use glass::PlainLabel and glass::setPlainTip):
$offenders" >&2
    status=1
fi

[ "$status" -eq 0 ] && echo "check-tree: format and folder layering are clean"
exit "$status"
