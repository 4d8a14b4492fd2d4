#!/usr/bin/env bash
# The launcher at rest with the demo's home page: CPU and resident memory, beside the floor.
#
#   bench/launcher_idle/run.sh [--baseline BUILD] [--runs N] [--seconds S] [--warmup S] [--minimised S]
#
# Builds the release preset's programs and launcher_idle_floor, lays out the demo content
# (tools/democontent) in a work folder below /tmp, starts the publisher (HTTPS on loopback, not throttled)
# and an Xvfb of its own. Then, in each run and in rotating order:
#   ours      vantorLauncher of this tree from a fresh copy of the demo's program folder: once its home
#             background plays (the frames are unpacked) and WARMUP seconds (default 20) have passed, its CPU
#             (all threads, from /proc) over S seconds (default 60) and its resident memory each second; then
#             the window is unmapped as a window manager does when it minimises (the toolkit reports
#             SIZE_MINIMIZED) and the CPU is taken again over the minimised seconds (default 30);
#   baseline  (with --baseline: a release build folder of another checkout, e.g. today's main) the same
#             with that build's vantorLauncher in the same program folder;
#   floor     launcher_idle_floor: the same frames decoded with libspng and presented through SDL at the
#             same rate in a window of the same size, nothing else, over the same S seconds.
# Prints each measurement, the load average, and per run the ratios ours/floor (goal <= 1.5) and
# ours/baseline (goal <= 0.33), the memory swing after the warm-up (goal <= 2 MiB) and the minimised CPU
# (goal <= 0.2 % of a core). Everything it started is stopped and the work folder removed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
build="$root/build/release"
baseline=""
runs=3
seconds=60
warmup=20
minimised=30
while [ $# -gt 0 ]; do
  case "$1" in
    --baseline) baseline=$(cd "$2" && pwd); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --minimised) minimised=$2; shift 2 ;;
    *) echo "usage: $0 [--baseline BUILD] [--runs N] [--seconds S] [--warmup S] [--minimised S]" >&2; exit 2 ;;
  esac
done
if [ -n "$baseline" ] && [ ! -x "$baseline/launcher/shell/vantorLauncher" ]; then
  found=$(find "$baseline" -path '*/CMakeFiles' -prune -o -type f -name vantorLauncher -perm -u+x -print | head -n 1)
  [ -n "$found" ] || { echo "launcher_idle: no vantorLauncher in $baseline" >&2; exit 1; }
fi

cmake --preset release >/dev/null
cmake --build --preset release -j 3 --target vantorLauncher publisher datafile hpatchz starfall Update \
  launcher_idle_floor >/dev/null

work=$(mktemp -d /tmp/launcher_idle.XXXXXX)
pids=()
stop_all() {
  local pid
  for pid in "${pids[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
  done
  pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT
trap 'exit 1' TERM INT

port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
tools/democontent/democontent --build "$build" --out "$work/content" --base-url "https://127.0.0.1:$port" \
  --game-dir "$work/games/starfall" >/dev/null
"$build/tools/publisher/publisher" --root "$work/content/publisher" --port "$port" --tls \
  --ca-out "$work/content/program/resource/cer/cacert.pem" \
  --sls-config "$work/content/services/sls.json" --sdk-config "$work/content/services/sdk.json" \
  >"$work/publisher.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q '^publisher: CA file' "$work/publisher.log" && break; sleep 0.1; done
grep -q '^publisher: CA file' "$work/publisher.log" || { echo "launcher_idle: the publisher did not start" >&2; exit 1; }

display=""
for n in $(seq 140 180); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "launcher_idle: no free X display number" >&2; exit 1; }
Xvfb "$display" -screen 0 1600x900x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
export DISPLAY="$display"
frames_per_second=$(/usr/bin/python3 -c "import json,sys; print(json.load(open(sys.argv[1])).get('bg_img',{}).get('frames', 8))" \
  "$(find "$work/content/publisher" -name res_config.json | head -n 1)" 2>/dev/null || echo 8)

ticks=$(getconf CLK_TCK)
# CPU ticks (user + system, every thread) of a process.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
# Percent of one core that process $1 used over $2 seconds; with $3 set, RSS samples go to that file.
measure() {
  local pid=$1 secs=$2 rss_file=${3:-} start end i
  start=$(cpu_ticks "$pid")
  local t0; t0=$(date +%s.%N)
  for i in $(seq "$secs"); do
    sleep 1
    [ -n "$rss_file" ] && rss_kib "$pid" >>"$rss_file"
  done
  end=$(cpu_ticks "$pid")
  local t1; t1=$(date +%s.%N)
  /usr/bin/python3 -c "print(f'{100.0 * ($end - $start) / $ticks / ($t1 - $t0):.2f}')"
}
# "min max" of RSS samples in KiB.
swing() { sort -n "$1" | sed -n '1p;$p' | paste -sd' '; }

