#!/usr/bin/env bash
# Builds the release preset and runs the process-monitor benchmark. Optional argument: the number of
# processes to bring the table to (default 2000).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release -j6 --target monitor_bench
"$root/build/release/bench/monitor/monitor_bench" "${1:-2000}"
