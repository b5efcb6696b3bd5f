#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and runs veltool
# with the given arguments (by default: its version and command list).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/install-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)"

veltool="$build/tools/veltool/veltool"
if (($# == 0)); then
  # A demonstration: make a database container and inspect it.
  demo="$build/demo.vdb"
  rm -f "$demo"
  "$veltool" version
  "$veltool" init "$demo"
  "$veltool" info "$demo"
  "$veltool" check "$demo"
  "$veltool" create "$demo" Customers --field ID:autoinc --field Name:string:40:required \
    --field Born:date --index ByName:Name:case-insensitive
  printf 'Name,Born\n"Smith, Jo",1980-04-01\nM\xc3\xa5rten,\n' | "$veltool" import "$demo" Customers -
  "$veltool" describe "$demo" Customers
  "$veltool" export "$demo" Customers
  echo
  "$veltool" help
else
  "$veltool" "$@"
fi
