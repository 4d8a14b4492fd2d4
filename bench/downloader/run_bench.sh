#!/usr/bin/env bash
# Download benchmark: the downloader against nginx on loopback, beside curl (one stream) and aria2c (-x N -s N).
#
#   bench/downloader/run_bench.sh [build folder, default build/release]
#
# Environment: SLICE_COUNTS (slice counts compared in one run, default "1 4 8"), SLICES (slices of the kill
# test, default 4), SIZE_MIB (default 1024), RATE (nginx limit_rate per connection, default 20m), REPEAT
# (unthrottled runs per tool, the median counts; default 3), WORK_ROOT (default /tmp). Installs Debian's
# nginx and aria2 when they are missing. Serves a file of random bytes, then prints, from one run, for each
# slice count: our throughput as a ratio to curl alone, to curl followed by sync of its file (equal
# durability: ours is on the disk when it ends) and to aria2c, unthrottled and throttled; our peak RSS; and
# the bytes fetched again after a SIGKILL at 50 % of the file written and a restart. Every file it makes
# lives in one folder under WORK_ROOT, removed at the end.
set -euo pipefail

BUILD=${1:-build/release}
SLICE_COUNTS=${SLICE_COUNTS:-1 4 8}
SLICES=${SLICES:-4}
SIZE_MIB=${SIZE_MIB:-1024}
RATE=${RATE:-20m}
REPEAT=${REPEAT:-3}
WORK_ROOT=${WORK_ROOT:-/tmp}
BENCH=$(realpath "$BUILD/bench/downloader/downloader_bench")
CACHE_MIB=20  # the downloader's default disk cache

[ -x "$BENCH" ] || { echo "missing $BENCH: cmake --preset release && cmake --build --preset release" >&2; exit 1; }
command -v aria2c >/dev/null || apt-get install -y --no-install-recommends aria2 >/dev/null
command -v curl >/dev/null || apt-get install -y --no-install-recommends curl >/dev/null
source "$(dirname "$0")/../nginx.sh"

bench_work downloader-bench
echo "making a ${SIZE_MIB} MiB file of random bytes"
head -c "$((SIZE_MIB * 1024 * 1024))" /dev/urandom >"$WORK/www/file.bin"
SIZE=$(stat -c %s "$WORK/www/file.bin")
nginx_start "    access_log $WORK/access.log;
    log_format bytes '\$request_uri \$status \$body_bytes_sent';" "        access_log $WORK/access.log bytes;
        location /plain/ { alias $WORK/www/; }
        location /throttled/ { alias $WORK/www/; limit_rate $RATE; }"

now() { date +%s.%N; }
elapsed() { python3 -c "print(f'{$2 - $1:.3f}')"; }
same() { cmp -s "$1" "$WORK/www/file.bin" || { echo "WRONG FILE: $1" >&2; exit 1; }; }

# Each prints the seconds of one download with its tool, from process start to end, then checks the file and
# drops it. Every run starts with the disk idle (sync). Ours makes its file durable before it ends (the
# final move waits for the disk); curl and aria2c leave theirs in the page cache, so time_curl also prints
# the seconds until curl's file is on the disk (curl, then sync of the file).
time_curl() {
    local t0 t1 t2
    sync
    t0=$(now); curl -sS -o "$WORK/out/curl.bin" "$BASE/$1/file.bin"; t1=$(now)
    sync "$WORK/out/curl.bin"; t2=$(now)
    same "$WORK/out/curl.bin"; rm -f "$WORK/out/curl.bin"; echo "$(elapsed "$t0" "$t1") $(elapsed "$t0" "$t2")"
}
time_aria() {  # mode slices
    local t0 t1
    sync
    t0=$(now)
    aria2c -q -x "$2" -s "$2" -k 1M --file-allocation=none --allow-overwrite=true \
        --auto-file-renaming=false -d "$WORK/out" -o aria.bin "$BASE/$1/file.bin"
    t1=$(now)
    same "$WORK/out/aria.bin"; rm -f "$WORK/out/aria.bin"; elapsed "$t0" "$t1"
}
time_ours() {  # mode slices
    local t0 t1
    sync
    t0=$(now); "$BENCH" fetch "$BASE/$1/file.bin" "$WORK/out/ours.bin" "$2" >>"$WORK/ours.log"; t1=$(now)
    same "$WORK/out/ours.bin"; rm -f "$WORK/out/ours.bin"; elapsed "$t0" "$t1"
}
# MB/s (10^6 bytes per second) of the median of `count` runs of a tool, the tools taking turns.
median_mbps() { python3 -c "import statistics, sys; print(f'{$SIZE / statistics.median(map(float, sys.argv[1:])) / 1e6:.1f}')" "$@"; }
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
declare -A ours curl curl_sync aria
for mode in plain throttled; do
    count=$([ $mode = plain ] && echo "$REPEAT" || echo 1)
    t_curl=(); t_curl_sync=()
    declare -A t_aria=() t_ours=()
    for ((i = 0; i < count; i++)); do
        echo "$mode, run $((i + 1)) of $count: curl, then aria2c and ours with $SLICE_COUNTS slices"
        read -r a b <<<"$(time_curl $mode)"
        t_curl+=("$a"); t_curl_sync+=("$b")
        for n in $SLICE_COUNTS; do
            t_aria[$n]+=" $(time_aria $mode "$n")"
            t_ours[$n]+=" $(time_ours $mode "$n")"
        done
    done
    echo "  seconds: curl ${t_curl[*]} (on disk ${t_curl_sync[*]})"
    curl[$mode]=$(median_mbps "${t_curl[@]}")
    curl_sync[$mode]=$(median_mbps "${t_curl_sync[@]}")
    for n in $SLICE_COUNTS; do
        echo "  seconds with $n slices: aria2c${t_aria[$n]}; ours${t_ours[$n]}"
        # shellcheck disable=SC2086
        aria[$mode,$n]=$(median_mbps ${t_aria[$n]})
        # shellcheck disable=SC2086
        ours[$mode,$n]=$(median_mbps ${t_ours[$n]})
    done
    unset t_aria t_ours
