#!/usr/bin/env bash
# bullseye_root.sh <x86_64|armhf|arm64> [sndfile]
#
# Prints the folder of a minimal Debian 11 ("bullseye", glibc 2.31) root for
# the architecture: the dynamic loader, libc, libm, libdl and libpthread from
# bullseye's libc6 package, unpacked with absolute symbolic links made
# relative, so the root works wherever it is mounted or prefixed; with
# "sndfile" also bullseye's libsndfile1 and the libraries it needs, for
# crush-render. Made on first use with apt-get (from the Debian archive this
# machine's apt uses; a different one with BULLSEYE_MIRROR) and kept in
#     ${XDG_CACHE_HOME:-$HOME/.cache}/quarn-crush/bullseye-<arch>
#     ${XDG_CACHE_HOME:-$HOME/.cache}/quarn-crush/bullseye-sndfile-<arch>
# outside the checkout, so every build tree and clone on the machine shares it.
# Exits 0 with the folder on stdout; 77 with the reason on stderr when the
# root cannot be had (no apt, no Debian archive configured, no network).
set -u

case ${1-} in
    x86_64) deb_arch=amd64 ;;
    armhf)  deb_arch=armhf ;;
    arm64)  deb_arch=arm64 ;;
    *) echo "usage: $0 <x86_64|armhf|arm64> [sndfile]" >&2; exit 2 ;;
esac
arch=$1
case ${2-} in
    "") name=bullseye-$arch packages=(libc6) ;;
    sndfile) name=bullseye-sndfile-$arch packages=(libc6 libsndfile1) ;;
    *) echo "usage: $0 <x86_64|armhf|arm64> [sndfile]" >&2; exit 2 ;;
esac
skip() { echo "no Debian 11 root for $arch: $*" >&2; exit 77; }

cache_home=${XDG_CACHE_HOME:-${HOME:+$HOME/.cache}}
[ -n "$cache_home" ] || skip "neither XDG_CACHE_HOME nor HOME is set"
cache=$cache_home/quarn-crush
root=$cache/$name
[ -f "$root/.complete" ] && { echo "$root"; exit 0; }

mkdir -p "$cache" || skip "cannot create $cache"
for tool in apt-get dpkg-deb flock; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done

# One set-up at a time: parallel tests and build trees wait for each other.
exec 9>"$cache/.lock"
flock 9
[ -f "$root/.complete" ] && { echo "$root"; exit 0; }

mirror=${BULLSEYE_MIRROR:-}
if [ -z "$mirror" ]; then
    # The archive of the machine's own Debian release (e.g. ".../debian/ bookworm").
    mirror=$(apt-get indextargets --format '$(ORIGIN) $(REPO_URI) $(SUITE)' 2>/dev/null |
             awk '$1 == "Debian" && $3 !~ /-/ { print $2; exit }')
fi
[ -n "$mirror" ] || skip "no Debian archive in apt's sources (set BULLSEYE_MIRROR)"

work=$(mktemp -d "$cache/.setup.XXXXXX") || skip "cannot create a folder in $cache"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/archives/partial" "$work/debs" "$work/root"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[ -f "$keyring" ] || skip "$keyring is missing (package debian-archive-keyring)"
echo "deb [arch=$deb_arch signed-by=$keyring] $mirror bullseye main" >"$work/sources.list"
apt_options=(
    -o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=-"
    -o "Dir::State::Lists=$work/lists" -o "Dir::Cache::Archives=$work/archives"
    -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=" -o "Dir::State::Status=/dev/null"
    -o "APT::Architecture=$deb_arch" -o "APT::Architectures::=$deb_arch"
    -o "Acquire::Languages=none" -o "Acquire::Retries=2" -o "Acquire::http::Timeout=30")
[ "$(id -u)" -eq 0 ] && apt_options+=(-o "APT::Sandbox::User=root")

# apt-get update reports an unreachable archive as a warning only.
if ! apt-get "${apt_options[@]}" -qq update >"$work/update.log" 2>&1 ||
   ! compgen -G "$work/lists/*_Packages*" >/dev/null; then
    sed 's/^/    /' "$work/update.log" >&2
    skip "no bullseye package list from $mirror"
fi
# The packages and everything they depend on (libc6 itself needs no other library).
wanted=("${packages[@]}")
if [ ${#packages[@]} -gt 1 ]; then
    mapfile -t wanted < <(apt-cache "${apt_options[@]}" depends --recurse --no-recommends \
        --no-suggests --no-conflicts --no-breaks --no-replaces --no-enhances --no-pre-depends \
        "${packages[@]}" 2>/dev/null | grep -E '^[a-z0-9]' | sort -u)
    [ ${#wanted[@]} -gt 0 ] || skip "no bullseye package list of ${packages[*]}"
fi
if ! (cd "$work/debs" && apt-get "${apt_options[@]}" -qq download "${wanted[@]/%/:$deb_arch}") >"$work/download.log" 2>&1; then
    sed 's/^/    /' "$work/download.log" >&2
    skip "downloading bullseye's ${packages[*]} ($deb_arch) failed"
fi
for deb in "$work"/debs/*.deb; do
    dpkg-deb -x "$deb" "$work/root" || skip "cannot unpack $deb"
done

# Absolute links (e.g. /lib64/ld-linux-x86-64.so.2) would point out of the root.
while IFS= read -r -d '' link; do
    target=$(readlink "$link")
    case $target in
        /*) ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$work/root$target")" "$link" ;;
    esac
done < <(find "$work/root" -type l -print0)

touch "$work/root/.complete"
rm -rf "$root"
mv "$work/root" "$root" || skip "cannot move the root into $root"
echo "$root"
