#!/usr/bin/env bash
# Builds the release preset and runs the painting benchmark in a work folder (default /tmp). For the goals'
# setting, run it on two cores: taskset -c 0,1 bench/duilib_paint/run.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release --target duilib_paint_bench ui_shot -j6
"$root/build/release/bench/duilib_paint/duilib_paint_bench" "${1:-/tmp}"
