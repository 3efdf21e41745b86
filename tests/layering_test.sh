#!/bin/sh
# The layers of src/ and what each may include of the others. A folder's
# files may include its own headers and those of the folders named here;
# anything else (the domain reaching into the commands, a renderer reaching
# into the client) fails with the file and the line.
#
#   layering_test.sh SRC_DIR
set -eu
src=$1
# One line per folder: the folder, then the folders it may include.
rules='base
render base
client base render
config base render client
cli base render
resource base render client
cmd base render client config cli resource'

files=$(printf '%s\n' "$rules" | while read -r folder _; do
  ls "$src/$folder"/*.h "$src/$folder"/*.cpp 2>/dev/null || true
done)
# shellcheck disable=SC2086 # one argument per file; the paths hold no blanks
awk -v rules="$rules" '
  BEGIN {
    n = split(rules, lines, "\n")
    for (i = 1; i <= n; i++) {
      split(lines[i], words, " ")
      allowed[words[1]] = lines[i]
    }
    status = 0
  }
  FNR == 1 {
    folder = FILENAME
    sub(/\/[^\/]*$/, "", folder)
    sub(/.*\//, "", folder)
  }
  /^#include "[a-z_]*\// {
    dir = $0
    sub(/^#include "/, "", dir)
    sub(/\/.*/, "", dir)
    if (index(" " allowed[folder] " ", " " dir " ") == 0) {
      printf "%s:%d: %s/ may not include %s/ (allowed: %s)\n", FILENAME, FNR, folder, dir, allowed[folder]
      status = 1
    }
  }
  END { exit status }
' $files
