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

if (($# == 0)); then
  "$build/tools/veltool/veltool" version
  "$build/tools/veltool/veltool" help
else
  "$build/tools/veltool/veltool" "$@"
fi
