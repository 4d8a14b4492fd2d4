#!/usr/bin/env bash
# Builds the release preset and runs the repair-check benchmark. Optional arguments: the work folder
# (default /var/tmp; it needs the folder's size free), the folder's size in MiB (default 2048) and its
# file count (default 10000).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release -j6 --target repair_check_bench
"$root/build/release/bench/repair_check/repair_check_bench" "${1:-/var/tmp}" "${2:-2048}" "${3:-10000}"
