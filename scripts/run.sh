#!/usr/bin/env bash
# Installs what is missing, builds veltool (release) and runs it with the
# given arguments (by default: a short demonstration). Everything about the
# build goes to standard error, so `scripts/run.sh export DB T > t.csv`
# writes only the CSV; relative paths are the caller's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

{
  "$root/scripts/install-deps.sh"
  build="$root/build/release"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target veltool
} 1>&2

veltool="$root/build/release/tools/veltool/veltool"
if (($# == 0)); then
  # A demonstration: make a database container, fill a table, inspect it.
  demo=$(mktemp -d)
  trap 'rm -rf "$demo"' EXIT
  "$veltool" version
  "$veltool" init "$demo/demo.vdb"
  "$veltool" info "$demo/demo.vdb"
  "$veltool" create "$demo/demo.vdb" Customers --field ID:autoinc \
    --field Name:string:40:required --field Born:date --index ByName:Name:case-insensitive
  printf 'Name,Born\n"Smith, Jo",1980-04-01\nM\xc3\xa5rten,\n' |
    "$veltool" import "$demo/demo.vdb" Customers -
  "$veltool" describe "$demo/demo.vdb" Customers
  "$veltool" export "$demo/demo.vdb" Customers
  "$veltool" check "$demo/demo.vdb"
  echo
  "$veltool" help
else
  exec "$veltool" "$@"
fi