frames_dir="$work/frames"
# Runs the launcher program $2 as "$1"; prints "cpu rss_min rss_max minimised_cpu".
run_launcher() {
  local label=$1 program=$2 dir="$work/run-$1" pid wid i frame
  rm -rf "$dir"
  cp -a "$work/content/program" "$dir"
  cp "$program" "$dir/vantorLauncher"
  mkdir -p "$dir.home/.config" "$dir.run" "$dir.registry"
  chmod 700 "$dir.run"
  env VANTOR_PROGRAM_DIR="$dir" HOME="$dir.home" XDG_CONFIG_HOME="$dir.home/.config" XDG_RUNTIME_DIR="$dir.run" \
    VANTOR_REGISTRY_DIR="$dir.registry" DBUS_SESSION_BUS_ADDRESS="unix:path=$dir.run/no-bus" \
    "$dir/vantorLauncher" >"$work/$label.log" 2>&1 &
  pid=$!
  pids+=("$pid")
  frame=""
  for i in $(seq 600); do
    frame=$(find "$dir/temp" -name launcher_bg_frame1.png 2>/dev/null | head -n 1 || true)
    [ -n "$frame" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$frame" ] || { echo "launcher_idle: $label: no home background within 60 s (see its log)" >&2; return 1; }
  if [ ! -d "$frames_dir" ]; then
    mkdir -p "$frames_dir"
    cp "$(dirname "$frame")"/launcher_bg_frame*.png "$frames_dir/"
  fi
  sleep "$warmup"
  : >"$work/$label.rss"
  local cpu; cpu=$(measure "$pid" "$seconds" "$work/$label.rss")
  wid=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1 || true)
  local mini="n/a"
  if [ -n "$wid" ]; then
    xdotool windowunmap "$wid"
    sleep 2
    mini=$(measure "$pid" "$minimised")
    xdotool windowmap "$wid" || true
  fi
  local swing_kib; swing_kib=$(swing "$work/$label.rss")
  kill -TERM "$pid" 2>/dev/null || true
  for i in $(seq 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$dir" "$dir.home" "$dir.run" "$dir.registry"
  echo "$cpu $swing_kib $mini"
}
run_floor() {
  local pid rss cpu
  "$build/bench/launcher_idle/launcher_idle_floor" "$frames_dir" "$(ls "$frames_dir" | wc -l)" "$frames_per_second" \
    >"$work/floor.log" 2>&1 &
  pid=$!
  pids+=("$pid")
  sleep 3
  : >"$work/floor.rss"
  cpu=$(measure "$pid" "$seconds" "$work/floor.rss")
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$cpu $(swing "$work/floor.rss")"
}

kinds=(ours floor)
[ -n "$baseline" ] && kinds=(ours baseline floor)
baseline_program=""
[ -n "$baseline" ] && baseline_program=$(find "$baseline" -path '*/CMakeFiles' -prune -o -type f -name vantorLauncher -perm -u+x -print | head -n 1)
ours_program=$(find "$build" -path '*/CMakeFiles' -prune -o -type f -name vantorLauncher -perm -u+x -print | head -n 1)
echo "launcher_idle: ${runs} runs, ${seconds} s measured after ${warmup} s, minimised ${minimised} s, ${frames_per_second} frames/s; $(nproc) cores"
for run in $(seq "$runs"); do
  echo "run $run: load $(cut -d' ' -f1-3 /proc/loadavg)"
  n=${#kinds[@]}
  declare -A result=()
  for k in $(seq 0 $((n - 1))); do
    kind=${kinds[$(((k + run - 1) % n))]}
    # The floor needs the frames, which the first launcher run copies out.
    if [ "$kind" = floor ] && [ ! -d "$frames_dir" ]; then
      result[ours]=$(run_launcher ours "$ours_program")
      echo "  ours      cpu ${result[ours]%% *} % of a core; rss min/max KiB $(echo "${result[ours]}" | cut -d' ' -f2-3); minimised cpu $(echo "${result[ours]}" | cut -d' ' -f4) %"
    fi
    case "$kind" in
      ours) [ -n "${result[ours]:-}" ] && continue
            result[ours]=$(run_launcher ours "$ours_program")
            echo "  ours      cpu ${result[ours]%% *} % of a core; rss min/max KiB $(echo "${result[ours]}" | cut -d' ' -f2-3); minimised cpu $(echo "${result[ours]}" | cut -d' ' -f4) %" ;;
      baseline) result[baseline]=$(run_launcher baseline "$baseline_program")
            echo "  baseline  cpu ${result[baseline]%% *} % of a core; rss min/max KiB $(echo "${result[baseline]}" | cut -d' ' -f2-3); minimised cpu $(echo "${result[baseline]}" | cut -d' ' -f4) %" ;;
      floor) result[floor]=$(run_floor)
            echo "  floor     cpu ${result[floor]%% *} % of a core; rss min/max KiB $(echo "${result[floor]}" | cut -d' ' -f2-3)" ;;
    esac
  done
  /usr/bin/python3 - "${result[ours]}" "${result[floor]}" "${result[baseline]:-}" <<'PY'
import sys
ours = sys.argv[1].split(); floor = sys.argv[2].split(); base = sys.argv[3].split()
cpu, lo, hi = float(ours[0]), int(ours[1]), int(ours[2])
mini = ours[3]
f = float(floor[0])
line = f"  ratios: ours/floor {cpu / f:.2f} (goal <= 1.5)"
if base:
    line += f", ours/baseline {cpu / float(base[0]):.2f} (goal <= 0.33)"
line += f"; memory swing {(hi - lo) / 1024:.1f} MiB (goal <= 2); minimised {mini} % (goal <= 0.2)"
print(line)
PY
  unset result
done
