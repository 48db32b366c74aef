#!/usr/bin/env bash
# Installs a built tree into a temporary prefix and checks it as a packager
# and a host would: librizavazo needs no libodbc and exports only its API;
# a small host builds against it through find_package(RIZavazo) and through
# pkg-config and runs on the embedded provider; a host that reaches ODBC
# loads the provider module at run time and passes the seam's conformance
# suite through it. check-install.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
lib=$(find "$work/prefix" -name 'librizavazo.so' | head -1)
libdir=$(dirname "$lib")
fail() { echo "check-install: $*" >&2; exit 1; }
# Runs a command quietly; shows its output when it fails.
quiet() {
  local log
  log=$(mktemp -p "$work")
  "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "failed: $*"; }
}

# The programs of the sample host.
[ -x "$work/prefix/bin/rizavazo-list" ] || fail "rizavazo-list is not installed"
if [ -x "$build/apps/view/rizavazo-view" ] && [ ! -x "$work/prefix/bin/rizavazo-view" ]; then
  fail "rizavazo-view is not installed"
fi

# Linkage and exports.
if readelf -d "$lib" | grep -q 'NEEDED.*libodbc'; then fail "librizavazo.so needs libodbc"; fi
[ -f "$libdir/rizavazo/providers/librizavazo-odbc.so" ] || fail "the ODBC provider module is not installed"
leaked=$(nm -DC --defined-only "$lib" | awk '{ $1 = ""; $2 = ""; print }' |
  grep -E '^ *((typeinfo|typeinfo name|vtable|guard variable) for )?(std::|__gnu_cxx::|sqlite_dialect::[A-Z][a-z]+[^R]|Sqlite|Odbc)' |
  grep -v '^ *sqlite_dialect::RegisterFunctions' || true)
[ -z "$leaked" ] || fail "internal symbols exported:"$'\n'"$leaked"
for h in FaultInjection.h ProviderModules.h SqliteHandle.h Wildcard.h Dialect.h SqliteProvider.h OdbcProvider.h; do
  if find "$work/prefix/include" -name "$h" | grep -q .; then fail "private header $h installed"; fi
done

# A host on the embedded provider.
export LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
cmake -S "$root/tests/install/consumer" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
quiet cmake --build "$work/cmake"
"$work/cmake/consumer" "$work/cmake.db"
# shellcheck disable=SC2046
c++ -std=c++20 "$root/tests/install/consumer/main.cpp" -o "$work/pc-consumer" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs rizavazo)
"$work/pc-consumer" "$work/pc.db"

# A host on ODBC: the provider comes from its module.
cmake -S "$root/tests/install/odbc-module" -B "$work/odbc" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
quiet cmake --build "$work/odbc"
if readelf -d "$work/odbc/odbc_module_conformance" | grep -q 'NEEDED.*libodbc'; then
  fail "the conformance host links libodbc itself"
fi
"$work/odbc/odbc_module_conformance" --gtest_brief=1
echo "install check: ok"
