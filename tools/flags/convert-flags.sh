#!/bin/sh
# Redoes the flag images of assets/flags from the MIT-licensed npm package "flag-icons":
# the 4x3 SVG of every region code of the region table (app/nodes/region_table.cpp) becomes a
# 64x48 PNG named by the lower-cased code, and the package's licence text becomes
# assets/licenses/flag-icons-LICENSE.txt. Not run by CI.
#
# Usage: tools/flags/convert-flags.sh <unpacked package folder>
#   e.g. cd /tmp && npm pack flag-icons && tar xzf flag-icons-*.tgz
#        tools/flags/convert-flags.sh /tmp/package
# Needs rsvg-convert (Debian: apt-get install librsvg2-bin).
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 <unpacked flag-icons package folder>" >&2
    exit 2
fi
package=$1
svgs=$package/flags/4x3
if [ ! -d "$svgs" ] || [ ! -f "$package/LICENSE" ]; then
    echo "$package does not look like the flag-icons package (no flags/4x3 or LICENSE)" >&2
    exit 1
fi
command -v rsvg-convert >/dev/null || { echo "rsvg-convert is missing (librsvg2-bin)" >&2; exit 1; }

root=$(cd "$(dirname "$0")/../.." && pwd)
out=$root/assets/flags
mkdir -p "$out" "$root/assets/licenses"

# The 55 codes of the region table, in table order.
codes="cn hk mo tw jp kr sg my th vn ph id in pk ae sa il tr kz au nz us ca mx br ar cl gb de fr
nl it es pt ch se no dk fi ie pl cz at be ro gr ua ru by hu lu is za eg ng"

count=0
for code in $codes; do
    src=$svgs/$code.svg
    if [ ! -f "$src" ]; then
        echo "missing $src" >&2
        exit 1
    fi
    rsvg-convert --width 64 --height 48 --format png --output "$out/$code.png" "$src"
    if [ ! -s "$out/$code.png" ]; then
        echo "empty result for $code" >&2
        exit 1
    fi
    count=$((count + 1))
done
cp "$package/LICENSE" "$root/assets/licenses/flag-icons-LICENSE.txt"
echo "wrote $count flags to $out"
