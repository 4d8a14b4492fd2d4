#!/usr/bin/env bash
# Builds the release preset and runs the home refresh benchmark (goal: ours at most 1.5 times curl's
# median). For the goal's setting, run it on two cores: taskset -c 0,1 bench/home_refresh/run.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release --target home_refresh_bench -j3
"$root/build/release/bench/home_refresh/home_refresh_bench" "${1:-5}"
