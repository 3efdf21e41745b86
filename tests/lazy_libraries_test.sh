#!/bin/sh
# A run loads the heavy shared libraries only when it calls into them: no
# HTTP stack, TLS library or jq for commands that never reach the platform,
# the HTTP stack but not jq for a request, jq only with --jq, the Unicode
# library only for text beyond ASCII.
#
#   lazy_libraries_test.sh PROGRAM
set -u
cli=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
status=0
# check WANTED COMMAND...: the heavy libraries COMMAND loads are WANTED.
check() {
  wanted=$1; shift
  got=$(HOME=$home TESSARUNE_CONFIG=$home/none.yaml LD_DEBUG=files "$@" 2>&1 >/dev/null |
    sed -n 's/.*file=\([^ ]*\) .*generating link map.*/\1/p' |
    sed -n 's/^lib\(curl\|ssl\|crypto\|jq\|utf8proc\)\..*/\1/p' | sort -u | tr '\n' ' ')
  if [ "$got" != "$wanted" ]; then
    echo "FAIL: $*: loaded \"$got\", want \"$wanted\""
    status=1
  fi
}
unreachable="--server http://127.0.0.1:1 --token tsr_lazy"
check "" "$cli" version --short
check "" "$cli" version
check "" "$cli" config view
check "" "$cli" help get
check "crypto curl ssl " "$cli" get projects $unreachable
check "crypto curl ssl " "$cli" get projects -o json $unreachable
check "jq " "$cli" get projects --jq '.[' $unreachable
check "utf8proc " "$cli" get 'prÖjects' $unreachable
exit $status
