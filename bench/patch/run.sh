#!/usr/bin/env bash
# Builds the release preset and runs the patch benchmark. Optional arguments: the work folder (default
# /tmp; it needs about four times the file size free) and the old file's size in MiB (default 1024).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release -j6 --target patch_bench hpatchz
"$root/build/release/bench/patch/patch_bench" "${1:-/tmp}" "${2:-1024}"
