#!/bin/sh
# The libraries the app library names are mapped before the first frame. The crypto library and
# libcurl are mapped when first used, so they must not be among them.
#   app_library_needs.sh LIBRARY
set -eu
needs=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
if [ -z "$needs" ]; then
    echo "app_library_needs: read no needed libraries from $1" >&2
    exit 1
fi
status=0
for lib in $needs; do
    case "$lib" in
        libcrypto.so* | libssl.so* | libcurl.so* | libcurl-*.so*)
            echo "app_library_needs: $1 names $lib, which nothing before the first frame uses" >&2
            status=1
            ;;
    esac
done
exit "$status"