done

# SIGKILL at 50 %, then a restart that resumes from the index.
echo "kill at 50 % and restart"
: >"$WORK/access.log"
killed=$("$BENCH" fetch "$BASE/plain/file.bin" "$WORK/out/ours.bin" "$SLICES" 50 || true)
received=$(sed -n 's/^killed downloaded=\([0-9]*\)$/\1/p' <<<"$killed")
[ -n "$received" ] || { echo "the killed run printed nothing: $killed" >&2; exit 1; }
kept=$("$BENCH" kept "$WORK/out/ours.bin" | sed -n 's/^kept=//p')
sent_before=$(awk '{ s += $3 } END { print s + 0 }' "$WORK/access.log")
: >"$WORK/access.log"
"$BENCH" fetch "$BASE/plain/file.bin" "$WORK/out/ours.bin" "$SLICES" >>"$WORK/ours.log"
same "$WORK/out/ours.bin"
sent_after=$(awk '{ s += $3 } END { print s + 0 }' "$WORK/access.log")

mib() { python3 -c "print(f'{$1 / 1048576:.1f}')"; }
peak_rss=$(sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p' "$WORK/ours.log" | sort -n | tail -n 1)
echo
echo "=== downloader benchmark: ${SIZE_MIB} MiB over loopback from nginx, $SLICE_COUNTS slices (kill test $SLICES) ==="
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
for mode in plain throttled; do
    label=$([ $mode = plain ] && echo "unthrottled" || echo "limit_rate $RATE per connection")
    echo "$label: curl ${curl[$mode]} MB/s, curl + sync ${curl_sync[$mode]} MB/s"
    for n in $SLICE_COUNTS; do
        echo "  $n slices: ours ${ours[$mode,$n]} MB/s, aria2c ${aria[$mode,$n]} MB/s;" \
            "ours/curl $(ratio "${ours[$mode,$n]}" "${curl[$mode]}"), ours/(curl + sync)" \
            "$(ratio "${ours[$mode,$n]}" "${curl_sync[$mode]}"), ours/aria2c $(ratio "${ours[$mode,$n]}" "${aria[$mode,$n]}")"
    done
done
echo "peak RSS of ours: $(mib $((peak_rss * 1024))) MiB (disk cache $CACHE_MIB MiB; goal <= $((CACHE_MIB + 32)) MiB)"
echo "SIGKILL at 50 % written: written $(mib "$received") MiB, index kept $(mib "$kept") MiB;" \
    "fetched again $(mib $((received - kept))) MiB (goal <= $SLICES x $((CACHE_MIB / SLICES)) MiB = $CACHE_MIB MiB)"
echo "  nginx sent $(mib "$sent_before") MiB before the kill and $(mib "$sent_after") MiB after:" \
    "$(mib $((sent_before + sent_after - SIZE))) MiB more than the file (includes what sat in socket buffers)"
