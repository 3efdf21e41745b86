#!/bin/sh
# Installs a build into a temporary prefix and checks what lands there: the
# program, the manual pages (the same as the committed docs/man), the bash,
# zsh and fish completion scripts (the program's own), and the emulator.
# Usage: install_test.sh CMAKE BUILD_DIR DOCS_MAN_DIR
set -eu
cmake=$1 build=$2 committed=$3
prefix=$(mktemp -d "${TMPDIR:-/tmp}/tessarune-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() {
  echo "install: $*" >&2
  exit 1
}

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
cli=$prefix/bin/tessarune-cli
[ -x "$cli" ] || fail "bin/tessarune-cli is missing"
"$cli" version --short >/dev/null || fail "the installed program does not run"
"$prefix/bin/tessarune-emulator" --help >/dev/null || fail "the installed emulator does not run"

diff -r "$committed" "$prefix/share/man/man1" >/dev/null ||
  fail "share/man/man1 differs from docs/man"

for pair in bash:share/bash-completion/completions/tessarune-cli \
  zsh:share/zsh/vendor-completions/_tessarune-cli \
  fish:share/fish/vendor_completions.d/tessarune-cli.fish; do
  shell=${pair%%:*} file=$prefix/${pair#*:}
  [ -s "$file" ] || fail "${pair#*:} is missing or empty"
  "$cli" completion "$shell" | cmp -s - "$file" || fail "${pair#*:} is not the $shell script"
done
echo "install layout ok"
