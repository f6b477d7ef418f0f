#!/usr/bin/env bash
# Builds an optimised Release in build/release and starts the desktop program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_TESTS=OFF
cmake --build build/release -j "$(nproc)"

app=build/release/app/zorvek-scan-reader
if [ -x "$app" ]; then
  exec "$app" "$@"
fi
echo "Built every library; the desktop program is not part of the build yet."
