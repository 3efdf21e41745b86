#!/bin/sh
# The layers of src/ and what each may include of the others. A folder's
# files may include its own headers and those of the folders named here;
# anything else (the domain reaching into the commands, a renderer reaching
# into the client) fails with the file and the line.
#
#   layering_test.sh SRC_DIR
set -eu
src=$1
status=0
check() {
  folder=$1; shift
  allowed="$folder $*"
  for file in "$src/$folder"/*.h "$src/$folder"/*.cpp; do
    [ -e "$file" ] || continue
    grep -n '^#include "[a-z_]*/' "$file" | while IFS= read -r line; do
      dir=$(printf '%s\n' "$line" | sed 's/^[0-9]*:#include "\([a-z_]*\)\/.*/\1/')
      case " $allowed " in
        *" $dir "*) ;;
        *) echo "$file:${line%%:*}: $folder/ may not include $dir/ (allowed: $allowed)"; echo x ;;
      esac
    done
  done | { out=$(cat); [ -z "$out" ] || { printf '%s\n' "$out" | grep -v '^x$'; exit 1; }; } || status=1
}
check base
check render base
check client base render
check config base render client
check cli base render
check resource base render client
check cmd base render client config cli resource
exit $status
