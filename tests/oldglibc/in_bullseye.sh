#!/usr/bin/env bash
# in_bullseye.sh [--sndfile] <x86_64|armhf|arm64> <probe> <program> [<argument>...]
#
# Runs a target program in the Debian 11 root of bullseye_root.sh (with
# --sndfile the root that holds libsndfile too), on that root's glibc 2.31: x86_64 through the root's dynamic loader, ARM under
# qemu-user with the root as its prefix. First asks <probe> (exception_probe)
# which glibc it runs on and fails unless that is the root's, so a run can
# never pass on the build system's glibc by mistake. Exits with the program's
# status; 77 (skipped) when the root cannot be set up.
set -u

kind=""
[ "${1-}" = --sndfile ] && kind=sndfile && shift
[ $# -ge 3 ] || { echo "usage: $0 [--sndfile] <x86_64|armhf|arm64> <probe> <program> [<argument>...]" >&2; exit 2; }
arch=$1 probe=$2
shift 2

root=$(bash "$(dirname "${BASH_SOURCE[0]}")/bullseye_root.sh" "$arch" $kind)
status=$?
if [ $status -ne 0 ]; then
    echo "skipped: the Debian 11 root for $arch could not be set up"
    exit $status
fi

case $arch in
    x86_64) triplet=x86_64-linux-gnu
            run=("$root/lib64/ld-linux-x86-64.so.2" --library-path "$root/lib/$triplet:$root/usr/lib/$triplet") ;;
    armhf)  triplet=arm-linux-gnueabihf run=(qemu-arm -L "$root") ;;
    arm64)  triplet=aarch64-linux-gnu run=(qemu-aarch64 -L "$root") ;;
esac
command -v "${run[0]}" >/dev/null || { echo "FAIL: ${run[0]} not found"; exit 1; }

# The root's glibc version, from its file name (libc-2.31.so).
libc=$(cd "$root/lib/$triplet" && ls libc-*.so 2>/dev/null | head -n 1)
want=${libc#libc-}
want=${want%.so}
got=$("${run[@]}" "$probe" --glibc 2>&1)
if [ -z "$want" ] || [ "$got" != "$want" ]; then
    echo "FAIL: the program runs on glibc '$got', not the root's '${want:-(none found)}':"
    echo "    ${run[*]} $probe --glibc"
    exit 1
fi
echo "running on the Debian 11 root's glibc $got ($root)"
exec "${run[@]}" "$@"
