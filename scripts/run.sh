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
  echo
  "$veltool" help
else
  "$veltool" "$@"
fi
