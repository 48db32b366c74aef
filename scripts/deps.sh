#!/usr/bin/env bash
# Installs the Debian packages the build, the tests (the browser test of
# rizavazo-view too, with a font for its Chinese and Japanese screenshots,
# and the database servers the ODBC tests start with scripts/servers.sh),
# the static checks and the benchmarks need, when any is missing. Safe to
# run again.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config ccache
  libsqlite3-dev libicu-dev unixodbc-dev odbcinst libsqliteodbc libpq-dev
  postgresql odbc-postgresql mariadb-server odbc-mariadb
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format clang-tidy
  libcpp-httplib-dev zlib1g-dev nlohmann-json3-dev chromium nodejs npm
  fonts-wqy-microhei
)
missing=()
for p in "${packages[@]}"; do
  # A Node.js installed otherwise (with its own npm) is kept: Debian's npm
  # would replace it.
  case $p in
    nodejs) command -v node >/dev/null && continue ;;
    npm) command -v npm >/dev/null && continue ;;
  esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
