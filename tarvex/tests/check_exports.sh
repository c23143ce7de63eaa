#!/usr/bin/env bash
# Compares the dynamic symbols a shared library defines (or the export table of
# a DLL) with a list of names.
# Usage: check_exports.sh LIBRARY LIST
set -euo pipefail
lib=$1 list=$2
case $lib in
  *.dll)  # the names in the DLL's export table
    objdump=$(command -v x86_64-w64-mingw32-objdump || echo objdump)
    actual=$("$objdump" -p "$lib" | awk '/^\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
                                         on && /^[[:space:]]*\[/ {print $NF; next}
                                         on {on = 0}' | sort -u) ;;
  *) actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^_' | sort -u) ;;
esac
expected=$(grep -v '^#' "$list" | sed '/^\s*$/d' | sort -u)
missing=$(comm -13 <(echo "$actual") <(echo "$expected"))
extra=$(comm -23 <(echo "$actual") <(echo "$expected"))
status=0
if [ -n "$missing" ]; then echo "Not exported:"; echo "$missing"; status=1; fi
if [ -n "$extra" ]; then echo "Exported but not public:"; echo "$extra"; status=1; fi
[ $status -eq 0 ] && echo "exports match ($(echo "$expected" | wc -l) names)"
exit $status
