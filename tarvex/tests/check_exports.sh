#!/usr/bin/env bash
# Compares the dynamic symbols a shared library defines with a list of names.
# Usage: check_exports.sh LIBRARY LIST
set -euo pipefail
lib=$1 list=$2
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^_' | sort -u)
expected=$(grep -v '^#' "$list" | sed '/^\s*$/d' | sort -u)
missing=$(comm -13 <(echo "$actual") <(echo "$expected"))
extra=$(comm -23 <(echo "$actual") <(echo "$expected"))
status=0
if [ -n "$missing" ]; then echo "Not exported:"; echo "$missing"; status=1; fi
if [ -n "$extra" ]; then echo "Exported but not public:"; echo "$extra"; status=1; fi
[ $status -eq 0 ] && echo "exports match ($(echo "$expected" | wc -l) names)"
exit $status
