# The libcurl builds besides the system's that the suite runs against, one line each:
#   <name> <version> <cmake arguments>
# - Debian 13's libcurl (8.14.1), as bookworm-backports carries it for Debian 12: its two
#   packages are downloaded and unpacked into <work>/debian (nothing is installed);
# - every prefix /opt/libcurl-* (a libcurl built from curl's sources, see docs/testing.md), or the
#   prefixes that HTTPCLIENT_LIBCURL_PREFIXES names (separated by blanks) instead.
# Usage: source this file, then libcurl_builds <work-dir>. Prints nothing for a build it cannot
# get, and says why on stderr.

# The version that the headers under an include folder name.
curlver() {
    sed -n 's/^#define LIBCURL_VERSION "\(.*\)"$/\1/p' "$1/curl/curlver.h"
}

debian_backports_libcurl() {
    local work=$1 lists=$1/apt-lists cache=$1/apt-cache root=$1/debian
    mkdir -p "$lists/partial" "$cache/archives/partial"
    echo "deb http://deb.debian.org/debian bookworm-backports main" >"$work/sources.list"
    local apt=(-o "Dir::Etc::sourcelist=$work/sources.list" -o "Dir::Etc::sourceparts=-"
               -o "Dir::State::Lists=$lists" -o "Dir::Cache=$cache" -o "Debug::NoLocking=1"
               -o "APT::Sandbox::User=root")
    if ! apt-get "${apt[@]}" -qq update >"$work/apt.log" 2>&1 ||
       ! (cd "$work" && apt-get "${apt[@]}" -qq download libcurl4/bookworm-backports \
              libcurl4-openssl-dev/bookworm-backports >>"$work/apt.log" 2>&1); then
        echo "libcurl builds: bookworm-backports' libcurl could not be downloaded" \
             "(see $work/apt.log)" >&2
        return 1
    fi
    rm -rf "$root"
    local deb
    for deb in "$work"/libcurl4*_*.deb; do
        dpkg-deb -x "$deb" "$root"
    done
    local multiarch
    multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
    local version
    version=$(curlver "$root/usr/include/$multiarch")
    echo "debian-$version $version -DCURL_INCLUDE_DIR=$root/usr/include/$multiarch" \
         "-DCURL_LIBRARY=$root/usr/lib/$multiarch/libcurl.so"
}

libcurl_builds() {
    local work=$1
    mkdir -p "$work"
    debian_backports_libcurl "$work" || true
    local prefixes prefix
    if [ -n "${HTTPCLIENT_LIBCURL_PREFIXES:-}" ]; then
        read -r -a prefixes <<<"$HTTPCLIENT_LIBCURL_PREFIXES"
    else
        prefixes=(/opt/libcurl-*)
    fi
    for prefix in "${prefixes[@]}"; do
        if [ -f "$prefix/lib/cmake/CURL/CURLConfig.cmake" ]; then
            echo "$(basename "$prefix") $(curlver "$prefix/include") -DCMAKE_PREFIX_PATH=$prefix"
        elif [ "$prefix" != "/opt/libcurl-*" ]; then
            echo "libcurl builds: $prefix holds no libcurl CMake package; skipped" >&2
        fi
    done
}
