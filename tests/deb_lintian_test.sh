#!/bin/sh
# Builds the Debian package of a build and runs Debian's own checker on it:
# no error may be reported, and the package must hold the files the checker
# asks for (gzip-compressed manual pages, the copyright file, the changelog).
# No error or warning may be reported, and no informational tag about the
# hardening of the program (fortified functions, bind-now relocations);
# other informational tags are printed for the record.
# Usage: deb_lintian_test.sh CPACK LINTIAN BUILD_DIR
set -eu
cpack=$1 lintian=$2 build=$3
out=$(mktemp -d "${TMPDIR:-/tmp}/tessarune-deb-XXXXXX")
trap 'rm -rf "$out"' EXIT
fail() {
  echo "deb: $*" >&2
  exit 1
}

"$cpack" -G DEB -B "$out" --config "$build/CPackConfig.cmake" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$out"/*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "cpack wrote no .deb"

contents=$(dpkg-deb -c "$deb")
for path in ./usr/share/man/man1/tessarune-cli.1.gz ./usr/share/doc/tessarune-cli/copyright \
  ./usr/share/doc/tessarune-cli/changelog.gz ./usr/bin/tessarune-emulator \
  ./usr/share/man/man1/tessarune-emulator.1.gz; do
  echo "$contents" | grep -q " $path\$" || fail "$path is not in the package"
done
! echo "$contents" | grep -q '\.1$' || fail "a manual page is not compressed"

# The checker refuses to run as root unless told it may (containers, CI).
status=0
"$lintian" --allow-root --display-info --tag-display-limit 0 --fail-on error,warning "$deb" \
  >"$out/lintian.log" 2>&1 || status=$?
cat "$out/lintian.log"
! grep -q '^E: ' "$out/lintian.log" || fail "lintian reports errors"
! grep -q '^W: ' "$out/lintian.log" || fail "lintian reports warnings"
! grep -q '^I: .* hardening-' "$out/lintian.log" || fail "the program is not hardened"
[ "$status" -eq 0 ] || fail "lintian failed with status $status"
echo "deb clean under lintian"
