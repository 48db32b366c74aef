#!/usr/bin/env bash
# Installs a built tree into a temporary prefix and checks it as a packager
# and a host would: the installed headers are the public ones
# (cmake/PublicHeaders.cmake) and compile with nothing but the installed
# include folder; librizavazo needs no libodbc and exports only what the
# public headers mark RZ_API; a small host and the example programs of
# examples/ build against it through find_package(RIZavazo) and through
# pkg-config and run on the embedded provider; a host that reaches ODBC loads
# the provider module at run time and passes the seam's conformance suite
# through it; so does a host that reaches PostgreSQL (against the server
# RIZAVAZO_TEST_PG names; without it the suite's cases skip), when the build
# has that module. check-install.sh [BUILD_DIR]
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

# Headers: exactly the public ones, and each compiles on its own with only
# the installed include folder, so that none includes an internal header.
include="$work/prefix/include/rizavazo"
listed=$(sort "$build/rizavazo-public-headers.txt")
installed=$(cd "$include" && find . -type f | sed 's|^\./||' | sort)
if [ "$installed" != "$listed" ]; then
  fail "the installed headers are not the public ones (< public, > installed):"$'\n'"$(diff <(echo "$listed") <(echo "$installed") | grep '^[<>]')"
fi
mkdir "$work/headers"
while read -r header; do
  unit="$work/headers/$(echo "$header" | tr / _).cpp"
  printf '#include "%s"\n' "$header" >"$unit"
  echo "$unit"
done <<<"$listed" | xargs -P "$(nproc)" -I{} c++ -std=c++20 -fsyntax-only -I"$include" {} 2>"$work/headers.log" ||
  { cat "$work/headers.log" >&2; fail "a public header does not compile on its own with the installed headers"; }

# Linkage and exports: every name that `nm -D` shows is one that a public
# header marks RZ_API (read from the installed headers by the same rules as
# the linker's version script).
if readelf -d "$lib" | grep -qE 'NEEDED.*lib(odbc|pq)'; then fail "librizavazo.so needs libodbc or libpq"; fi
[ -f "$libdir/rizavazo/providers/librizavazo-odbc.so" ] || fail "the ODBC provider module is not installed"
cmake -DROOT="$include" -DHEADERS="$build/rizavazo-public-headers.txt" -DOUTPUT="$work/exports.regex" \
  -DFORMAT=regex -P "$root/cmake/ExportMap.cmake"
exported=$(nm -D --defined-only "$lib" | awk '{ print $3 }')
[ -n "$exported" ] || fail "librizavazo.so exports nothing"
leaked=$(grep -v -E -f "$work/exports.regex" <<<"$exported" || true)
[ -z "$leaked" ] || fail "symbols exported that no public header marks RZ_API:"$'\n'"$(c++filt <<<"$leaked")"
echo "librizavazo.so exports $(wc -l <<<"$exported") symbols"

# A host on the embedded provider.
export LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
cmake -S "$root/tests/install/consumer" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
quiet cmake --build "$work/cmake"
"$work/cmake/consumer" "$work/cmake.db"
# shellcheck disable=SC2046
c++ -std=c++20 "$root/tests/install/consumer/main.cpp" -o "$work/pc-consumer" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs rizavazo)
"$work/pc-consumer" "$work/pc.db"

# The example programs of examples/, built as the README tells a host
# programmer: with find_package(RIZavazo) and with pkg-config. Each runs on a
# database of its own, made on first use, and must print what it shows.
cmake -S "$root/examples" -B "$work/examples" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
quiet cmake --build "$work/examples"
for example in listing record; do
  # shellcheck disable=SC2046
  quiet c++ -std=c++20 -Wall -Wextra -Werror "$root/examples/$example.cpp" -o "$work/pc-$example" \
    $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs rizavazo)
done
# run_examples LISTING RECORD TAG: runs the two programs on databases of their own.
run_examples() {
  local shown
  shown=$("$1" "$work/$3-listing.db") || fail "the listing example ($3) failed: $shown"
  if ! grep -qx 'Rows: 4 of 6' <<<"$shown" || ! grep -qx 'Becker  David  Hamburg' <<<"$shown"; then
    fail "the listing example ($3) shows: $shown"
  fi
  shown=$("$2" "$work/$3-record.db" Paris) || fail "the record example ($3) failed: $shown"
  grep -qx 'Weber now lives in Paris' <<<"$shown" || fail "the record example ($3) shows: $shown"
}
run_examples "$work/examples/listing" "$work/examples/record" cmake
run_examples "$work/pc-listing" "$work/pc-record" pkg-config
echo "examples: built with find_package and pkg-config, and ran"

# A host on ODBC: the provider comes from its module.
cmake -S "$root/tests/install/odbc-module" -B "$work/odbc" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
quiet cmake --build "$work/odbc"
if readelf -d "$work/odbc/odbc_module_conformance" | grep -q 'NEEDED.*libodbc'; then
  fail "the conformance host links libodbc itself"
fi
"$work/odbc/odbc_module_conformance" --gtest_brief=1

# A host on PostgreSQL, the same way.
if [ -f "$build/rizavazo/providers/librizavazo-postgresql.so" ]; then
  [ -f "$libdir/rizavazo/providers/librizavazo-postgresql.so" ] ||
    fail "the PostgreSQL provider module is not installed"
  cmake -S "$root/tests/install/pg-module" -B "$work/pg" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
  quiet cmake --build "$work/pg"
  if readelf -d "$work/pg/pg_module_conformance" | grep -q 'NEEDED.*libpq'; then
    fail "the conformance host links libpq itself"
  fi
  "$work/pg/pg_module_conformance" --gtest_brief=1
fi
echo "install check: ok"
