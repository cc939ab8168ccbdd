#!/usr/bin/env bash
# The Debian copyright file and changelog that the packages carry: the
# changelog's newest version is a Debian revision of the project's, and the
# copyright file holds the licence text of LICENSE.
# Usage: packaging_files_test.sh <source dir> <project version>
set -euo pipefail
src=$1
version=$2
fail() {
    echo "FAIL: $*"
    exit 1
}

changelog=$src/packaging/changelog
head -n 1 "$changelog" | grep -Eq '^[a-z0-9][a-z0-9.+-]+ \([^)]+\) [a-z-]+; urgency=[a-z]+$' ||
    fail "the first line of the changelog is no Debian changelog header"
# The newest entry is a Debian revision of the project's version.
top=$(sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' "$changelog")
[ "${top%-*}" = "$version" ] && [ "$top" != "$version" ] ||
    fail "the changelog's newest version is $top, not a revision of the project's $version"
grep -Eq '^ -- .+ <[^>]+>  [A-Z][a-z]{2}, [0-9]{1,2} [A-Z][a-z]{2} [0-9]{4} [0-9:]{8} [+-][0-9]{4}$' "$changelog" ||
    fail "the changelog has no trailer line"
if command -v dpkg-parsechangelog >/dev/null 2>&1; then
    [ "$(dpkg-parsechangelog -l "$changelog" -S Version)" = "$top" ] || fail "dpkg-parsechangelog disagrees"
fi

copyright=$src/packaging/copyright
[ "$(head -n 1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
    fail "the copyright file is not in the machine-readable format"
license=$(sed -n 's/^License: //p' "$copyright" | head -n 1)
[ -n "$license" ] || fail "the copyright file names no licence"
# The stand-alone licence paragraph, without its one-space indent, "." as an empty line.
text=$(awk -v name="$license" '
    $0 == "License: " name { on = 1; next }
    on && /^ / { line = substr($0, 2); print (line == "." ? "" : line); got = 1; next }
    on { if (got) exit; on = 0 }' "$copyright")
[ -n "$text" ] || fail "no text for the licence $license"
# LICENSE: the same text after its title and copyright lines.
expected=$(grep -v -e '^MIT License$' -e '^Copyright' "$src/LICENSE" | sed '/./,$!d')
[ "$text" = "$expected" ] || fail "the copyright file's licence text differs from LICENSE"
echo PASS
