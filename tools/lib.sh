# Shared by tools/test, tools/demo, tools/bench and fuzz/run; sourced, not run.
#
#   ROOT            the checkout
#   JOBS            build jobs (default: the number of cores); a user may set it
#   install_packages <package>...   installs the Debian packages that are
#                                   missing (apt-get; sudo when not root)
#   show_tail <log> [lines]         the end of a log, indented
#   choose_generator <build dir>    Ninja for a new tree when ninja is there;
#                                   a tree made by another generator is reset

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
export JOBS

install_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        if [ "$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null)" != "install ok installed" ]; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    echo "installing: ${missing[*]}"
    local sudo=() log
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    log=$(mktemp)
    if ! { "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update &&
           "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
               "${missing[@]}"; } >"$log" 2>&1; then
        echo "package installation failed"
        show_tail "$log"
        rm -f "$log"
        return 1
    fi
    rm -f "$log"
}

show_tail() {
    echo "    --- last lines of ${1#"$ROOT"/} ---"
    tail -n "${2:-40}" "$1" | sed 's/^/    /'
}

choose_generator() {
    local dir=$1
    if [ -z "${CMAKE_GENERATOR:-}" ] && command -v ninja >/dev/null 2>&1; then
        export CMAKE_GENERATOR=Ninja
    fi
    if [ -f "$dir/CMakeCache.txt" ] && [ -n "${CMAKE_GENERATOR:-}" ] &&
       ! grep -qx "CMAKE_GENERATOR:INTERNAL=${CMAKE_GENERATOR}" "$dir/CMakeCache.txt"; then
        rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
    fi
}
