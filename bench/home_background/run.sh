#!/usr/bin/env bash
# Builds the release preset and runs the home background benchmark in a work folder (default /tmp). For the
# goals' setting, run it on two cores: taskset -c 0,1 bench/home_background/run.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release --target home_background_bench -j3
"$root/build/release/bench/home_background/home_background_bench" "${1:-/tmp}"
